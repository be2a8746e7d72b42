// Any JSON text into a generic value: what reads must write back (in both
// layouts) as JSON that reads as the same value.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/check.h"
#include "wire/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = wire::ParseValue(text);
  if (!value) return 0;
  for (wire::Indent indent : {wire::Indent::None, wire::Indent::TwoSpaces}) {
    const std::string written = wire::EncodeValue(*value, indent);
    auto again = wire::ParseValue(written);
    fuzz::Check(again.has_value(), "written JSON does not read", written);
    fuzz::Check(*again == *value, "JSON value round trip", written);
  }
  return 0;
}
