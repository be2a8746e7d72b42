// The YAML reader: typing of plain and quoted scalars as Go's yaml.v3 does
// it, strict and lenient keys, errors with positions but without values,
// round trips through the writer, and hostile input.

#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/time.h"
#include "wire/types.h"
#include "wire/value.h"
#include "tests/wire/yaml_test_records.h"
#include "wire/yaml.h"

namespace yaml_read_test {

using wire::Strictness;
using wire::Value;

using yamltest::Env;
using yamltest::Inner;
using yamltest::RenamedPage;

// Covers each kind of field the reader's texts need: scalars of several widths, an optional
// record, optional and plain containers, times, a generic value and raw JSON. Every key but name
// and updated carries kOmitEmpty.
struct Spec {
  std::string Name;
  std::string Model;
  int32_t Replicas = 0;
  int64_t Big = 0;
  double Ratio = 0;
  bool Enabled = false;
  std::optional<Inner> Endpoint;
  std::optional<std::string> Note;
  std::vector<std::string> Tags;
  std::optional<std::vector<std::string>> MaybeTags;
  std::map<std::string, std::string> Labels;
  std::vector<Env> Envs;
  std::optional<core::Time> CreatedAt;
  core::Time Updated;
  Value Extra;
  wire::RawJSON Rendered;
};
WIRE_RECORD(Spec);
// Keys reach members only through this table and must match it exactly: a strict read of "Name"
// fails, and the list in Envs is read from the key env.
WIRE_TABLE(Spec,
           wire::F<&Spec::Name>("name"),
           wire::F<&Spec::Model>("model", wire::kOmitEmpty),
           wire::F<&Spec::Replicas>("replicas", wire::kOmitEmpty),
           wire::F<&Spec::Big>("big", wire::kOmitEmpty),
           wire::F<&Spec::Ratio>("ratio", wire::kOmitEmpty),
           wire::F<&Spec::Enabled>("enabled", wire::kOmitEmpty),
           wire::F<&Spec::Endpoint>("endpoint", wire::kOmitEmpty),
           wire::F<&Spec::Note>("note", wire::kOmitEmpty),
           wire::F<&Spec::Tags>("tags", wire::kOmitEmpty),
           wire::F<&Spec::MaybeTags>("maybeTags", wire::kOmitEmpty),
           wire::F<&Spec::Labels>("labels", wire::kOmitEmpty),
           wire::F<&Spec::Envs>("env", wire::kOmitEmpty),
           wire::F<&Spec::CreatedAt>("createdAt", wire::kOmitEmpty),
           wire::F<&Spec::Updated>("updated"),
           wire::F<&Spec::Extra>("extra", wire::kOmitEmpty),
           wire::F<&Spec::Rendered>("rendered", wire::kOmitEmpty))

Spec Read(std::string_view text, Strictness strictness = Strictness::Lenient) {
  Spec s;
  auto status = wire::FromYAML(text, s, strictness);
  // A failed read is reported with the text and the message, but the record is still returned so
  // the calling test goes on to check its fields; the ternary keeps error() from being called on a
  // success.
  EXPECT_TRUE(status.has_value()) << text << "\n-> " << (status ? "" : status.error().message());
  return s;
}

std::string ReadError(std::string_view text, Strictness strictness = Strictness::Lenient) {
  Spec s;
  auto status = wire::FromYAML(text, s, strictness);
  EXPECT_FALSE(status.has_value()) << text;
  // Gives an empty message when the read succeeds, the expectation above having already recorded
  // that failure.
  return status ? std::string() : status.error().message();
}

TEST(YamlReader, ReadsRecordsListsAndMaps) {
  // Nests each kind in one text: a record, a flow list, a block map, a list of records and a flow
  // map inside a generic value.
  Spec s = Read(R"(
name: demo
replicas: 2
ratio: 0.25
enabled: true
endpoint:
  port: 8000
  path: /health
tags: [a, b]
labels:
  team: ml
env:
  - name: A
    value: "1"
createdAt: 2026-01-01T11:00:00.5+01:00
extra: {a: 1, b: [true, null, x]}
)");
  EXPECT_EQ(s.Name, "demo");
  EXPECT_EQ(s.Replicas, 2);
  EXPECT_EQ(s.Ratio, 0.25);
  EXPECT_TRUE(s.Enabled);
  ASSERT_TRUE(s.Endpoint.has_value());
  EXPECT_EQ(s.Endpoint->Port, 8000);
  EXPECT_EQ(s.Endpoint->Path, "/health");
  EXPECT_EQ(s.Tags, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(s.Labels, (std::map<std::string, std::string>{{"team", "ml"}}));
  ASSERT_EQ(s.Envs.size(), 1u);
  EXPECT_EQ(s.Envs[0].Value, "1");
  ASSERT_TRUE(s.CreatedAt.has_value());
  // The offset and the half second come back as written; the time is not moved to UTC.
  EXPECT_EQ(s.CreatedAt->FormatRFC3339Nano(), "2026-01-01T11:00:00.5+01:00");
  // Scalars in a generic value are typed: 1 becomes a number, true a boolean, null a null and x
  // text.
  EXPECT_EQ(s.Extra, Value(Value::Object{{"a", 1}, {"b", Value::Array{true, nullptr, "x"}}}));
}

TEST(YamlReader, TypesPlainAndQuotedScalars) {
  // Fields left out of an initializer default to zero, false or empty, which is what a case
  // expects for the keys its text does not set.
  struct Case {
    std::string yaml;
    std::string name;
    int32_t replicas = 0;
    double ratio = 0;
    bool enabled = false;
  };
  // The integer cases trace Go's forms: 0x10 is 16, 0o17 and the bare leading-zero 017 are both
  // octal 15, 0b11 is 3, underscores are dropped from 1_000, and 1e3 is a float with no fraction,
  // so it fits an int as 1000. A null leaves the field at zero.
  const Case cases[] = {
      // A text field takes any scalar as written; plain null leaves it empty.
      {"name: 123", "123"},
      {"name: \"123\"", "123"},
      {"name: 1.50", "1.50"},
      {"name: true", "true"},
      {"name: 2026-01-02", "2026-01-02"},
      {"name: null", ""},
      {"name: ~", ""},
      {"name:", ""},
      {"name: \"null\"", "null"},
      {"name: 'it''s'", "it's"},
      {"name: |\n  a\n  b\n", "a\nb\n"},
      // Numbers take Go's integer forms and whole floats.
      {"replicas: 0x10", "", 16},
      {"replicas: 0o17", "", 15},
      {"replicas: 017", "", 15},
      {"replicas: 0b11", "", 3},
      {"replicas: 1_000", "", 1000},
      {"replicas: +7", "", 7},
      {"replicas: -2147483648", "", INT32_MIN},
      {"replicas: 1e3", "", 1000},
      {"replicas: null", "", 0},
      {"ratio: 5", "", 0, 5},
      {"ratio: -.5", "", 0, -0.5},
      {"ratio: 1e-3", "", 0, 0.001},
      {"ratio: .INF", "", 0, INFINITY},
      // Booleans, with the YAML 1.1 words that a boolean field still takes.
      {"enabled: true", "", 0, 0, true},
      {"enabled: True", "", 0, 0, true},
      {"enabled: yes", "", 0, 0, true},
      {"enabled: On", "", 0, 0, true},
      {"enabled: off", "", 0, 0, false},
  };
  // Each case reads into a fresh Spec, so the four checks also prove that the keys a case does not
  // mention stay at zero.
  for (const Case& c : cases) {
    Spec s = Read(c.yaml);
    EXPECT_EQ(s.Name, c.name) << c.yaml;
    EXPECT_EQ(s.Replicas, c.replicas) << c.yaml;
    EXPECT_EQ(s.Ratio, c.ratio) << c.yaml;
    EXPECT_EQ(s.Enabled, c.enabled) << c.yaml;
  }
}

TEST(YamlReader, ReadsOptionalsTimesAndRawValues) {
  // Plain null leaves each optional disengaged.
  Spec s = Read("note: null\nmaybeTags: null\nendpoint: null\n");
  EXPECT_FALSE(s.Note.has_value());
  EXPECT_FALSE(s.MaybeTags.has_value());
  EXPECT_FALSE(s.Endpoint.has_value());

  // An explicit empty text, list and mapping engage the optionals with empty contents, so null and
  // empty stay distinct.
  s = Read("note: \"\"\nmaybeTags: []\nendpoint: {}\n");
  EXPECT_EQ(s.Note, std::optional<std::string>(""));
  EXPECT_EQ(s.MaybeTags, std::optional<std::vector<std::string>>(std::vector<std::string>{}));
  ASSERT_TRUE(s.Endpoint.has_value());

  struct TimeCase {
    std::string yaml, want;
  };
  // A bare date reads as midnight UTC; one-digit month, day and hour are padded; a space may stand
  // for T; fraction digits past nine are cut to nanoseconds, so .123456789123 keeps .123456789; a
  // lower-case t or z is taken; and -23:59 is the widest offset kept, while +24:00 and -23:60 fail
  // in the type-error test.
  const TimeCase times[] = {
      {"createdAt: 2026-01-02", "2026-01-02T00:00:00Z"},
      {"createdAt: 2026-1-2T3:04:05Z", "2026-01-02T03:04:05Z"},
      {"createdAt: 2026-01-02 10:00:00.25", "2026-01-02T10:00:00.25Z"},
      {"createdAt: 2026-01-02T10:00:00.123456789123-05:00", "2026-01-02T10:00:00.123456789-05:00"},
      {"createdAt: \"2026-01-02T10:00:00+01:00\"", "2026-01-02T10:00:00+01:00"},
      {"createdAt: 2026-01-02T10:00:00z", "2026-01-02T10:00:00Z"},
      {"createdAt: 2026-01-02t10:00:00Z", "2026-01-02T10:00:00Z"},
      {"createdAt: 2026-01-02t10:00:00.5z", "2026-01-02T10:00:00.5Z"},
      {"createdAt: 2026-01-02T10:00:00-23:59", "2026-01-02T10:00:00-23:59"},
  };
  for (const TimeCase& c : times) {
    s = Read(c.yaml);
    ASSERT_TRUE(s.CreatedAt.has_value()) << c.yaml;
    EXPECT_EQ(s.CreatedAt->FormatRFC3339Nano(), c.want) << c.yaml;
  }

  // Raw JSON is rendered compactly with the mapping's keys sorted, so b, written first, comes out
  // after a.
  s = Read("rendered:\n  b: 1\n  a: [x, 2.5]\n");
  EXPECT_EQ(s.Rendered.text, R"({"a":["x",2.5],"b":1})");
  // A null leaves the raw text empty.
  s = Read("rendered: null\n");
  EXPECT_EQ(s.Rendered.text, "");
}

TEST(YamlReader, ReadsGenericValuesLikeYamlV3) {
  struct Case {
    std::string yaml;
    Value want;
  };
  // The generic reader types like yaml.v3: yes stays text, 1e400 overflows a double and so stays
  // the string it was written as, a bare date becomes a UTC timestamp string, and a !!binary
  // scalar is decoded from base64.
  const Case cases[] = {
      {"1", 1},
      {"0x10", 16},
      {"-1.5e2", -150.0},
      {"true", true},
      {"yes", "yes"},  // a YAML 1.1 word is text in a generic value
      {"~", nullptr},
      {"'1'", "1"},
      {"1e400", "1e400"},
      {"2026-01-02", "2026-01-02T00:00:00Z"},
      {"!!binary aGVsbG8=", "hello"},
      {"[a, {b: c}]", Value(Value::Array{"a", Value(Value::Object{{"b", "c"}})})},
  };
  for (const Case& c : cases) {
    auto v = wire::ParseYAMLValue(c.yaml);
    ASSERT_TRUE(v.has_value()) << c.yaml << ": " << v.error().message();
    EXPECT_EQ(*v, c.want) << c.yaml;
  }
  // NaN is checked apart from the table because it never compares equal to itself.
  auto nan = wire::ParseYAMLValue(".nan");
  ASSERT_TRUE(nan.has_value());
  EXPECT_TRUE(std::isnan(nan->asNumber()));

  // A text holding only a comment has no node and reads as null.
  auto empty = wire::ParseYAMLValue("# nothing\n");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->isNull());

  // A sequence used as a key is refused, with the position of that sequence after the "? "
  // indicator.
  auto complexKey = wire::ParseYAMLValue("? [complex]\n: x");
  ASSERT_FALSE(complexKey.has_value());
  EXPECT_EQ(complexKey.error().message(), "line 1, column 3: invalid map key: !!seq");
}

TEST(YamlReader, MergesAnchoredMappings) {
  // Read strictly into a map of records, so the merge key << must not count as an unknown field.
  std::map<std::string, Spec> specs;
  auto status = wire::FromYAML(R"(
base: &base
  name: base
  replicas: 2
  labels: {team: ml}
one:
  <<: *base
  name: one
two:
  <<: [{replicas: 5}, *base]
)",
                               specs, Strictness::Strict);
  ASSERT_TRUE(status.has_value()) << status.error().message();
  // A key written beside the merge wins over the merged one, while replicas and labels come from
  // base.
  EXPECT_EQ(specs["one"].Name, "one");
  EXPECT_EQ(specs["one"].Replicas, 2);
  EXPECT_EQ(specs["one"].Labels.at("team"), "ml");
  // Earlier sources of a merge win over later ones.
  EXPECT_EQ(specs["two"].Replicas, 5);
  // The first source has no name, so the name falls through to base.
  EXPECT_EQ(specs["two"].Name, "base");

