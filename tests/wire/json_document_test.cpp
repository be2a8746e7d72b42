/*
 * Checks that wire::JsonDocument parses text into JsonNode views, where raw() returns the exact
 * slice of the source. type, find, members and elements walk the tree, and the scalar accessors
 * return nullopt when a value cannot be represented. The tests also cover the parser's error
 * messages, moving a parsed document, and the json_detail::HasByte word scan used by string
 * scanning. find on a node that is not an object, or with a missing key, gives an invalid node
 * whose raw() is empty.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "wire/json_document.h"
#include "wire/json_internal.h"

namespace {

using wire::JsonDocument;
using wire::JsonNode;

TEST(JsonDocument, KeepsTheExactTextOfEveryValue) {
  // Tokens are padded with spaces, the number uses an exponent, and the strings carry escape
  // sequences, so raw() can be told apart from the decoded values.
  const std::string text =
      R"( {"jsonrpc":"2.0", "id" : 1.50e1 , "method":"tools/call","params":{ "name" : "x\u0041" , "list":[ 1 , "two" , null ] },"id2":"\u00e9"} )";
  auto doc = JsonDocument::Parse(text);
  ASSERT_TRUE(doc) << doc.error().message();
  JsonNode root = doc->root();
  EXPECT_EQ(root.type(), JsonNode::Type::Object);
  EXPECT_EQ(root.size(), 5u);
  // The root's raw text drops the one leading space and the one trailing space, hence substr(1,
  // size - 2).
  EXPECT_EQ(root.raw(), text.substr(1, text.size() - 2));

  JsonNode id = root.find("id");
  ASSERT_TRUE(id.valid());
  EXPECT_EQ(id.type(), JsonNode::Type::Number);
  EXPECT_EQ(id.raw(), "1.50e1");
  EXPECT_EQ(id.asDouble(), 15.0);
  // 1.50e1 equals 15, but asInt64 goes by the text, so it refuses an integral value written with
  // an exponent.
  EXPECT_FALSE(id.asInt64().has_value());  // written with an exponent

  EXPECT_EQ(root.find("id2").raw(), R"("\u00e9")");
  // raw() keeps the escape as written, while asString() decodes it into the two bytes shown.
  EXPECT_EQ(root.find("id2").asString(), "\xc3\xa9");
  EXPECT_EQ(root.find("method").asString(), "tools/call");

  JsonNode params = root.find("params");
  // A nested object's raw text keeps its inner whitespace exactly.
  EXPECT_EQ(params.raw(), R"({ "name" : "x\u0041" , "list":[ 1 , "two" , null ] })");
  EXPECT_EQ(params.find("name").asString(), "xA");
  std::vector<std::string> raws;
  for (JsonNode e : params.find("list").elements()) raws.emplace_back(e.raw());
  EXPECT_EQ(raws, (std::vector<std::string>{"1", R"("two")", "null"}));

  std::vector<std::string> names;
  for (const wire::JsonMember& m : root.members()) names.push_back(m.name());
  // members() follows source order; unlike FlatMap, nothing is sorted.
  EXPECT_EQ(names, (std::vector<std::string>{"jsonrpc", "id", "method", "params", "id2"}));

  EXPECT_FALSE(root.find("missing").valid());
  EXPECT_FALSE(root.find("ID").valid());  // exact keys only
  EXPECT_FALSE(id.find("x").valid());
  EXPECT_TRUE(root.find("missing").raw().empty());
  // A number has no members or elements, so both counts are zero.
  EXPECT_EQ(id.size(), 0u);
  EXPECT_EQ(id.elements().size(), 0u);
}

TEST(JsonDocument, ScalarsAndDuplicates) {
  // The text holds a duplicate key, INT64_MIN, a number outside the double range, an escaped key
  // and an unpaired surrogate escape.
  auto doc = JsonDocument::Parse(R"({"a":1,"a":-9223372036854775808,"t":true,"f":false,"n":null,"big":1e400,"s\u0041":"\ud800"})");
  ASSERT_TRUE(doc);
  JsonNode root = doc->root();
  // find returns the last of two equal keys, so this is -9223372036854775808, not 1.
  EXPECT_EQ(root.find("a").asInt64(), INT64_MIN);  // the last duplicate
  EXPECT_TRUE(root.find("t").asBool());
  EXPECT_EQ(root.find("t").type(), JsonNode::Type::Bool);
  EXPECT_FALSE(root.find("f").asBool());
  EXPECT_TRUE(root.find("n").valid());
  // A JSON null is a valid node, which keeps it apart from a missing key.
  EXPECT_TRUE(root.find("n").isNull());
  EXPECT_FALSE(root.find("big").asDouble().has_value());
  EXPECT_EQ(root.find("sA").asString(), "\xef\xbf\xbd");
  EXPECT_EQ(root.find("sA").asInt64(), std::nullopt);

  // In the converted Value, a number that does not fit a double becomes null. INT64_MIN is exactly
  // -2^63, so its double form is exact.
  wire::Value v = root.toValue();
  ASSERT_TRUE(v.isObject());
  EXPECT_TRUE(v.find("big")->isNull());
  EXPECT_EQ(v.find("a")->asNumber(), -9223372036854775808.0);
}

TEST(JsonDocument, ScalarRootAndErrors) {
  auto doc = JsonDocument::Parse(" \"x\" ");
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->root().raw(), "\"x\"");
  // text() returns the whole input with its surrounding spaces, while root().raw() drops them.
  EXPECT_EQ(doc->text(), " \"x\" ");

  auto bad = JsonDocument::Parse(R"({"a":)");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "unexpected end of JSON input");
  // Nesting 600 brackets deep fails on depth before the input runs out.
  EXPECT_EQ(JsonDocument::Parse(std::string(600, '[')).error().message(), "exceeded max depth");
}

TEST(JsonDocument, NodesStayValidWhenTheResultIsMoved) {
  auto doc = JsonDocument::Parse(R"({"id":7})");
  ASSERT_TRUE(doc);
  // The root of the moved-to document still finds and reads the member.
  JsonDocument owned = std::move(*doc);
  EXPECT_EQ(owned.root().find("id").raw(), "7");
}

// Each step of a range skips the whole value it stands on, nested
// containers included; a member's value is the token after its key.
TEST(JsonDocument, RangesStepOverNestedValues) {
  // The empty key "" is a member like any other.
  auto doc = JsonDocument::Parse(R"({"a":{"x":[1,{"y":2}]},"b":[[3],{}],"":"s","c":4})");
  ASSERT_TRUE(doc) << doc.error().message();
  std::vector<std::string> members;
  for (const wire::JsonMember& m : doc->root().members()) members.push_back(m.name() + "=" + std::string(m.value.raw()));
  EXPECT_EQ(members, (std::vector<std::string>{R"(a={"x":[1,{"y":2}]})", R"(b=[[3],{}])", R"(="s")", "c=4"}));

  auto list = JsonDocument::Parse(R"([{"a":1},[2,[3]],"s",[]])");
  ASSERT_TRUE(list) << list.error().message();
  std::vector<std::string> elements;
  auto range = list->root().elements();
  // Post-increment is tested separately from the range-for used elsewhere.
  for (auto it = range.begin(); it != range.end(); it++) elements.emplace_back((*it).raw());
  EXPECT_EQ(elements, (std::vector<std::string>{R"({"a":1})", "[2,[3]]", R"("s")", "[]"}));
  // size() counts only top-level elements, so the nested arrays and objects count once each.
  EXPECT_EQ(range.size(), 4u);
  EXPECT_EQ(doc->root().find("b").elements().size(), 2u);
  EXPECT_EQ(doc->root().find("c").members().size(), 0u);
}

// A key is read alike for the first member and for one after a comma.
TEST(JsonDocument, MemberKeyErrors) {
  struct Case {
    std::string text, error;
  };
  // The last case is valid, with spaces around every token. It checks that these spaces are
  // skipped both before the first key and after a comma.
  const std::vector<Case> cases = {
      {"{1:2}", "invalid character '1' looking for beginning of object key string"},
      {R"({"a":1, 2})", "invalid character '2' looking for beginning of object key string"},
      {R"({"a" 1})", "invalid character '1' after object key"},
      {R"({"a":1,"b" 2})", "invalid character '2' after object key"},
      {R"({"a" )", "unexpected end of JSON input"},
      {R"({"a":1, "b")", "unexpected end of JSON input"},
      {R"({ "a" : 1 , "b" : 2 })", ""},
  };
  for (const Case& c : cases) {
    auto doc = JsonDocument::Parse(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(doc) << c.text << ": " << doc.error().message();
      // The spaces around the value 2 do not appear in its raw text.
      EXPECT_EQ(doc->root().find("b").raw(), "2");
      continue;
    }
    ASSERT_FALSE(doc) << c.text;
    EXPECT_EQ(doc.error().message(), c.error) << c.text;
  }
}

// The eight-byte lane test the string scans of the tokenizer and the writer
// stand on: the lowest flagged byte is always the first match.
TEST(JsonByteLanes, LowestFlagIsTheFirstMatch) {
  struct Case {
    const char* bytes;  // eight bytes, read little-endian
    char c;
    int first;  // index of the first byte that is c; -1 when none is
  };
  const Case cases[] = {
      {"abcdefgh", '"', -1}, {"\"bcdefgh", '"', 0}, {"abcdefg\"", '"', 7},
      {"a\\c\\efgh", '\\', 1}, {"\x01\x01\x01\x01\x01\x01\x01\x01", '\x00', -1},
      // '#' is '"' ^ 1: a borrow from the match below may flag it too
      {"ab\"#efgh", '"', 2}, {"\xff\xff\xff\xff\xff\xff\xff\xff", '"', -1},
  };
  for (const Case& c : cases) {
    uint64_t w = 0;
    // Exactly eight bytes are copied, so the terminating NUL of the literal is left out.
    std::memcpy(&w, c.bytes, 8);
    const uint64_t flags = wire::json_detail::HasByte(w, c.c);
    // With a little-endian read, byte i sits in bits 8i to 8i+7. For a match at index 2 the lowest
    // flag is at most bit 23, and 23 / 8 = 2.
    const int first = flags == 0 ? -1 : std::countr_zero(flags) / 8;
    EXPECT_EQ(first, c.first) << c.bytes;
  }
}

}  // namespace
