// The YAML writer: exact texts as Go's yaml.v3 writes them with an
// indentation of four.

#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/time.h"
#include "wire/json.h"
#include "wire/types.h"
#include "wire/value.h"
#include "tests/wire/yaml_test_records.h"
#include "wire/yaml.h"

namespace yaml_emit_test {

using yamltest::Env;
using yamltest::Inner;
using yamltest::RenamedPage;

// Mixes omittable and always-written fields of every kind. The table below gives the keys, and the
// keys are written in its order.
struct Sample {
  std::string Name;
  std::string Model;
  int32_t Replicas = 0;
  int64_t Big = 0;
  double Ratio = 0;
  bool Enabled = false;
  std::optional<Inner> Endpoint;
  std::optional<Inner> Always;
  std::vector<std::string> Args;
  std::vector<std::string> Tags;
  // Unlike the JSON writer, which writes an absent optional list as null, the YAML writer writes
  // it as [], as the test of a default Sample shows.
  std::optional<std::vector<std::string>> MaybeTags;
  std::map<std::string, std::string> Labels;
  std::vector<Env> Envs;
  std::optional<core::Time> CreatedAt;
  core::Time Updated;
  // Omitted when unset; when set, its object keys are sorted in the order yaml.v3 uses.
  wire::Value Extra;
  // Always written: empty raw text writes null, and text that does not parse makes ToYAML fail.
  wire::RawJSON Rendered;
};
WIRE_RECORD(Sample);
// The key of Envs is "env", not the member name.
WIRE_TABLE(Sample,
           wire::F<&Sample::Name>("name"),
           wire::F<&Sample::Model>("model", wire::kOmitEmpty),
           wire::F<&Sample::Replicas>("replicas", wire::kOmitEmpty),
           wire::F<&Sample::Big>("big", wire::kOmitEmpty),
           wire::F<&Sample::Ratio>("ratio", wire::kOmitEmpty),
           wire::F<&Sample::Enabled>("enabled", wire::kOmitEmpty),
           wire::F<&Sample::Endpoint>("endpoint", wire::kOmitEmpty),
           wire::F<&Sample::Always>("always"),
           wire::F<&Sample::Args>("args", wire::kOmitEmpty),
           wire::F<&Sample::Tags>("tags"),
           wire::F<&Sample::MaybeTags>("maybeTags"),
           wire::F<&Sample::Labels>("labels", wire::kOmitEmpty),
           wire::F<&Sample::Envs>("env", wire::kOmitEmpty),
           wire::F<&Sample::CreatedAt>("createdAt", wire::kOmitEmpty),
           wire::F<&Sample::Updated>("updated"),
           wire::F<&Sample::Extra>("extra", wire::kOmitEmpty),
           wire::F<&Sample::Rendered>("rendered"))

// Only optional fields, all left out when empty.
struct Sparse {
  std::string A;
  std::optional<Inner> B;
};
WIRE_RECORD(Sparse);
// Both fields may be left out, so a default Sparse writes "{}" and filling one field writes only
// that key.
WIRE_TABLE(Sparse, wire::F<&Sparse::A>("a", wire::kOmitEmpty), wire::F<&Sparse::B>("b", wire::kOmitEmpty))

std::string Yaml(const wire::Value& v) {
  // Records a test failure when encoding fails, and returns an empty string so the comparison that
  // follows fails as well.
  auto out = wire::EncodeYAMLValue(v);
  EXPECT_TRUE(out.has_value());
  return out ? *out : std::string();
}

// Typed values go through ToYAML, and the error message is attached to the failed expectation.
template <class T>
std::string Yaml(const T& v) {
  auto out = wire::ToYAML(v);
  EXPECT_TRUE(out.has_value()) << (out ? "" : out.error().message());
  return out ? *out : std::string();
}

TEST(YamlEmitter, QuotesTextsThatWouldReadAsAnotherType) {
  struct Case {
    std::string in, want;
  };
  // Text that the reader would take as a boolean, null, number or timestamp gets double quotes,
  // while other casings such as "tRUE" or "yEs" stay plain. A leading indicator, a ": " or " #"
  // inside, or a leading or trailing blank gets single quotes, and a single quote inside is
  // doubled, so 'x' becomes '''x'''.
  const Case cases[] = {
      {"abc", "abc"},
      {"", "\"\""},
      // Booleans of YAML 1.2 and of YAML 1.1.
      {"true", "\"true\""}, {"True", "\"True\""}, {"FALSE", "\"FALSE\""}, {"tRUE", "tRUE"},
      {"yes", "\"yes\""}, {"Y", "\"Y\""}, {"n", "\"n\""}, {"NO", "\"NO\""}, {"on", "\"on\""},
      {"Off", "\"Off\""}, {"yEs", "yEs"},
      // Null.
      {"null", "\"null\""}, {"Null", "\"Null\""}, {"~", "\"~\""}, {"nULL", "nULL"},
      // Numbers in every syntax Go's reader takes.
      {"123", "\"123\""}, {"-5", "\"-5\""}, {"+5", "\"+5\""}, {"0x1F", "\"0x1F\""}, {"0o17", "\"0o17\""},
      {"0b101", "\"0b101\""}, {"017", "\"017\""}, {"08", "\"08\""}, {"1_000", "\"1_000\""},
      {"1.5", "\"1.5\""}, {"1e3", "\"1e3\""}, {"1e+06", "\"1e+06\""}, {".5", "\".5\""}, {"-.5", "\"-.5\""},
      {".inf", "\".inf\""}, {"-.Inf", "\"-.Inf\""}, {".nan", "\".nan\""}, {"1:30", "\"1:30\""},
      {"18446744073709551615", "\"18446744073709551615\""},
      // Not numbers there: an overflowing float, a bare prefix, a minute of 60.
      {"1e400", "1e400"}, {"0x", "0x"}, {"1:60", "1:60"}, {"1.2.3", "1.2.3"}, {"-", "'-'"},
      // Timestamps.
      {"2026-01-02", "\"2026-01-02\""}, {"2026-1-2", "\"2026-1-2\""},
      {"2026-01-02T10:00:00Z", "\"2026-01-02T10:00:00Z\""},
      {"2026-01-02t10:00:00.5+01:00", "\"2026-01-02t10:00:00.5+01:00\""},
      {"2026-01-02 10:00:00", "\"2026-01-02 10:00:00\""},
      {"2026-13-01", "2026-13-01"}, {"2026-02-30", "2026-02-30"}, {"2026-01-02T10:00:00z", "2026-01-02T10:00:00z"},
      // Indicators: single quotes, as yaml.v3 writes them.
      {"- a", "'- a'"}, {"-a", "-a"}, {"--- x", "'--- x'"}, {"#x", "'#x'"}, {"a #b", "'a #b'"}, {"a#b", "a#b"},
      {"a: b", "'a: b'"}, {"a:", "'a:'"}, {"a:b", "a:b"}, {":a", ":a"}, {"? x", "'? x'"}, {"?x", "?x"},
      {"*x", "'*x'"}, {"&x", "'&x'"}, {"!x", "'!x'"}, {"|x", "'|x'"}, {">x", "'>x'"}, {"%x", "'%x'"},
      {"@x", "'@x'"}, {"`x", "'`x'"}, {"[x", "'[x'"}, {"{x", "'{x'"}, {",x", "',x'"}, {"a,b[c]", "a,b[c]"},
      {"'x'", "'''x'''"}, {"\"x\"", "'\"x\"'"}, {"it's", "it's"}, {"<<", "<<"},
      {" lead", "' lead'"}, {"trail ", "'trail '"},
      // Characters single quotes cannot carry: double quotes with escapes.
      {"a\tb", "\"a\\tb\""}, {"bell\a", "\"bell\\a\""}, {"\x01", "\"\\x01\""}, {"\x7f", "\"\\x7F\""},
      {"cr\r", "\"cr\\r\""}, {"esc\x1b", "\"esc\\e\""}, {"back\\ \"q\"\t", "\"back\\\\ \\\"q\\\"\\t\""},
      {"nel\xC2\x85", "\"nel\\N\""}, {"ls\xE2\x80\xA8ps\xE2\x80\xA9", "\"ls\\Lps\\P\""}, {"\xEF\xBB\xBF" "bom", "\"\\uFEFFbom\""},
      {"smile \xF0\x9F\x98\x80", "\"smile \\U0001F600\""},
      // Other text stays as it is; invalid UTF-8 reads as U+FFFD.
      {"gr\xC3\xBC\xC3\x9F", "gr\xC3\xBC\xC3\x9F"}, {"\xff", "\xEF\xBF\xBD"}, {"/health", "/health"},
      {"http://x:8000/a?b=c#d", "http://x:8000/a?b=c#d"},
  };
  for (const Case& c : cases) {
    // Each document ends with a line feed.
    EXPECT_EQ(Yaml(wire::Value(c.in)), c.want + "\n") << "input: " << c.in;
  }
}

TEST(YamlEmitter, WritesLineFeedsAsLiteralBlocks) {
  struct Case {
    std::string in, want;
  };
  // The chomping indicator follows the trailing line feeds: none gives "|-", one gives "|", and
  // more give "|+". A first line that starts with a blank or is empty adds the indicator 4, so "
  // a\nb" opens with "|4-". A blank before a line feed, a trailing blank, or a carriage return
  // forces double quotes.
  const Case cases[] = {
      {"line1\nline2", "|-\n    line1\n    line2\n"},
      {"a\n", "|\n    a\n"},
      {"a\n\n", "|+\n    a\n\n"},
      {"a\n\nb", "|-\n    a\n\n    b\n"},
      {" a\nb", "|4-\n     a\n    b\n"},
      {"\na", "|4-\n\n    a\n"},
      {"a\n\tb", "|-\n    a\n    \tb\n"},
      // What a block cannot carry goes into double quotes.
      {"a \nb", "\"a \\nb\""},
      {"a\nb ", "\"a\\nb \""},
      {"a\r\nb", "\"a\\r\\nb\""},
  };
  for (const Case& c : cases) {
    // Quoted expectations are written without their final line feed, and it is added here.
    EXPECT_EQ(Yaml(wire::Value(c.in)), c.want.back() == '\n' ? c.want : c.want + "\n") << "input: " << c.in;
  }
}

// A block text that starts with a blank or a line break carries an
// indentation indicator, counted from the collection that holds it: four at
// the root and below a key in the first column, as yaml.v3 writes it, but two
// in a sequence item and below keys that stand two columns in. A "<<" key is
// quoted, or it would read as a merge.
TEST(YamlEmitter, BlockTextsAndMergeKeysReadBackInEveryPosition) {
  using Array = wire::Value::Array;
  using Object = wire::Value::Object;
  struct Case {
    wire::Value in;
    std::string want;
  };
  // Worked example: "\nx\n" below a root key writes "k: |4" with its body indented four, while the
  // same text as a sequence item writes "- |2".
  const Case cases[] = {
      {Array{"\nimage: x\n"}, "- |2\n\n  image: x\n"},
      {Object{{"k", "\nx\n"}}, "k: |4\n\n    x\n"},
      {Object{{"k", Array{"\nx\n"}}}, "k:\n    - |2\n\n      x\n"},
      {Array{Object{{"k", "\nx"}}}, "- k: |2-\n\n    x\n"},
      {Array{Array{" x\ny"}}, "- - |2-\n     x\n    y\n"},
      {Object{{"a", Object{{"b", " x\ny"}}}}, "a:\n    b: |4-\n         x\n        y\n"},
      {Array{Object{{"a", Array{Object{{"b", "\n\nx"}}}}}}, "- a:\n    - b: |2-\n\n\n        x\n"},
      // A "<<" key is a merge when plain.
      {Object{{"<<", "v"}, {"k", Array{Object{{"<<", Object{}}}}}}, "\"<<\": v\nk:\n    - \"<<\": {}\n"},
      {Object{{"a", Array{Object{{"b", Object{{"c", " x\n"}}}}}}},
       "a:\n    - b:\n        c: |4\n             x\n"},
  };
  for (const Case& c : cases) {
    const std::string text = Yaml(c.in);
    EXPECT_EQ(text, c.want) << wire::EncodeValue(c.in);
    // Each output is parsed back with ParseYAMLValue and must equal the input, which also covers
    // the quoted "<<" keys.
    auto back = wire::ParseYAMLValue(text);
    ASSERT_TRUE(back.has_value()) << text << back.error().message();
    EXPECT_EQ(*back, c.in) << text;
  }
}

TEST(YamlEmitter, FormatsNumbersLikeGo) {
  struct Case {
    double in;
    std::string want;
  };
  // Per the cases below, numbers switch to exponent form from 1e6 up and below 1e-4, and the
  // exponent carries a sign and at least two digits (1e+06, 1e-05). Unlike JSON, non-finite
  // numbers are written as .inf, -.inf and .nan.
  const Case cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {2, "2"},
      {100, "100"},
      {1.5, "1.5"},
      {-2.5, "-2.5"},
      {0.1, "0.1"},
      {123456, "123456"},
      {999999, "999999"},
      {123456.7, "123456.7"},
      {1e6, "1e+06"},
      {1234567, "1.234567e+06"},
      {1e21, "1e+21"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {1.5e-7, "1.5e-07"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {std::numeric_limits<double>::infinity(), ".inf"},
      {-std::numeric_limits<double>::infinity(), "-.inf"},
      {std::numeric_limits<double>::quiet_NaN(), ".nan"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Yaml(wire::Value(c.in)), c.want + "\n") << c.in;
  }
}

TEST(YamlEmitter, WritesRecordsInFieldOrder) {
  Sample s;
  s.Name = "demo";
  s.Replicas = 2;
  s.Ratio = 0.5;
  s.Enabled = true;
  s.Endpoint = Inner{8000, "/health"};
  s.Always = Inner{};
  s.Args = {"--port", "8000"};
  s.Tags = {"a"};
  s.Labels = {{"team", "ml"}, {"app", "x"}, {"a10", "1"}, {"a2", "2"}};
  s.Envs = {{"A", "1"}, {"B", "yes"}};
  // 500000000 ns writes as ".5", and the 3600 s offset writes as "+01:00".
  s.CreatedAt = core::Time::FromUnix(1767225600 + 36000, 500000000, 3600);
  s.Extra = wire::Value(wire::Value::Object{
      {"b", wire::Value(wire::Value::Array{1, 2.5, "x", true, nullptr})},
      {"a", wire::Value(wire::Value::Object{{"k", "v"}})},
      {"n", 1e6},
  });
  s.Rendered.text = R"({"z":1,"y":["a"]})";

  // Fields keep their table order. The label keys follow yaml.v3 order, so "a2" comes before
  // "a10". "8000", "yes" and the key "n" are quoted because they would read as a number or a
  // boolean. The keys of a sequence item line up two columns past its dash, and raw JSON becomes
  // YAML with its keys sorted.
  EXPECT_EQ(Yaml(s), R"(name: demo
replicas: 2
ratio: 0.5
enabled: true
endpoint:
    port: 8000
    path: /health
always:
    port: 0
args:
    - --port
    - "8000"
tags:
    - a
maybeTags: []
labels:
    a2: "2"
    a10: "1"
    app: x
    team: ml
env:
    - name: A
      value: "1"
    - name: B
      value: "yes"
createdAt: 2026-01-01T11:00:00.5+01:00
updated: 0001-01-01T00:00:00Z
extra:
    a:
        k: v
    b:
        - 1
        - 2.5
        - x
        - true
        - null
    "n": 1e+06
rendered:
    "y":
        - a
    z: 1
)");
}

TEST(YamlEmitter, WritesAbsentValuesOfAlwaysWrittenFields) {
  // A text as "", an absent record as null, absent and empty lists as [], a
  // never set time as the zero instant, an absent raw value as null.
  EXPECT_EQ(Yaml(Sample{}), R"(name: ""
always: null
tags: []
maybeTags: []
updated: 0001-01-01T00:00:00Z
rendered: null
)");
  // With nothing to write, a record becomes "{}" rather than an empty document.
  EXPECT_EQ(Yaml(Sparse{}), "{}\n");
  EXPECT_EQ(Yaml(Sparse{.A = "x"}), "a: x\n");
  EXPECT_EQ(Yaml(std::map<std::string, std::string>{}), "{}\n");
  EXPECT_EQ(Yaml(std::vector<Inner>{}), "[]\n");
  // An absent optional at the top level writes null, unlike the [] of an absent list field.
  EXPECT_EQ(Yaml(std::optional<Inner>{}), "null\n");
  EXPECT_EQ(Yaml(wire::Value()), "null\n");
  EXPECT_EQ(Yaml(wire::Value(wire::Value::Object{{"e", wire::Value::Object{}}, {"l", wire::Value::Array{}}})),
            "e: {}\nl: []\n");
}

TEST(YamlEmitter, RenamedKeysAreAlwaysWritten) {
  // These fields carry no omission flag, so an empty text writes "" and false writes false.
  EXPECT_EQ(Yaml(RenamedPage{}), "items: []\nnextcursor: \"\"\nhasmore: false\n");
  EXPECT_EQ(Yaml(RenamedPage{.Items = {"a"}, .NextCursor = "c2", .HasMore = true}),
            "items:\n    - a\nnextcursor: c2\nhasmore: true\n");
}

TEST(YamlEmitter, IndentsNestedNodesLikeYamlV3) {
  // Inside a sequence item, what an item opens is indented to the next
  // multiple of four, two more than the item's own keys.
  wire::Value items(wire::Value::Array{wire::Value(wire::Value::Object{
      {"name", "a"},
      {"serving", wire::Value(wire::Value::Object{{"image", "x"}, {"args", wire::Value::Array{"a"}}})},
      {"script", "echo 1\necho 2\n"},
  })});
  EXPECT_EQ(Yaml(items), R"(- name: a
  script: |
    echo 1
    echo 2
  serving:
    args:
        - a
    image: x
)");
  EXPECT_EQ(Yaml(wire::Value(wire::Value::Object{{"items", items}})), R"(items:
    - name: a
      script: |
        echo 1
        echo 2
      serving:
        args:
            - a
        image: x
)");
  // A nested sequence starts on its parent's dash line as "- - 1", and a block text inside a
  // sequence is indented two.
  EXPECT_EQ(Yaml(wire::Value(wire::Value::Array{wire::Value::Array{1, 2}, wire::Value::Array{3}, "x\ny"})),
            "- - 1\n  - 2\n- - 3\n- |-\n  x\n  y\n");
  EXPECT_EQ(Yaml(wire::Value(wire::Value::Object{{"args", wire::Value::Array{"a\nb", "c"}}})),
            "args:\n    - |-\n      a\n      b\n    - c\n");
}

TEST(YamlEmitter, WritesMapKeysInYamlV3Order) {
  // Digit runs compare as numbers; a letter sorts after a non-letter except
  // right after a digit; keys are quoted like any text.
  std::map<std::string, int32_t> m{{"item10", 1}, {"item9", 2}, {"B", 3}, {"a", 4}, {"a_b", 5}, {"ab", 6},
                                   {"1a", 7},     {"1_", 8},    {"x_", 9}, {"xa", 10}, {"true", 11}, {"", 12}};
  // "1a" comes before "1_" because a letter right after a digit sorts first, while "x_" comes
  // before "xa". "item9" comes before "item10" because the digit runs compare as numbers.
  EXPECT_EQ(Yaml(m), R"("": 12
1a: 7
"1_": 8
B: 3
a: 4
a_b: 5
ab: 6
item9: 2
item10: 1
"true": 11
x_: 9
xa: 10
)");
}

TEST(YamlEmitter, WritesKeysThatCannotBeSimpleAsComplexKeys) {
  std::string longKey(129, 'k');
  // A key longer than 128 bytes becomes a complex key, "? key" followed by ": value".
  EXPECT_EQ(Yaml(std::map<std::string, std::string>{{longKey, "v"}}), "? " + longKey + "\n: v\n");
  EXPECT_EQ(Yaml(std::map<std::string, std::string>{{std::string(128, 'k'), "v"}}), std::string(128, 'k') + ": v\n");
  // A key that holds a line feed is also complex, written as a literal block.
  EXPECT_EQ(Yaml(std::map<std::string, std::string>{{"a\nb", "v"}}), "? |-\n    a\n    b\n: v\n");
  // A sequence that follows a complex key starts on the ":" line, at the indentation of a sequence
  // item.
  EXPECT_EQ(Yaml(std::map<std::string, std::vector<std::string>>{{longKey, {"x"}}}),
            "? " + longKey + "\n:   - x\n");
}

TEST(YamlEmitter, WritesRawJSONAsStructure) {
  struct Case {
    std::string raw, want;
  };
  // Raw JSON is parsed and written as YAML. A repeated key keeps its last value ("a: 2"), numbers
  // are reformatted (1.50 becomes 1.5, 1e6 becomes 1e+06), and a number that underflows, such as
  // 1e-400, becomes 0.
  const Case cases[] = {
      {"", "null\n"},
      {"null", "null\n"},
      {R"({"z":1,"y":["a",true,null],"a":{}})", "a: {}\n\"y\":\n    - a\n    - true\n    - null\nz: 1\n"},
      {R"({"a":1,"a":2})", "a: 2\n"},
      {"[1.50, -0, 1e6, 1e-400]", "- 1.5\n- -0\n- 1e+06\n- 0\n"},
      {R"("a\nb")", "|-\n    a\n    b\n"},
      // Beyond a double's range: the number as it was written, as -o json has it.
      {R"({"old":1e400,"new":[-1E+400,2]})", "new:\n    - -1E+400\n    - 2\nold: 1e400\n"},
  };
  for (const Case& c : cases) {
    wire::RawJSON raw;
    raw.text = c.raw;
    EXPECT_EQ(Yaml(raw), c.want) << c.raw;
  }
}

TEST(YamlEmitter, FailsOnRawJSONThatDoesNotParse) {
  Sample s;
  s.Rendered.text = "{not json";
  auto out = wire::ToYAML(s);
  ASSERT_FALSE(out.has_value());
  // A raw value that does not parse fails the whole record, and the message must contain "raw
  // json".
  EXPECT_NE(out.error().message().find("raw json"), std::string::npos) << out.error().message();
}

}  // namespace yaml_emit_test
