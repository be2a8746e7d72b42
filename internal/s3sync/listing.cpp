/*
 * Turns the XML body of one listing page into a ListPage. pugixml parses the whole buffer, then
 * only the root's direct child elements are read, and each Contents element yields one Object from
 * its Key, Size and ETag children. Small helpers gather an element's text and convert it. A
 * malformed boolean or size fails the whole page, while unknown elements are skipped.
 */
#include "internal/s3sync/listing.h"

#include <pugixml.hpp>

#include <charconv>

#include "core/ascii.h"
#include "core/quote.h"

namespace s3sync {
namespace {

// The text of an element: its character data and CDATA, concatenated.
std::string TextOf(const pugi::xml_node& node) {
  std::string out;
  for (const pugi::xml_node& child : node.children()) {
    // Comments and nested elements add nothing, and text split around a CDATA section is joined:
    // "a<![CDATA[b]]>c" gives "abc".
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) out += child.value();
  }
  return out;
}

// XML's white space: blank, tab, line feed, carriage return.
std::string_view TrimXMLSpace(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r')) {
    s.remove_prefix(1);
  }
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

core::Result<bool> ParseBool(std::string_view element, std::string_view text) {
  text = TrimXMLSpace(text);
  // An empty or whitespace-only IsTruncated reads as false, so the listing ends on that page.
  if (text.empty() || text == "false" || text == "False" || text == "FALSE" || text == "0") return false;
  if (text == "true" || text == "True" || text == "TRUE" || text == "1") return true;
  return core::Fail(std::string(element) + " " + core::Quote(text) + " is not a boolean");
}

core::Result<int64_t> ParseSize(std::string_view text) {
  std::string_view digits = TrimXMLSpace(text);
  // An empty Size counts as zero bytes rather than an error.
  if (digits.empty()) return int64_t{0};
  int64_t value = 0;
  const char* end = digits.data() + digits.size();
  auto [ptr, ec] = std::from_chars(digits.data(), end, value);
  // A ptr short of end rejects trailing text: "12 KB" parses 12, stops at the blank, and fails. A
  // value past int64's range fails too.
  if (ec != std::errc() || ptr != end) return core::Fail("Size " + core::Quote(text) + " is not an integer");
  return value;
}

std::string StripQuotes(std::string_view etag) {
  while (!etag.empty() && etag.front() == '"') etag.remove_prefix(1);
  while (!etag.empty() && etag.back() == '"') etag.remove_suffix(1);
  return std::string(etag);
}

}  // namespace

core::Result<ListPage> parseListPage(std::string_view xml) {
  pugi::xml_document doc;
  const pugi::xml_parse_result parsed =
      doc.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_utf8);
  if (!parsed) {
    return core::Fail(core::LowerFirstASCII(parsed.description()) + " at offset " + std::to_string(parsed.offset));
  }
  pugi::xml_node root = doc.document_element();
  if (!root) return core::Fail("no root element");

  ListPage page;
  for (const pugi::xml_node& node : root.children()) {
    // Text and comments between the root's elements are skipped.
    if (node.type() != pugi::node_element) continue;
    const std::string_view name = node.name();
    if (name == "IsTruncated") {
      // If an element repeats, the later one overwrites the earlier.
      page.IsTruncated = TRY(ParseBool(name, TextOf(node)));
    } else if (name == "NextContinuationToken") {
      page.NextContinuationToken = TextOf(node);
    } else if (name == "Contents") {
      Object object;
      for (const pugi::xml_node& field : node.children()) {
        if (field.type() != pugi::node_element) continue;
        const std::string_view fieldName = field.name();
        if (fieldName == "Key") {
          object.Key = TextOf(field);
        } else if (fieldName == "Size") {
          object.Size = TRY(ParseSize(TextOf(field)));
        } else if (fieldName == "ETag") {
          object.ETag = StripQuotes(TextOf(field));
        }
      }
      // A Contents element lacking Key, Size or ETag is still added, with those fields left as the
      // default Object holds them.
      page.Contents.push_back(std::move(object));
    }
  }
  return page;
}

}  // namespace s3sync
