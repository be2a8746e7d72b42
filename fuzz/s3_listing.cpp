// ListObjectsV2 pages of an S3 server, as XML. A page that reads, written
// again as XML (every byte that XML could change on the way escaped as a
// character reference), reads as the same page; a reading that fails says
// why in a message fit to print.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "internal/s3sync/listing.h"

namespace {

// `text` as XML character data that reads back byte for byte: markup and
// every byte up to the blank as references (the reader drops blank-only
// text and turns "\r\n" into "\n").
std::string Escaped(std::string_view text) {
  std::string out;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || ch == '&' || ch == '<' || ch == '>' || ch == '"' || ch == '\'') {
      out += "&#" + std::to_string(c) + ";";
    } else {
      out += ch;
    }
  }
  return out;
}

std::string Written(const s3sync::ListPage& page) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ListBucketResult>";
  xml += page.IsTruncated ? "<IsTruncated>true</IsTruncated>" : "<IsTruncated>false</IsTruncated>";
  xml += "<NextContinuationToken>" + Escaped(page.NextContinuationToken) + "</NextContinuationToken>";
  for (const s3sync::Object& o : page.Contents) {
    xml += "<Contents><Key>" + Escaped(o.Key) + "</Key><Size>" + std::to_string(o.Size) + "</Size><ETag>&quot;" +
           Escaped(o.ETag) + "&quot;</ETag></Contents>";
  }
  return xml + "</ListBucketResult>";
}

std::string Shown(const s3sync::ListPage& page) {
  std::string out = page.IsTruncated ? "truncated" : "complete";
  out += " next=" + page.NextContinuationToken + "\n";
  for (const s3sync::Object& o : page.Contents) out += o.Key + " " + std::to_string(o.Size) + " " + o.ETag + "\n";
  return out;
}

bool HoldsNUL(const s3sync::ListPage& page) {
  if (page.NextContinuationToken.find('\0') != std::string::npos) return true;
  for (const s3sync::Object& o : page.Contents) {
    if (o.Key.find('\0') != std::string::npos || o.ETag.find('\0') != std::string::npos) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view xml(reinterpret_cast<const char*>(data), size);
  auto page = s3sync::parseListPage(xml);
  if (!page) {
    fuzz::Check(fuzz::TerminalSafe(page.error().message()), "a listing error not fit to print", page.error().message());
    return 0;
  }
  // XML has no way to write NUL; the reader's texts end at one.
  if (HoldsNUL(*page)) return 0;
  const std::string written = Written(*page);
  auto again = s3sync::parseListPage(written);
  fuzz::Check(again.has_value(), "a written page does not read", written);
  fuzz::Same("listing round trip", Shown(*page), Shown(*again));
  return 0;
}