  // A scalar merge value is refused, and column 5 points at the value, not at the << key.
  EXPECT_EQ(ReadError("<<: 5\n"), "line 1, column 5: map merge requires map or sequence of maps as the value");
}

TEST(YamlReader, StrictReadingRefusesUnknownKeysAtEveryDepth) {
  const std::string top = "name: a\nbogus: 1\n";
  const std::string nested = "endpoint:\n  port: 1\n  bogus: x\n";
  const std::string inList = "env:\n  - name: A\n    bogus: x\n";
  // Lenient reading skips the unknown keys at all three depths and still fills the known ones.
  Spec s = Read(top + nested + inList);
  EXPECT_EQ(s.Name, "a");
  EXPECT_EQ(s.Endpoint->Port, 1);

  // Each strict error points at the unknown key itself and names the innermost record that lacks
  // it, Inner or Env rather than Spec.
  EXPECT_EQ(ReadError(top, Strictness::Strict), "line 2, column 1: field \"bogus\" not found in type Spec");
  EXPECT_EQ(ReadError(nested, Strictness::Strict), "line 3, column 3: field \"bogus\" not found in type Inner");
  EXPECT_EQ(ReadError(inList, Strictness::Strict), "line 3, column 5: field \"bogus\" not found in type Env");
  // Keys match exactly.
  EXPECT_EQ(ReadError("Name: a\n", Strictness::Strict), "line 1, column 1: field \"Name\" not found in type Spec");
  // Read leniently, the mismatched key is skipped and the name stays empty.
  EXPECT_EQ(Read("Name: a\n").Name, "");
  // A generic value takes any key, also in a strict reading.
  EXPECT_EQ(Read("extra: {anything: 1}\n", Strictness::Strict).Extra, Value(Value::Object{{"anything", 1}}));
}

