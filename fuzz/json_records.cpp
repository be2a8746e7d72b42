// JSON answers of the server into records: a page of placements, an error
// body, the metrics of a pod. Whatever reads must write back as JSON that
// reads as the same record, and a reading that fails leaves the record as
// it was. The cursor that a page's end names (the walk fetches it ahead) is
// the one the page reads as, where the page reads and the cursor is UTF-8.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "apitypes/metrics.h"
#include "apitypes/placement.h"
#include "client/error.h"
#include "client/http.h"
#include "client/paging.h"
#include "fuzz/check.h"
#include "wire/json.h"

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
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Read<apitypes::PlacementList>(text, wire::Strictness::Lenient);
  Read<apitypes::PlacementList>(text, wire::Strictness::Strict);
  Read<apitypes::PodMetrics>(text, wire::Strictness::Lenient);
  Read<apitypes::APIError>(text, wire::Strictness::Lenient);

  if (const std::string_view hint = client::nextCursorHint(text); !hint.empty()) {
    fuzz::Check(hint.find_first_of("\\\"") == std::string_view::npos, "a hint with an escape", hint);
    apitypes::PlacementList page;
    if (wire::FromJSON(text, page) && fuzz::ValidUTF8(hint)) {
      fuzz::Same("the hinted cursor is not the one read", hint, page.NextCursor);
    }
  }

  client::HttpHeaders headers;
  headers.Add("X-Request-Id", "req-1");
  const client::Error err = client::errorFromResponse(503, headers, text);
  fuzz::Check(err.StatusCode == 503, "error status lost");
  (void)err.Text();
  return 0;
}
