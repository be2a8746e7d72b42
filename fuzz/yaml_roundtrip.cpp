// The YAML writer's round trip: a generic value written as YAML reads back
// as the same value, and a record written as YAML reads back as the same
// record. The input is JSON (a value, and a placement record read from it);
// an input that is no JSON is taken as one text and placed at the root, in
// a list, as a map value and key, nested, and in a placement's command,
// name and labels, the positions whose indentation differs. The input is
// also a raw JSON field (a history event's diff): written as YAML it reads,
// and as the same value where the input reads as a generic value (a number
// beyond a double's range, which no generic value holds, stays its text).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "apitypes/history.h"
#include "apitypes/placement.h"
#include "fuzz/check.h"
#include "wire/json.h"
#include "wire/yaml.h"

namespace {

void Value(const wire::Value& value) {
  auto written = wire::EncodeYAMLValue(value);
  fuzz::Check(written.has_value(), "a value does not write as YAML");
  auto again = wire::ParseYAMLValue(*written);
  fuzz::Check(again.has_value(), "written YAML does not read", *written + "\n" + (again ? "" : again.error().message()));
  fuzz::Check(fuzz::SameValue(*again, value), "YAML value round trip", *written);
}

void Record(const apitypes::Placement& record) {
  auto written = wire::ToYAML(record);
  if (!written) return;  // a raw field that holds no JSON value
  apitypes::Placement again;
  auto status = wire::FromYAML(*written, again, wire::Strictness::Strict);
  fuzz::Check(status.has_value(), "written YAML does not read", *written + "\n" + (status ? "" : status.error().message()));
  fuzz::Same("YAML record round trip", *written, wire::ToYAML(again).value());
  fuzz::Check(again.Command == record.Command && again.Name == record.Name && again.Labels == record.Labels,
              "YAML record round trip changed a text", *written);
}

void Raw(std::string_view text) {
  apitypes::HistoryEvent event;
  event.Diff.text = std::string(text);
  auto written = wire::ToYAML(event);
  if (!written) return;  // no JSON value
  auto again = wire::ParseYAMLValue(*written);
  fuzz::Check(again.has_value(), "a raw field written as YAML does not read", *written);
  if (auto value = wire::ParseValue(text)) {
    const wire::Value* diff = again->find("diff");
    fuzz::Check(diff != nullptr && fuzz::SameValue(*diff, *value), "raw field YAML round trip", *written);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Raw(text);
  if (auto value = wire::ParseValue(text)) {
    Value(*value);
    apitypes::Placement record;
    if (wire::FromJSON(text, record)) Record(record);
    return 0;
  }
  if (!fuzz::ValidUTF8(text)) return 0;
  const std::string s(text);
  using Object = wire::Value::Object;
  using Array = wire::Value::Array;
  Value(wire::Value(s));
  Value(wire::Value(Array{s, "x"}));
  Value(wire::Value(Object{{"k", s}}));
  Value(wire::Value(Object{{s, "v"}}));
  Value(wire::Value(Array{Array{s}, Object{{"k", Array{s}}}}));
  Value(wire::Value(Object{{"a", Object{{"b", Array{Object{{"c", s}, {"d", s}}}}}}}));

  apitypes::Placement record;
  record.Name = s;
  record.Command = {s, "python3"};
  record.Labels = {{"k", s}, {s, "v"}};
  Record(record);
  return 0;
}