TEST(YamlReader, RenamedKeysAreTheOnesRead) {
  RenamedPage p;
  // The hooks' lower-case spellings are the keys a strict YAML read takes.
  ASSERT_TRUE(wire::FromYAML("items: [a]\nnextcursor: c2\nhasmore: true\n", p, Strictness::Strict).has_value());
  EXPECT_EQ(p.Items, std::vector<std::string>{"a"});
  EXPECT_EQ(p.NextCursor, "c2");
  EXPECT_TRUE(p.HasMore);
  // The table's camel-case spelling is refused by the same strict read.
  auto status = wire::FromYAML("nextCursor: c2\n", p, Strictness::Strict);
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().message(), "line 1, column 1: field \"nextCursor\" not found in type RenamedPage");
}

TEST(YamlReader, TypeErrorsNamePositionAndTypeButNeverTheValue) {
  struct Case {
    std::string yaml, want;
  };
  // Every message gives line, column, the node's YAML tag and the target type in Go's spelling,
  // with range failures marked; quoting turns 12345 and true into !!str, which int32, time and
  // bool refuse. A second name key is reported as already set in the record, and a repeated map
  // key names the line of its first definition.
  const Case cases[] = {
      {"replicas: s3cr3t", "line 1, column 11: cannot unmarshal !!str into int32"},
      {"replicas: \"12345\"", "line 1, column 11: cannot unmarshal !!str into int32"},
      {"replicas: 1.25", "line 1, column 11: cannot unmarshal !!float into int32"},
      {"replicas: 2147483648", "line 1, column 11: cannot unmarshal !!int into int32 (out of range)"},
      {"replicas: 3e10", "line 1, column 11: cannot unmarshal !!float into int32 (out of range)"},
      {"big: 9223372036854775808", "line 1, column 6: cannot unmarshal !!int into int64 (out of range)"},
      {"ratio: 12ab", "line 1, column 8: cannot unmarshal !!str into float64"},
      {"enabled: sometimes", "line 1, column 10: cannot unmarshal !!str into bool"},
      {"enabled: \"true\"", "line 1, column 10: cannot unmarshal !!str into bool"},
      {"name: [s3cr3t]", "line 1, column 7: cannot unmarshal !!seq into string"},
      {"name:\n  k: s3cr3t", "line 2, column 3: cannot unmarshal !!map into string"},
      {"tags: s3cr3t", "line 1, column 7: cannot unmarshal !!str into []string"},
      {"labels: [s3cr3t]", "line 1, column 9: cannot unmarshal !!seq into map[string]string"},
      {"endpoint: 42", "line 1, column 11: cannot unmarshal !!int into Inner"},
      {"endpoint:\n  port: s3cr3t", "line 2, column 9: cannot unmarshal !!str into int32"},
      {"env:\n  - s3cr3t", "line 2, column 5: cannot unmarshal !!str into Env"},
      {"updated: s3cr3t", "line 1, column 10: cannot unmarshal !!str into time"},
      {"updated: 12345", "line 1, column 10: cannot unmarshal !!int into time"},
      {"updated: 2026-01-02T10:00:00+24:00", "line 1, column 10: cannot unmarshal !!str into time"},
      {"updated: 2026-01-02T10:00:00-23:60", "line 1, column 10: cannot unmarshal !!str into time"},
      {"replicas: !!int s3cr3t", "line 1, column 11: cannot decode !!str as a !!int"},
      {"name: !!binary '#s3cr3t#'", "line 1, column 7: !!binary value contains invalid base64 data"},
      {"name: a\nname: s3cr3t", "line 2, column 1: field \"name\" already set in type Spec"},
      {"labels:\n  k: a\n  k: s3cr3t", "line 3, column 3: mapping key \"k\" already defined at line 2"},
      {"- s3cr3t", "line 1, column 1: cannot unmarshal !!seq into Spec"},
      {"s3cr3t", "line 1, column 1: cannot unmarshal !!str into Spec"},
  };
  for (const Case& c : cases) {
    std::string message = ReadError(c.yaml);
    EXPECT_EQ(message, c.want) << c.yaml;
    // Neither planted value may appear in any message, even where the error is about that very
    // scalar.
    EXPECT_EQ(message.find("s3cr3t"), std::string::npos) << message;
    EXPECT_EQ(message.find("12345"), std::string::npos) << message;
  }
}

