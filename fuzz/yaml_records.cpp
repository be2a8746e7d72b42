// YAML into records, as spec files and `-o yaml` output are read back: what
// reads must write as YAML that reads to the same record (the same YAML
// again), and a reading that fails leaves the record as it was.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "apitypes/metrics.h"
#include "apitypes/placement.h"
#include "fuzz/check.h"
#include "wire/json.h"
#include "wire/yaml.h"

namespace {

template <class T>
void Read(std::string_view text, wire::Strictness strictness) {
  T record;
  const std::string before = wire::ToJSON(record).value();
  if (!wire::FromYAML(text, record, strictness)) {
    fuzz::Same("a failed reading changed the record", before, wire::ToJSON(record).value());
    return;
  }
  auto written = wire::ToYAML(record);
  if (!written) return;  // a number that is not finite has no JSON form for a raw field
  T again;
  auto status = wire::FromYAML(*written, again, strictness);
  fuzz::Check(status.has_value(), "written YAML does not read", *written + "\n" + (status ? "" : status.error().message()));
  fuzz::Same("YAML record round trip", *written, wire::ToYAML(again).value());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Read<apitypes::Placement>(text, wire::Strictness::Lenient);
  Read<apitypes::Placement>(text, wire::Strictness::Strict);
  Read<apitypes::PodMetrics>(text, wire::Strictness::Lenient);
  return 0;
}
