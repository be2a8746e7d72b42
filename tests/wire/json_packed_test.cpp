// The packed layout of indented JSON (wire/json_packed.h).

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "tests/wire/json_test_records.h"
#include "wire/json.h"
#include "wire/json_packed.h"

namespace jsontest {
namespace {

using wire::Indent;

// A value's packed text, in pieces as EncodePackedJSON hands them on, with
// what its writer counted.
template <class T>
std::pair<std::string, wire::PackedLayout> Packed(const T& value) {
  std::pair<std::string, wire::PackedLayout> packed;
  EXPECT_TRUE(wire::EncodePackedJSON(
      wire::TypeOf<T>(), &value,
      [&](std::string_view piece) {
        packed.first.append(piece);
        return true;
      },
      packed.second));
  return packed;
}

// The packed layout unpacks to the indented one, with more blanks a line
// when asked, at the size its writer counted: records, maps, raw JSON and
// generic values, and past 127 levels the escape byte with the blanks after
// it.
TEST(JsonWriter, PackedLayoutUnpacksToTheIndentedOne) {
  auto indentedOf = [](const std::pair<std::string, wire::PackedLayout>& packed, size_t extra = 0) {
    std::string text;
    text.resize_and_overwrite(packed.second.unpackedSize(packed.first.size(), extra), [&](char* d, size_t size) {
      const size_t written = static_cast<size_t>(wire::UnpackJSON(d, packed.first, extra) - d);
      EXPECT_EQ(written, size);
      return written;
    });
    return text;
  };
  Everything e;
  e.Name = "n\nm";
  e.Nodes = std::vector<Port>{{1, ""}, {2, "x"}};
  e.Labels = {{"a", "1"}};
  e.Meta = wire::Value(wire::Value::Object{{"o", wire::Value(wire::Value::Object{})}});
  e.Raw.text = R"({"x":[1,{}],"y":{"z":[]}})";
  const wire::Value deep = *wire::ParseValue(std::string(140, '[') + "{\"k\":1}" + std::string(140, ']'));
  const std::pair<std::string, std::pair<std::string, wire::PackedLayout>> cases[] = {
      {*wire::ToJSON(e, Indent::TwoSpaces), Packed(e)},
      {*wire::ToJSON(deep, Indent::TwoSpaces), Packed(deep)},
      {*wire::ToJSON(std::vector<Port>{}, Indent::TwoSpaces), Packed(std::vector<Port>{})},
  };
  for (const auto& [indented, packed] : cases) {
    EXPECT_EQ(indentedOf(packed), indented);
    EXPECT_LE(packed.first.size(), indented.size() + 2);
    std::string deeper = indented;
    for (size_t at = 0; (at = deeper.find('\n', at)) != std::string::npos; at += 5) deeper.insert(at + 1, 4, ' ');
    EXPECT_EQ(indentedOf(packed, 4), deeper);
  }
  // Field keys are numbers; a map's keys are written out.
  EXPECT_EQ(cases[0].second.first.find("\"name\""), std::string::npos);
  EXPECT_NE(cases[0].second.first.find("\"a\": "), std::string::npos);
  EXPECT_NE(cases[1].second.first.find(static_cast<char>(wire::kPackedBlanksFollow)), std::string::npos);
}

// The packed writer fails as the indented one does: at a sink that fails,
// and at a value that cannot be written.
TEST(JsonWriter, PackedFailsAsTheIndentedOneDoes) {
  Everything e;
  size_t calls = 0;
  wire::PackedLayout layout;
  auto refuse = [&](std::string_view) { return ++calls, false; };
  auto st = wire::EncodePackedJSON(wire::TypeOf<Everything>(), &e, refuse, layout);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "json: the output failed");
  EXPECT_EQ(calls, 1u);
  e.Ratio = std::numeric_limits<double>::quiet_NaN();
  auto keep = [](std::string_view) { return true; };
  st = wire::EncodePackedJSON(wire::TypeOf<Everything>(), &e, keep, layout);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "json: unsupported value: NaN");
}

}  // namespace
}  // namespace jsontest