TEST(YamlReader, AFailedReadLeavesTheTargetUntouched) {
  Spec s;
  s.Name = "keep";
  s.Tags = {"t"};
  // name and tags are valid and come before the bad replicas, yet neither reaches the record.
  ASSERT_FALSE(wire::FromYAML("name: new\ntags: [x]\nreplicas: many\n", s).has_value());
  EXPECT_EQ(s.Name, "keep");
  EXPECT_EQ(s.Tags, std::vector<std::string>{"t"});

  // Nothing to read: the target stays as it was.
  for (std::string_view empty : {"", "# only a comment\n", "---\n", "~\n", "null"}) {
    ASSERT_TRUE(wire::FromYAML(empty, s).has_value()) << empty;
    EXPECT_EQ(s.Name, "keep") << empty;
  }

  // A document replaces the value as a whole.
  ASSERT_TRUE(wire::FromYAML("replicas: 3\n", s).has_value());
  EXPECT_EQ(s.Name, "");
  EXPECT_EQ(s.Replicas, 3);
}

TEST(YamlReader, ReadsOnlyTheFirstDocument) {
  EXPECT_EQ(Read("name: a\n---\nname: b\n").Name, "a");
  // Reading stops after the first document, so a second one holding an unclosed flow sequence
  // causes no error.
  EXPECT_EQ(Read("name: a\n---\n[unclosed\n").Name, "a");
}

