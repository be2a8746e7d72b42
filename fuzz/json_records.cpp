// JSON answers of the server into records: a page of placements, an error
// body, the metrics of a pod. Whatever reads must write back as JSON that
// reads as the same record, and a reading that fails leaves the record as
// it was. The cursor that a walk reads before a page's items, and the page
// read from its parsed text, are those of reading the text whole; the
// packed layout unpacks to the indented one.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "apitypes/metrics.h"
#include "apitypes/page.h"
#include "apitypes/placement.h"
#include "client/error.h"
#include "client/http.h"
#include "client/paging.h"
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

  // A walk reads a page's cursor first, and its items later from the same
  // parsed text: both as a reading of the whole text gives them; the cursor
  // its end names, where valid UTF-8, is that one too.
  if (apitypes::PlacementList page; wire::FromJSON(text, page)) {
    if (const std::string_view hint = client::nextCursorHint(text); !hint.empty() && fuzz::ValidUTF8(hint)) {
      fuzz::Same("the hinted cursor is not the one read", hint, page.NextCursor);
    }
    wire::ParsedJSON parsed;
    fuzz::Check(bool(wire::ParseJSON(text, parsed)), "a page that reads does not parse", text);
    apitypes::PageCursor cursor;
    fuzz::Check(bool(wire::FromParsedJSON(parsed, cursor)), "the cursor of a page that reads does not read", text);
    fuzz::Same("the cursor read first is not the one the page reads as", cursor.NextCursor, page.NextCursor);
    apitypes::PlacementList again;
    fuzz::Check(bool(wire::FromParsedJSON(parsed, again)), "a parsed page does not read", text);
    fuzz::Same("a parsed page reads as another", *wire::ToJSON(again), *wire::ToJSON(page));
  }

  client::HttpHeaders headers;
  headers.Add("X-Request-Id", "req-1");
  const client::Error err = client::errorFromResponse(503, headers, text);
  fuzz::Check(err.StatusCode == 503, "error status lost");
  (void)err.Text();
  return 0;
}
