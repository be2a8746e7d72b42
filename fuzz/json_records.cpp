// JSON answers of the server into records: a page of placements, an error
// body, the metrics of a pod. Whatever reads must write back as JSON that
// reads as the same record, and a reading that fails leaves the record as
// it was, and the packed layout unpacks to the indented one.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "apitypes/metrics.h"
#include "apitypes/page.h"
#include "apitypes/placement.h"
#include "client/error.h"
#include "client/http.h"
#include "fuzz/check.h"
#include "wire/json.h"
#include "wire/json_packed.h"

namespace {

template <class T>
void Read(std::string_view text, wire::Strictness strictness) {
  T record;
  const std::string before = wire::ToJSON(record).value();
  if (!wire::FromJSON(text, record, strictness)) {
    fuzz::Same("a failed reading changed the record", before, wire::ToJSON(record).value());
    return;
  }
  auto written = wire::ToJSON(record, wire::Indent::TwoSpaces);
  fuzz::Check(written.has_value(), "a record read from JSON does not write");
  T again;
  fuzz::Check(wire::FromJSON(*written, again, strictness).has_value(), "written JSON does not read", *written);
  fuzz::Same("JSON round trip", *written, wire::ToJSON(again, wire::Indent::TwoSpaces).value());
  // The packed layout a long list keeps unpacks to the indented one, of
  // the size its writer counted.
  std::string packed;
  wire::PackedLayout layout;
  const auto keep = [&](std::string_view piece) {
    packed.append(piece);
    return true;
  };
  fuzz::Check(bool(wire::EncodePackedJSON(wire::TypeOf<T>(), &record, keep, layout)),
              "a record read from JSON does not write packed");
  std::string unpacked(layout.unpackedSize(packed.size()), '\0');
  fuzz::Check(unpacked.size() == written->size(), "the packed layout's count is off", packed);
  unpacked.resize(static_cast<size_t>(wire::UnpackJSON(unpacked.data(), packed) - unpacked.data()));
  fuzz::Same("packed JSON does not unpack to the indented", *written, unpacked);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Read<apitypes::PlacementList>(text, wire::Strictness::Lenient);
  Read<apitypes::PlacementList>(text, wire::Strictness::Strict);
  Read<apitypes::PodMetrics>(text, wire::Strictness::Lenient);
  Read<apitypes::APIError>(text, wire::Strictness::Lenient);

  client::HttpHeaders headers;
  headers.Add("X-Request-Id", "req-1");
  const client::Error err = client::errorFromResponse(503, headers, text);
  fuzz::Check(err.StatusCode == 503, "error status lost");
  (void)err.Text();
  return 0;
}