TEST(YamlReader, RoundTripsThroughTheWriter) {
  Spec s;
  // The values are picked to be misread if written plainly, as a YAML 1.1 boolean, a null, a hex
  // number, a list item, a comment, or with lost spaces, newlines or quotes; the writer must quote
  // or escape each one for Tags and Labels to compare equal after the re-read.
  s.Name = "yes";
  s.Model = "org/model:1.0";
  s.Replicas = -3;
  s.Big = INT64_MAX;
  s.Ratio = 0.1;
  s.Enabled = true;
  s.Endpoint = Inner{8000, "#/a: b"};
  s.Note = "";
  s.Tags = {"", "null", "0x1F", "- x", "line\nbreak\n", " lead", "tab\there", "\xF0\x9F\x98\x80", "'q'"};
  s.MaybeTags = std::vector<std::string>{};
  // Keys and values here look like booleans, numbers or comments and must still come back as text.
  s.Labels = {{"a10", "1"}, {"a2", "2.0"}, {"true", "on"}, {"k: v", "#"}};
  s.Envs = {{"A", "~"}, {"B", "multi\nline"}};
  s.CreatedAt = core::Time::FromUnix(1767225600, 123, -18000);
  s.Updated = core::Time::FromUnix(0);
  // 1e21 is a large float inside the generic value, and o checks that an empty object survives.
  s.Extra = Value(Value::Object{{"n", 1e21}, {"l", Value::Array{"yes", 2, nullptr, false}}, {"o", Value::Object{}}});
  s.Rendered.text = R"({"a":[1,"2"]})";

  auto first = wire::ToYAML(s);
  ASSERT_TRUE(first.has_value());
  Spec back;
  auto status = wire::FromYAML(*first, back, Strictness::Strict);
  ASSERT_TRUE(status.has_value()) << status.error().message() << "\n" << *first;
  auto second = wire::ToYAML(back);
  ASSERT_TRUE(second.has_value());
  // Writing what was read must give the same bytes, so the writer's output is a fixed point of a
  // read followed by a write.
  EXPECT_EQ(*first, *second);
  EXPECT_EQ(back.Tags, s.Tags);
  EXPECT_EQ(back.Labels, s.Labels);
  EXPECT_EQ(back.Big, s.Big);
  EXPECT_EQ(back.Ratio, s.Ratio);
  EXPECT_TRUE(back.CreatedAt->Identical(*s.CreatedAt));
  EXPECT_EQ(back.Extra, s.Extra);
  EXPECT_EQ(back.Rendered, s.Rendered);

  // The same text read as a generic value, written and read again gives an equal value tree, which
  // checks the generic writer without any record.
  auto value = wire::ParseYAMLValue(*first);
  ASSERT_TRUE(value.has_value());
  auto again = wire::EncodeYAMLValue(*value);
  ASSERT_TRUE(again.has_value());
  auto reread = wire::ParseYAMLValue(*again);
  ASSERT_TRUE(reread.has_value());
  EXPECT_EQ(*reread, *value);
}

