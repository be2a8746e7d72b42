// JSON documents that keep the exact text of their values: every node of a
// document that parses is visited through every accessor, and the document
// agrees with the generic reader about which texts are JSON and what they
// hold.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/check.h"
#include "wire/json.h"
#include "wire/json_document.h"

namespace {

// Visits `node` and everything inside it without recursion.
void Walk(wire::JsonNode root, std::string_view text) {
  std::vector<wire::JsonNode> todo{root};
  while (!todo.empty()) {
    wire::JsonNode n = todo.back();
    todo.pop_back();
    const std::string_view raw = n.raw();
    fuzz::Check(raw.data() >= text.data() && raw.data() + raw.size() <= text.data() + text.size(),
                "a node's text lies outside the document");
    (void)n.asBool();
    (void)n.asString();
    (void)n.asDouble();
    (void)n.asInt64();
    size_t count = 0;
    for (wire::JsonNode e : n.elements()) {
      todo.push_back(e);
      count++;
    }
    for (const wire::JsonMember& m : n.members()) {
      fuzz::Check(n.find(m.name()).valid(), "a member is not found by its name", m.name());
      todo.push_back(m.value);
      count++;
    }
    fuzz::Check(count == n.size(), "size differs from the elements or members visited");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto doc = wire::JsonDocument::Parse(text);
  auto value = wire::ParseValue(text);
  // The generic reader also refuses numbers beyond a double's range, which
  // a document keeps as text; otherwise both take the same texts.
  if (value) fuzz::Check(doc.has_value(), "a text the generic reader takes is refused as a document");
  if (!doc) return 0;
  Walk(doc->root(), doc->text());
  if (value) fuzz::Check(doc->root().toValue() == *value, "document and generic reader disagree on the value");
  return 0;
}
