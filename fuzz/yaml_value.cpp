// Any YAML text into a generic value: what reads must write as YAML that
// reads as the same value, and as JSON that reads as the same value where
// JSON can hold it.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/check.h"
#include "wire/json.h"
#include "wire/yaml.h"

namespace {

bool Finite(const wire::Value& v) {
  switch (v.type()) {
    case wire::Value::Type::Number: return std::isfinite(v.asNumber());
    case wire::Value::Type::Array:
      for (const wire::Value& item : v.asArray()) {
        if (!Finite(item)) return false;
      }
      return true;
    case wire::Value::Type::Object:
      for (const auto& [key, item] : v.asObject()) {
        if (!Finite(item)) return false;
      }
      return true;
    default: return true;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = wire::ParseYAMLValue(text);
  // A !!binary text may hold any bytes; the writers show what is not UTF-8
  // as U+FFFD, so such a value cannot read back the same.
  if (!value || !fuzz::ValidUTF8Value(*value)) return 0;
  auto written = wire::EncodeYAMLValue(*value);
  fuzz::Check(written.has_value(), "a value read from YAML does not write");
  auto again = wire::ParseYAMLValue(*written);
  fuzz::Check(again.has_value(), "written YAML does not read", *written + "\n" + (again ? "" : again.error().message()));
  fuzz::Check(fuzz::SameValue(*again, *value), "YAML value round trip", *written);
  if (Finite(*value)) {
    auto json = wire::ParseValue(wire::EncodeValue(*value));
    fuzz::Check(json && *json == *value, "JSON form of a YAML value", wire::EncodeValue(*value));
  }
  return 0;
}