// Bytes a YAML document may not hold are refused with their position before
// the parser sees them, instead of being dropped or read as the end of a line;
// every character it may hold, written plainly or as an escape, reads as
// itself.
TEST(YamlReader, RefusesBytesYAMLDoesNotAllowAndKeepsEveryCharacterItDoes) {
  using namespace std::string_literals;
  struct Case {
    std::string yaml, want;
  };
  // Lines count from 1 and break at CRLF or at a lone CR; columns count characters, not bytes, so
  // after the two-byte key character the backspace sits at column 4. C1 controls and noncharacters
  // are refused like C0 controls and DEL, and malformed UTF-8 in several forms, including a
  // sequence cut off at the end of the text, has its own message.
  const Case refused[] = {
      {"name: a\0b\n"s, "line 1, column 8: control characters are not allowed"},
      {"k: v\x7f\n", "line 1, column 5: control characters are not allowed"},
      {"a: 1\r\nb: \x01\n", "line 2, column 4: control characters are not allowed"},
      {"a: 1\rb: \x1b[31m\n", "line 2, column 4: control characters are not allowed"},
      {"\xc3\xa9: \x08", "line 1, column 4: control characters are not allowed"},
      {"k: \xc2\x80", "line 1, column 4: control characters are not allowed"},
      {"k: \xef\xbf\xbe", "line 1, column 4: control characters are not allowed"},
      {"k: \xc3\x28\n", "line 1, column 4: invalid UTF-8"},
      {"k: \xc0\xaf", "line 1, column 4: invalid UTF-8"},
      {"k: \xed\xa0\x80", "line 1, column 4: invalid UTF-8"},
      {"k: \xf4\x90\x80\x80", "line 1, column 4: invalid UTF-8"},
      {"k:\n  - \xe2\x82", "line 2, column 5: invalid UTF-8"},
      {"k: \xff", "line 1, column 4: invalid UTF-8"},
  };
  // Both entry points must refuse with the same message, and the record read into keeps its name.
  for (const Case& c : refused) {
    auto v = wire::ParseYAMLValue(c.yaml);
    ASSERT_FALSE(v.has_value()) << c.yaml;
    EXPECT_EQ(v.error().message(), c.want) << c.yaml;
    Spec s;
    s.Name = "kept";
    auto status = wire::FromYAML(c.yaml, s);
    ASSERT_FALSE(status.has_value()) << c.yaml;
    EXPECT_EQ(status.error().message(), c.want) << c.yaml;
    EXPECT_EQ(s.Name, "kept");
  }

  // A tab inside a quoted scalar, CRLF endings, a leading byte-order mark and non-ASCII characters
  // written plainly are all kept; the escapes N, _, L, P, x85 and u00e9 after a backslash read as
  // the characters they name.
  const std::pair<std::string, Value> accepted[] = {
      {"k: \"a\tb\"\r\n", Value(Value::Object{{"k", "a\tb"}})},
      {"\xef\xbb\xbfk: v\n", Value(Value::Object{{"k", "v"}})},
      {"k: \"\xc2\x85\xc2\xa0\xf0\x9f\x98\x80\xee\x80\x80\"", Value(Value::Object{{"k", "\xc2\x85\xc2\xa0\xf0\x9f\x98\x80\xee\x80\x80"}})},
      {"k: \"\\N\\_\\L\\P\\x85\\u00e9\"", Value(Value::Object{{"k", "\xc2\x85\xc2\xa0\xe2\x80\xa8\xe2\x80\xa9\xc2\x85\xc3\xa9"}})},
      // Escapes are the way to write control characters.
      {"k: \"a\\0b\\x7f\"", Value(Value::Object{{"k", "a\0b\x7f"s}})},
  };
  for (const auto& [yaml, want] : accepted) {
    auto v = wire::ParseYAMLValue(yaml);
    ASSERT_TRUE(v.has_value()) << yaml << ": " << v.error().message();
    EXPECT_EQ(*v, want) << yaml;
  }
}

