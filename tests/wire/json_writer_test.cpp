/*
 * Checks the JSON writer byte for byte: which fields are left out, how each kind is written, the
 * two-space layout, text escaping, key order, number form, the refusal of non-finite numbers, raw
 * values and output handed to a sink in pieces. Where it can, a test also reads the output with
 * nlohmann::json as an independent parser, or reads it back with wire::FromJSON, so both the text
 * and its meaning are pinned. The helpers Write and Quoted turn an encoding error into a marker
 * string, so a failure shows up as a text mismatch in EXPECT_EQ.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "tests/wire/json_test_records.h"
#include "wire/json.h"

namespace jsontest {
namespace {

using wire::Indent;

// On failure this returns "error: " followed by the message, so a failing comparison prints the
// error text in its diff.
std::string Write(const Everything& e, Indent indent = Indent::None) {
  auto out = wire::ToJSON(e, indent);
  return out ? *out : "error: " + out.error().message();
}

// Encodes one string on its own; the result includes the surrounding quotes.
std::string Quoted(std::string_view s) {
  auto out = wire::ToJSON(std::string(s));
  return out ? *out : "error";
}

TEST(JsonWriter, OmissionRules) {
  Everything e;
  // Only fields without kOmitEmpty remain. The absent optional Always writes null, the empty list
  // Tags writes [] while the absent optional list Nodes writes null, the unset Rendered value
  // writes null, and the zero time writes as the first instant of year one in UTC.
  EXPECT_EQ(Write(e),
            R"({"name":"","count":0,"at":"0001-01-01T00:00:00Z","always":null,"plain":{"number":0},"tags":[],"nodes":null,"rendered":null})");

  // Present but empty optionals are written; empty plain lists and maps that
  // may be left out are.
  e.Teams.emplace();
  // For an optional, omission looks only at presence, so a present but empty list writes [] and a
  // present zero Limit writes 0.
  e.Nodes.emplace();
  e.Inner.emplace();
  e.Limit = 0;
  // A Value that holds an object is kept even when that object is empty, whereas the default Value
  // in Meta was left out above.
  e.Meta = wire::Value(wire::Value::Object{});
  EXPECT_EQ(Write(e),
            R"({"name":"","count":0,"at":"0001-01-01T00:00:00Z","inner":{"number":0},"always":null,"plain":{"number":0},"tags":[],"teams":[],"nodes":[],"meta":{},"rendered":null,"limit":0})");
}

TEST(JsonWriter, EveryKindFilled) {
  Everything e;
  e.Name = "n";
  e.Note = "x";
  e.Flag = true;
  e.Count = -3;
  e.Small = 7;
  // The most negative 64-bit value must come out with all of its digits, -9223372036854775808.
  e.Big = INT64_MIN;
  e.Ratio = 0.5;
  // The arguments are seconds, nanoseconds and an offset in seconds: 120000000 ns writes as ".12"
  // with trailing zeros dropped, and 3600 s writes as "+01:00".
  e.At = core::Time::FromUnix(1772355600, 120000000, 3600);
  e.When = core::Time::FromUnix(0);
  e.Always = Port{80, "/p"};
  e.Plain.Path = "/q";
  e.Tags = {"a", "b"};
  e.Extra = {"c"};
  e.Teams = std::vector<std::string>{"t"};
  e.Nodes = std::vector<Port>{{1, ""}, {2, "/2"}};
  // Inserted as b then a, but std::map keeps its keys sorted, so "labels" writes "a" first.
  e.Labels = {{"b", "2"}, {"a", "1"}};
  e.Ports = {{"z", {9, ""}}};
  e.Meta = wire::Value(wire::Value::Object{{"k", wire::Value(wire::Value::Array{1, "s", true, nullptr})}});
  e.Rendered = "r";
  e.Raw.text = R"( { "b" : [ 1 , 2 ] , "a" : "<x>" } )";
  e.Limit = 5;
  EXPECT_EQ(Write(e),
            R"({"name":"n","note":"x","flag":true,"count":-3,"small":7,"big":-9223372036854775808,"ratio":0.5,)"
            R"("at":"2026-03-01T10:00:00.12+01:00","when":"1970-01-01T00:00:00Z","always":{"number":80,"path":"/p"},)"
            R"("plain":{"number":0,"path":"/q"},"tags":["a","b"],"extra":["c"],"teams":["t"],)"
            R"("nodes":[{"number":1},{"number":2,"path":"/2"}],"labels":{"a":"1","b":"2"},"ports":{"z":{"number":9}},)"
            R"("meta":{"k":[1,"s",true,null]},"rendered":"r","raw":{"b":[1,2],"a":"\u003cx\u003e"},"limit":5})");

  // What was written reads back to the same record.
  Everything back;
  // Strict reading accepts all that the writer produced. Everything declares no operator==, so the
  // records are compared through their encodings, in both layouts.
  ASSERT_TRUE(wire::FromJSON(Write(e), back, wire::Strictness::Strict));
  EXPECT_EQ(Write(back), Write(e));
  EXPECT_EQ(Write(back, Indent::TwoSpaces), Write(e, Indent::TwoSpaces));
}

TEST(JsonWriter, IndentedLayout) {
  Everything e;
  e.Name = "n";
  e.Teams.emplace();
  e.Nodes = std::vector<Port>{{1, ""}};
  e.Labels = {{"a", "1"}};
  e.Meta = wire::Value(wire::Value::Object{{"o", wire::Value(wire::Value::Object{})}, {"l", wire::Value(wire::Value::Array{})}});
  e.Raw.text = R"({"x":[1,{}],"y":{"z":[]}})";
  // Empty collections stay on one line as [] and {} even when indented. The keys of a Value object
  // are sorted ("l" before "o"), while raw text keeps its own member order ("x" before "y").
  EXPECT_EQ(Write(e, Indent::TwoSpaces), R"({
  "name": "n",
  "count": 0,
  "at": "0001-01-01T00:00:00Z",
  "always": null,
  "plain": {
    "number": 0
  },
  "tags": [],
  "teams": [],
  "nodes": [
    {
      "number": 1
    }
  ],
  "labels": {
    "a": "1"
  },
  "meta": {
    "l": [],
    "o": {}
  },
  "rendered": null,
  "raw": {
    "x": [
      1,
      {}
    ],
    "y": {
      "z": []
    }
  }
})");
  // An absent gate and an empty ports list are both left out, which leaves only "name".
  Holder h;
  EXPECT_EQ(*wire::ToJSON(h, Indent::TwoSpaces), "{\n  \"name\": \"\"\n}");
  Gate g;
  std::optional<Gate> absent;
  // An absent optional at the top level writes null, in either layout.
  EXPECT_EQ(*wire::ToJSON(absent, Indent::TwoSpaces), "null");
  EXPECT_EQ(*wire::ToJSON(std::vector<Port>{}, Indent::TwoSpaces), "[]");
  EXPECT_EQ(*wire::ToJSON(g, Indent::TwoSpaces), "{\n  \"port\": 0,\n  \"secret\": \"\"\n}");
}

TEST(JsonWriter, RecordWithOnlyOmittableEmptyFieldsIsAnEmptyObject) {
  Port p;
  EXPECT_EQ(*wire::ToJSON(p), R"({"number":0})");
  Cased c;
  // Every Cased field is omittable and empty, so the object is "{}" in both layouts, with no line
  // break inside.
  EXPECT_EQ(*wire::ToJSON(c), "{}");
  EXPECT_EQ(*wire::ToJSON(c, Indent::TwoSpaces), "{}");
}

TEST(JsonWriter, EscapesTextAsGoDoes) {
  struct Case {
    std::string in;
    const char* want;
  };
  const Case cases[] = {
      {"plain text", R"("plain text")"},
      {"<a href=\"x\">&amp;</a>", R"("\u003ca href=\"x\"\u003e\u0026amp;\u003c/a\u003e")"},
      {"back\\slash / solidus", R"("back\\slash / solidus")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
      {"line\xe2\x80\xa8sep\xe2\x80\xa9", R"("line\u2028sep\u2029")"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
      {"bad\xff byte", R"("bad\ufffd byte")"},
      {"\xe2\x82", R"("\ufffd\ufffd")"},
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},
      {"0123456789abcdef<0123456789abcdef", R"("0123456789abcdef\u003c0123456789abcdef")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Quoted(c.in), c.want);
    // An independent parser reads the same text back (bad bytes as U+FFFD).
    nlohmann::json parsed = nlohmann::json::parse(Quoted(c.in));
    std::string back;
    ASSERT_TRUE(wire::FromJSON(Quoted(c.in), back));
    EXPECT_EQ(parsed.get<std::string>(), back);
  }
}

TEST(JsonWriter, EscapesAtEveryOffset) {
  struct Special {
    std::string in, want;
  };
  const Special specials[] = {
      {"<", "\\u003c"}, {"\"", "\\\""}, {"\n", "\\n"}, {"\x01", "\\u0001"}, {"\xc3\xa9", "\xc3\xa9"},
      {"\xff", "\\ufffd"}, {"\xe2\x80\xa8", "\\u2028"}, {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
  };
  for (const Special& sp : specials) {
    for (size_t before = 0; before < 40; ++before) {
      // Between 0 and 39 'a' bytes come before the special text and before % 19 'b' bytes come
      // after it, so each special lands at many offsets and alignments. For example, before = 25
      // gives six 'b' bytes after it. The surrounding bytes must come out unchanged.
      const std::string pad(before, 'a'), tail(before % 19, 'b');
      SCOPED_TRACE(before);
      EXPECT_EQ(Quoted(pad + sp.in + tail), "\"" + pad + sp.want + tail + "\"");
    }
  }
}

TEST(JsonWriter, MapKeysAreEscapedAndSortedByBytes) {
  // Keys sort by their unescaped bytes: uppercase "B" and "Z" come before the lowercase keys, "a<"
  // comes before "b", and the key that starts with byte 0xc3 comes last. Each key is escaped only
  // when it is written.
  std::map<std::string, int32_t> m{{"b", 1}, {"B", 2}, {"\xc3\xa9", 3}, {"a<", 4}, {"Z", 5}};
  EXPECT_EQ(*wire::ToJSON(m), "{\"B\":2,\"Z\":5,\"a\\u003c\":4,\"b\":1,\"\xc3\xa9\":3}");
  wire::Value v(wire::Value::Object{{"b", 1}, {"B", 2}, {"\xc3\xa9", 3}, {"a<", 4}, {"Z", 5}});
  // A generic Value object gives the same text as the typed map, so both paths share one order and
  // one escaping.
  EXPECT_EQ(wire::EncodeValue(v), "{\"B\":2,\"Z\":5,\"a\\u003c\":4,\"b\":1,\"\xc3\xa9\":3}");
}

TEST(JsonWriter, FloatsInGoForm) {
  struct Case {
    double in;
    const char* want;
  };
  // Plain decimals are written from 1e-6 up to values below 1e21, and exponent form is written
  // outside that range with no padded digits (1e-7, 1e+21). Each number is written with the
  // shortest digits that read back exactly, so 123456789012345678901.0 gives 12345678901234568
  // followed by zeros. The literal 9007199254740993.0 already rounds to the double
  // 9007199254740992.
  const Case cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {1, "1"},
      {-2, "-2"},
      {1.5, "1.5"},
      {0.1 + 0.2, "0.30000000000000004"},
      {123456789, "123456789"},
      {1e20, "100000000000000000000"},
      {123456789012345678901.0, "123456789012345680000"},
      {1e21, "1e+21"},
      {1.5e300, "1.5e+300"},
      {0.000001, "0.000001"},
      {0.0000012345, "0.0000012345"},
      {1e-7, "1e-7"},
      {-2.5e-9, "-2.5e-9"},
      {1e-10, "1e-10"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {9007199254740993.0, "9007199254740992"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(*wire::ToJSON(c.in), c.want);
    EXPECT_EQ(wire::EncodeValue(wire::Value(c.in)), c.want);
    double back = 0;
    // Both wire::FromJSON and nlohmann::json must read each expected text back to the same double.
    ASSERT_TRUE(wire::FromJSON(c.want, back));
    EXPECT_EQ(back, c.in);
    EXPECT_EQ(nlohmann::json::parse(c.want).get<double>(), c.in);
  }
}

TEST(JsonWriter, RefusesNonFiniteNumbers) {
  struct Case {
    double in;
    const char* want;
  };
  const Case cases[] = {
      {std::numeric_limits<double>::quiet_NaN(), "json: unsupported value: NaN"},
      {std::numeric_limits<double>::infinity(), "json: unsupported value: +Inf"},
      {-std::numeric_limits<double>::infinity(), "json: unsupported value: -Inf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    Everything e;
    e.Ratio = c.in;
    auto out = wire::ToJSON(e);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message(), c.want);
    // Ratio is reset, so the second failure can only come from the non-finite number nested inside
    // Meta.
    e.Ratio = 0;
    e.Meta = wire::Value(wire::Value::Array{wire::Value(c.in)});
    out = wire::ToJSON(e);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message(), c.want);
    // The generic writer cannot fail and writes null.
    EXPECT_EQ(wire::EncodeValue(e.Meta), "[null]");
  }
}

TEST(JsonWriter, RawValues) {
  struct Case {
    const char* raw;
    const char* compact;
    const char* indented;
  };
  const Case cases[] = {
      {"", "null", "null"},
      {"null", "null", "null"},
      {" 12.50 ", "12.50", "12.50"},
      {R"( "a \" <b> & \u2028" )", R"("a \" \u003cb\u003e \u0026 \u2028")", R"("a \" \u003cb\u003e \u0026 \u2028")"},
      {"\"x\xe2\x80\xa9y\"", R"("x\u2029y")", R"("x\u2029y")"},
      {"[ ]", "[]", "[]"},
      {"{\n}", "{}", "{}"},
      {R"([1, [2, {"a" : {}}]])", R"([1,[2,{"a":{}}]])", "[\n    1,\n    [\n      2,\n      {\n        \"a\": {}\n      }\n    ]\n  ]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw);
    // The raw value sits one level deep.
    std::map<std::string, wire::RawJSON> m{{"r", wire::RawJSON{c.raw}}};
    EXPECT_EQ(*wire::ToJSON(m), std::string(R"({"r":)") + c.compact + "}");
    EXPECT_EQ(*wire::ToJSON(m, Indent::TwoSpaces), std::string("{\n  \"r\": ") + c.indented + "\n}");
  }
  // Raw text that does not parse fails the whole encoding and names the parse error, and so does
  // text that holds two values, such as "1 2".
  wire::RawJSON bad{"[1,"};
  auto out = wire::ToJSON(bad);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message(), "json: invalid raw value: unexpected end of JSON input");
  EXPECT_FALSE(wire::ToJSON(wire::RawJSON{"1 2"}));
}

// Line breaks write their blanks in one copy up to a depth of eight and one
// by one deeper; the layout is two blanks a level at every depth, as an
// independent writer lays it out.
TEST(JsonWriter, IndentsEveryDepth) {
  std::string nested = "1";
  // Each round wraps the text so far as {"k":[prev,"v"]}. Round 0 gives {"k":[1,"v"]}, and twelve
  // rounds nest 24 containers.
  for (int depth = 0; depth < 12; ++depth) nested = "{\"k\":[" + nested + ",\"v\"]}";
  auto v = wire::ParseValue(nested);
  ASSERT_TRUE(v);
  // nlohmann::json's dump(2) serves as the reference layout at every depth.
  EXPECT_EQ(wire::EncodeValue(*v, Indent::TwoSpaces), nlohmann::json::parse(nested).dump(2));
}

TEST(JsonWriter, GenericValues) {
  auto v = wire::ParseValue(R"({"z":[1,2.5,"s",true,false,null],"a":{"y":{},"x":[]},"<":"&"})");
  ASSERT_TRUE(v);
  // Object keys sort by their bytes ("<" before "a" before "z") at every level, and both keys and
  // strings are escaped.
  EXPECT_EQ(wire::EncodeValue(*v), R"({"\u003c":"\u0026","a":{"x":[],"y":{}},"z":[1,2.5,"s",true,false,null]})");
  EXPECT_EQ(wire::EncodeValue(*v, Indent::TwoSpaces), R"({
  "\u003c": "\u0026",
  "a": {
    "x": [],
    "y": {}
  },
  "z": [
    1,
    2.5,
    "s",
    true,
    false,
    null
  ]
})");
  // A default Value writes null.
  EXPECT_EQ(wire::EncodeValue(wire::Value()), "null");
  // Parsing the encoded text gives back a Value equal to the original.
  EXPECT_EQ(*wire::ParseValue(wire::EncodeValue(*v)), *v);
}

// Writes records filled from a seeded generator and checks that an
// independent parser reads every value back.
TEST(JsonWriter, IndependentParserReadsWhatIsWritten) {
  // The generator advances a 64-bit seed by a fixed multiply-and-add and returns its top 31 bits.
  // The fixed start makes every run draw the same records, so a failure can be reproduced.
  uint64_t seed = 42;
  auto next = [&seed] {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<uint32_t>(seed >> 33);
  };
  auto text = [&] {
    std::string s;
    // Each text has 0 to 11 pieces, drawn from the 14 fragments below.
    size_t n = next() % 12;
    for (size_t i = 0; i < n; ++i) {
      static const char* pieces[] = {"a", "<", ">", "&", "\"", "\\", "\n", "\x01", "\xc3\xa9", "\xe2\x80\xa8", "\xf0\x9f\x98\x80", " ", "/", "\x7f"};
      s += pieces[next() % 14];
    }
    return s;
  };
  for (int round = 0; round < 200; ++round) {
    Everything e;
    e.Name = text();
    e.Note = text();
    e.Count = static_cast<int32_t>(next());
    // Two 32-bit draws are joined and then cast, so Big covers negative values too. Count likewise
    // becomes negative whenever its draw is above INT32_MAX.
    e.Big = static_cast<int64_t>((static_cast<uint64_t>(next()) << 32) | next());
    // A signed draw is divided by 1 to 1000 and scaled by a power of ten from 10^-30 to 10^29, so
    // the numbers reach both plain and exponent form.
    e.Ratio = static_cast<double>(static_cast<int32_t>(next())) / (1 + next() % 1000) * std::pow(10.0, static_cast<int>(next() % 60) - 30);
    for (int i = next() % 4; i > 0; --i) e.Tags.push_back(text());
    for (int i = next() % 4; i > 0; --i) e.Labels[text()] = text();
    for (Indent indent : {Indent::None, Indent::TwoSpaces}) {
      std::string out = Write(e, indent);
      nlohmann::json j = nlohmann::json::parse(out);
      EXPECT_EQ(j["name"].get<std::string>(), e.Name);
      // The defaults passed to j.value stand in for omitted fields: an empty Note, a zero Big or
      // Ratio, and empty Labels are left out of the output.
      EXPECT_EQ(j.value("note", std::string()), e.Note);
      EXPECT_EQ(j["count"].get<int32_t>(), e.Count);
      EXPECT_EQ(j.value("big", int64_t{0}), e.Big);
      EXPECT_EQ(j.value("ratio", 0.0), e.Ratio);
      EXPECT_EQ(j["tags"].get<std::vector<std::string>>(), e.Tags);
      EXPECT_EQ(j.value("labels", std::map<std::string, std::string>()), e.Labels);
      // Both layouts must parse to the same document as the compact text.
      EXPECT_EQ(j.dump(), nlohmann::json::parse(Write(e)).dump());
    }
  }
}

TEST(JsonWriter, EncodedToASinkInPiecesAsTheWholeText) {
  Everything e;
  e.Name = "big";
  // 20000 tags make the text far larger than one piece, so the sink is called many times.
  for (int i = 0; i < 20000; ++i) e.Tags.push_back("tag number " + std::to_string(i) + " <&>");
  for (Indent indent : {Indent::None, Indent::TwoSpaces}) {
    std::string joined;
    size_t pieces = 0, largest = 0;
    auto sink = [&](std::string_view piece) {
      joined.append(piece);
      ++pieces;
      largest = std::max(largest, piece.size());
      return true;
    };
    ASSERT_TRUE(wire::EncodeJSONTo(wire::TypeOf<Everything>(), &e, indent, sink));
    EXPECT_EQ(joined, *wire::ToJSON(e, indent));
    // The encoder hands output on as it grows, in more than three pieces, and no piece is larger
    // than 128 << 10 = 131072 bytes.
    EXPECT_GT(pieces, 3u) << "handed on as it grows";
    EXPECT_LE(largest, size_t{128} << 10);
  }
  // A sink that fails stops the encoding; a value that cannot be written
  // fails as EncodeJSON does.
  size_t calls = 0;
  // The comma expression counts the call and then returns false, so the very first piece is
  // refused.
  auto refuse = [&](std::string_view) { return ++calls, false; };
  auto st = wire::EncodeJSONTo(wire::TypeOf<Everything>(), &e, Indent::None, refuse);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "json: the output failed");
  // After the sink refuses, no further piece is handed on, and the status reports the failed
  // output.
  EXPECT_EQ(calls, 1u);
  e.Ratio = std::numeric_limits<double>::quiet_NaN();
  auto keep = [](std::string_view) { return true; };
  // A value that cannot be written fails the sink path with the same message that ToJSON gives.
  st = wire::EncodeJSONTo(wire::TypeOf<Everything>(), &e, Indent::None, keep);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "json: unsupported value: NaN");
}

}  // namespace
}  // namespace jsontest