TEST(YamlReader, HostileInputFailsCleanly) {
  // Nine lols, then eight anchors that each list the one before nine times, so the last would
  // expand to 9^9 = 387,420,489 scalars.
  std::string laughs = "a: &a [lol,lol,lol,lol,lol,lol,lol,lol,lol]\n";
  // c runs from b to i with prev one letter behind, giving each new anchor nine aliases of the
  // previous one.
  for (char c = 'b', prev = 'a'; c <= 'i'; prev = c, c++) {
    laughs += std::string(1, c) + ": &" + c + " [";
    for (int i = 0; i < 9; i++) laughs += std::string(i ? ",*" : "*") + prev;
    laughs += "]\n";
  }
  auto bomb = wire::ParseYAMLValue(laughs);
  ASSERT_FALSE(bomb.has_value());
  EXPECT_NE(bomb.error().message().find("excessive aliasing"), std::string::npos) << bomb.error().message();

  // k1 to k25 each merge the previous mapping twice, so fully expanding k25 would visit k0 2^25 =
  // 33,554,432 times, though the result holds only x.
  std::string mergeBomb = "k0: &k0 {x: 1}\n";
  for (int i = 1; i < 26; i++) {
    std::string name = "k", prev = "k";
    name += std::to_string(i);
    prev += std::to_string(i - 1);
    mergeBomb.append(name).append(": &").append(name).append(" {<<: [*").append(prev).append(", *").append(prev);
    mergeBomb.append("]}\n");
  }
  std::map<std::string, std::map<std::string, int32_t>> merged;
  // The same limit must hold on the record reader's merge path, not only in generic parsing.
  auto mergeStatus = wire::FromYAML(mergeBomb, merged);
  ASSERT_FALSE(mergeStatus.has_value());
  EXPECT_NE(mergeStatus.error().message().find("excessive aliasing"), std::string::npos);

  // 100,000 brackets and no closers; the depth limit must trip before the missing closers are
  // reported.
  const std::string deepFlow(100000, '[');
  std::string deepBlock;
  // Each line is indented one space more than the last, nesting 1,000 mappings.
  for (int i = 0; i < 1000; i++) deepBlock += std::string(static_cast<size_t>(i), ' ') + "a:\n";
  // Each anchor nests the one before ten levels deeper.
  std::string deepAliases = "a0: &a0 [[[[[[[[[[x]]]]]]]]]]\n";
  // Each anchor adds ten levels, so a99 reaches 1,000 levels through aliases in a text of only a
  // few kilobytes.
  for (int i = 1; i < 100; i++) {
    std::string name = "a", prev = "a";
    name += std::to_string(i);
    prev += std::to_string(i - 1);
    deepAliases.append(name).append(": &").append(name).append(" [[[[[[[[[[*").append(prev).append("]]]]]]]]]]\n");
  }
  // All three must be refused on depth, whether it is reached by flow, by indentation or by
  // aliases.
  for (const std::string& text : {deepFlow, deepBlock, deepAliases}) {
    auto v = wire::ParseYAMLValue(text);
    ASSERT_FALSE(v.has_value());
    EXPECT_NE(v.error().message().find("too deeply"), std::string::npos) << v.error().message();
  }

  struct Case {
    std::string yaml, want;
  };
  // Anchors whose value holds their own alias are refused rather than followed; the unclosed-flow
  // case expects no position, and a non-breaking space inside base64 makes it invalid.
  const Case refused[] = {
      {"&a [*a]", "line 1, column 5: anchor value contains itself"},
      {"a: &a {b: *a}", "line 1, column 11: anchor value contains itself"},
      {"a: *nope", "line 1, column 4: the referenced anchor is not defined"},
      {"a: [1, 2", "end of sequence flow not found"},
      {"a: b: c", "line 1, column 5: illegal map value"},
      {"a: 'open", "line 1, column 9: illegal EOF in scalar"},
      {"e: !!binary \"aGV\xc2\xa0sbG8=\"", "line 1, column 4: !!binary value contains invalid base64 data"},
  };
  // Only a substring is matched, so a message may carry more context than the wanted text.
  for (const Case& c : refused) {
    auto v = wire::ParseYAMLValue(c.yaml);
    ASSERT_FALSE(v.has_value()) << c.yaml;
    EXPECT_NE(v.error().message().find(c.want), std::string::npos) << c.yaml << ": " << v.error().message();
  }

  // Random bytes of YAML's alphabet: any outcome but a crash.
  const std::string alphabet = "ab: -[]{}&*!|>'\"%@`#,?\n\t\\~01.<";
  // A fixed seed makes any crash reproducible.
  std::mt19937 rng(7);
  for (int round = 0; round < 2000; round++) {
    std::string text;
    // Lengths run from 0 to 59 characters.
    const size_t length = rng() % 60;
    for (size_t i = 0; i < length; i++) text += alphabet[rng() % alphabet.size()];
    // Both results are discarded; the loop passes as long as neither call crashes.
    Spec s;
    (void)wire::FromYAML(text, s, Strictness::Strict);
    (void)wire::ParseYAMLValue(text);
  }
}

}  // namespace yaml_read_test
