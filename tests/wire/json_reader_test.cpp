/*
 * Tests for the JSON reader. FromJSON reads text into the typed records of json_test_records.h,
 * and ParseValue reads text into generic wire::Value trees. Most read tests write the result back
 * with ToJSON, through Canonical, so that a whole record is compared as one compact string. Error
 * tests compare the exact message text, and they check both entry points where both apply. Reading
 * can keep token storage per thread; the last test releases it with ReleaseReadingMemory between
 * readings to show that each later reading still works.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/wire/json_test_records.h"
#include "wire/json.h"

namespace jsontest {
namespace {

using wire::Strictness;

// Returns the compact form, or "error: " and the message. A failed write then shows up as a
// mismatched string in EXPECT_EQ, instead of as a dereference of an error result.
std::string Canonical(const Everything& e) {
  auto out = wire::ToJSON(e);
  return out ? *out : "error: " + out.error().message();
}

// The compact form of a default Everything, with `members` spliced in where
// they belong is too fiddly to build; each case spells its whole expectation.
constexpr const char* kDefault =
    R"({"name":"","count":0,"at":"0001-01-01T00:00:00Z","always":null,"plain":{"number":0},"tags":[],"nodes":null,"rendered":null})";

// One read case: a label for SCOPED_TRACE, the JSON input, and the expected compact write-back of
// the record it reads into.
struct ReadCase {
  const char* name;
  const char* input;
  const char* want;  // the record written back compactly
};

// Each expectation is in the writer's field order, not the input's. In "exact keys" the input has
// count before flag, but the output puts flag first. In these cases flag, ratio, small and big
// appear in the output only after they are set to a non-zero value.
TEST(JsonReader, ReadsRecords) {
  const ReadCase cases[] = {
      {"empty object", "{}", kDefault},
      {"white space around", " \t\r\n{}\n ", kDefault},
      {"exact keys", R"({"name":"a","count":3,"flag":true,"ratio":0.25,"small":-2147483648,"big":9223372036854775807})",
       R"({"name":"a","flag":true,"count":3,"small":-2147483648,"big":9223372036854775807,"ratio":0.25,"at":"0001-01-01T00:00:00Z","always":null,"plain":{"number":0},"tags":[],"nodes":null,"rendered":null})"},
      {"keys without regard to case", R"({"NAME":"a","Count":3,"PLAIN":{"NUMBER":4,"Path":"/p"}})",
       R"({"name":"a","count":3,"at":"0001-01-01T00:00:00Z","always":null,"plain":{"number":4,"path":"/p"},"tags":[],"nodes":null,"rendered":null})"},
      {"null leaves values as they are",
       R"({"name":null,"count":null,"flag":null,"at":null,"plain":null,"always":null,"inner":null,"tags":null,"nodes":null,"labels":null,"meta":null,"limit":null,"teams":null})",
       kDefault},
      {"null into raw keeps the text null", R"({"raw":null})",
       R"({"name":"","count":0,"at":"0001-01-01T00:00:00Z","always":null,"plain":{"number":0},"tags":[],"nodes":null,"rendered":null,"raw":null})"},
      {"present empty optionals", R"({"teams":[],"nodes":[],"inner":{},"always":{},"limit":0})",
       R"({"name":"","count":0,"at":"0001-01-01T00:00:00Z","inner":{"number":0},"always":{"number":0},"plain":{"number":0},"tags":[],"teams":[],"nodes":[],"rendered":null,"limit":0})"},
      {"unknown keys ignored at every depth", R"({"x":1,"plain":{"y":[1,{"z":2}],"number":5},"nodes":[{"w":null}]})",
       R"({"name":"","count":0,"at":"0001-01-01T00:00:00Z","always":null,"plain":{"number":5},"tags":[],"nodes":[{"number":0}],"rendered":null})"},
      {"last duplicate wins", R"({"name":"a","name":"b","tags":["x"],"tags":["y","z"]})",
       R"({"name":"b","count":0,"at":"0001-01-01T00:00:00Z","always":null,"plain":{"number":0},"tags":["y","z"],"nodes":null,"rendered":null})"},
      {"duplicate records and maps merge, map elements are replaced",
       R"({"plain":{"number":1},"plain":{"path":"/x"},"labels":{"a":"1"},"labels":{"b":"2"},"ports":{"p":{"number":1,"path":"/p"},"p":{"number":2}}})",
       R"({"name":"","count":0,"at":"0001-01-01T00:00:00Z","always":null,"plain":{"number":1,"path":"/x"},"tags":[],"nodes":null,"labels":{"a":"1","b":"2"},"ports":{"p":{"number":2}},"rendered":null})"},
      {"generic values", R"({"meta":{"b":[1,2.5,"x",true,null,-0],"a":{},"a":{"c":1e2}},"rendered":"r"})",
       R"({"name":"","count":0,"at":"0001-01-01T00:00:00Z","always":null,"plain":{"number":0},"tags":[],"nodes":null,"meta":{"a":{"c":100},"b":[1,2.5,"x",true,null,-0]},"rendered":"r"})"},
      {"times", R"({"at":"2026-03-01T10:00:00.500+01:00","when":"2026-03-01T09:00:00Z"})",
       R"({"name":"","count":0,"at":"2026-03-01T10:00:00.5+01:00","when":"2026-03-01T09:00:00Z","always":null,"plain":{"number":0},"tags":[],"nodes":null,"rendered":null})"},
      {"times in lower case and at the offset bounds", R"({"at":"2026-03-01t10:00:00+23:59","when":"2026-03-01t09:00:00.5z"})",
       R"({"name":"","count":0,"at":"2026-03-01T10:00:00+23:59","when":"2026-03-01T09:00:00.5Z","always":null,"plain":{"number":0},"tags":[],"nodes":null,"rendered":null})"},
      {"negative zero and exponents", R"({"count":-0,"ratio":1.5e3})",
       R"({"name":"","count":0,"ratio":1500,"at":"0001-01-01T00:00:00Z","always":null,"plain":{"number":0},"tags":[],"nodes":null,"rendered":null})"},
      {"underflow reads as zero", R"({"ratio":1e-400})", kDefault},
  };
  // Each case reads into a fresh Everything, so no case sees values left behind by an earlier one.
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    Everything e;
    auto st = wire::FromJSON(c.input, e);
    // ASSERT returns from the whole test. A read that fails therefore stops the cases after it,
    // and it is reported under this case's trace.
    ASSERT_TRUE(st) << st.error().message();
    EXPECT_EQ(Canonical(e), c.want);
  }
}

// Raw keeps the bytes from the value's first byte to its last. Blanks and the escape inside it
// stay as written, but the blank after the colon and before the comma are dropped. A second read
// into the same record replaces the text, and a string keeps its quotes.
TEST(JsonReader, RawKeepsExactBytes) {
  Everything e;
  ASSERT_TRUE(wire::FromJSON(R"({"raw": [ 1 , {"a" : "<\u0041"} ] , "name":"n"})", e));
  EXPECT_EQ(e.Raw.text, R"([ 1 , {"a" : "<\u0041"} ])");
  ASSERT_TRUE(wire::FromJSON(R"({"raw":"x"})", e));
  EXPECT_EQ(e.Raw.text, R"("x")");
}

// Every literal is decoded twice, by FromJSON into a std::string and by ParseValue followed by
// asString, and both must give the same bytes. Bad input becomes a three-byte replacement
// sequence. A truncated or encoded-surrogate sequence gives one replacement per byte: three bytes
// give three. A lone high surrogate followed by a valid pair gives one replacement and then the
// pair's four bytes.
TEST(JsonReader, DecodesStrings) {
  struct Case {
    const char* literal;
    std::string want;
  };
  const Case cases[] = {
      {R"("plain")", "plain"},
      {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {R"("\u00e9\u20AC")", "\xc3\xa9\xe2\x82\xac"},
      {R"("\ud83d\ude00")", "\xf0\x9f\x98\x80"},
      {R"("\ud800x")", "\xef\xbf\xbdx"},                        // lone high surrogate
      {R"("\udc00")", "\xef\xbf\xbd"},                          // lone low surrogate
      {R"("\ud800\u0041")", "\xef\xbf\xbd" "A"},                 // high then no low
      {R"("\ud800\ud800\udc00")", "\xef\xbf\xbd\xf0\x90\x80\x80"},
      {"\"a\xffz\"", "a\xef\xbf\xbdz"},                          // invalid byte
      {"\"\xe2\x82\"", "\xef\xbf\xbd\xef\xbf\xbd"},               // truncated sequence: one per byte
      {"\"\xed\xa0\x80\"", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // UTF-8 encoded surrogate
      {"\"\xc0\xaf\"", "\xef\xbf\xbd\xef\xbf\xbd"},               // overlong
      {"\"\xf0\x9f\x98\x80 ok\"", "\xf0\x9f\x98\x80 ok"},
      {"\"\x7f\"", "\x7f"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.literal);
    std::string s;
    auto st = wire::FromJSON(c.literal, s);
    ASSERT_TRUE(st) << st.error().message();
    EXPECT_EQ(s, c.want);
    auto v = wire::ParseValue(c.literal);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->asString(), c.want);
  }
}

// The scans look at 16 and 8 bytes at a time: a special byte must be found
// at every offset of a block.
TEST(JsonReader, SpecialBytesAtEveryOffset) {
  // A byte or escape to place inside a string literal. want holds the decoded form; when it is
  // empty, the literal must not read.
  struct Special {
    std::string in;    // inside the string literal
    std::string want;  // decoded; empty: a syntax error
  };
  const Special specials[] = {
      {"\\n", "\n"}, {"\\u00e9", "\xc3\xa9"}, {"\xc3\xa9", "\xc3\xa9"}, {"\xff", "\xef\xbf\xbd"},
      {"\x7f", "\x7f"}, {"\x1f", ""},        {"\\", ""},
  };
  // Padding of 0 to 39 bytes moves the special past every offset of two 16-byte blocks and several
  // 8-byte ones. The tail of before % 19 bytes moves the closing quote separately; for example,
  // before = 20 gives a 20-byte pad and a 1-byte tail.
  for (const Special& sp : specials) {
    for (size_t before = 0; before < 40; ++before) {
      const std::string pad(before, 'a'), tail(before % 19, 'x');
      const std::string literal = "\"" + pad + sp.in + tail + "\"";
      SCOPED_TRACE(literal);
      std::string got;
      auto st = wire::FromJSON(literal, got);
      // A raw 0x1f is an unescaped control byte. A lone backslash either escapes an 'x' of the
      // tail, which is not an escape code, or escapes the closing quote when the tail is empty
      // (before = 0, 19 or 38), which leaves the string open. Both cases fail.
      if (sp.want.empty()) {
        EXPECT_FALSE(st);
        continue;
      }
      ASSERT_TRUE(st) << st.error().message();
      EXPECT_EQ(got, pad + sp.want + tail);
      // The string ends at its quote wherever that falls.
      EXPECT_EQ(*wire::ToJSON(std::string(pad)), "\"" + pad + "\"");
    }
  }
}

// ok32 and ok64 say whether the literal reads into an int32_t and into an int64_t. Each is exactly
// one step past its bound: 2147483648 fails for int32, and 9223372036854775808 fails for int64. A
// fraction or exponent fails even when the value is whole, as in "1.0" or "1e2". Strings and bools
// fail too.
TEST(JsonReader, IntegerFieldsTakeOnlyIntegersInRange) {
  struct Case {
    const char* literal;
    bool ok32, ok64;
  };
  const Case cases[] = {
      {"0", true, true},
      {"-0", true, true},
      {"2147483647", true, true},
      {"-2147483648", true, true},
      {"2147483648", false, true},
      {"-2147483649", false, true},
      {"9223372036854775807", false, true},
      {"-9223372036854775808", false, true},
      {"9223372036854775808", false, false},
      {"-9223372036854775809", false, false},
      {"18446744073709551616", false, false},
      {"1.0", false, false},
      {"1e2", false, false},
      {"1E0", false, false},
      {"\"1\"", false, false},
      {"true", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.literal);
    int32_t i32 = 0;
    int64_t i64 = 0;
    EXPECT_EQ(bool(wire::FromJSON(c.literal, i32)), c.ok32);
    EXPECT_EQ(bool(wire::FromJSON(c.literal, i64)), c.ok64);
  }
  // INT64_MIN reads exactly, although its magnitude is one more than INT64_MAX.
  int64_t v = 0;
  ASSERT_TRUE(wire::FromJSON("-9223372036854775808", v));
  EXPECT_EQ(v, INT64_MIN);
}

// Numbers past the double range fail, even with an exponent too long for any integer. Numbers
// below the smallest subnormal read as 0.
TEST(JsonReader, Doubles) {
  struct Case {
    const char* literal;
    bool ok;
    double want;
  };
  const Case cases[] = {
      {"0.1", true, 0.1},
      {"-1.5E+3", true, -1500},
      {"12345678901234567890", true, 12345678901234567890.0},
      {"1.7976931348623157e308", true, 1.7976931348623157e308},
      {"5e-324", true, 5e-324},
      {"1e-400", true, 0},
      {"1e400", false, 0},
      {"-1e400", false, 0},
      {"1e999999999999999999999", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.literal);
    // Starting at -1 makes a value the reader never wrote show up in the check.
    double d = -1;
    auto st = wire::FromJSON(c.literal, d);
    EXPECT_EQ(bool(st), c.ok);
    if (c.ok) {
      EXPECT_EQ(d, c.want);
    }
  }
}

// One failure case: a label, the input, the strictness to read with, and the exact expected
// message.
struct ErrorCase {
  const char* name;
  const char* input;
  Strictness strictness;
  const char* want;
};

// A message names the type the value is read into and the path of keys to it. A nested field is
// named by its record and the dotted path from the top, as in "Port.plain.number". A list or map
// element is named by the field with the element's type, as in "Everything.tags of type string". A
// bad number inside a generic value reports float64. Strict mode names the unknown key in escaped
// form. In the last case the syntax error is reported, even though the type error comes earlier in
// the text.
TEST(JsonReader, FailsWithClearErrors) {
  const Strictness L = Strictness::Lenient, S = Strictness::Strict;
  const ErrorCase cases[] = {
      {"string into int", R"({"count":"3"})", L, "json: cannot unmarshal string into field Everything.count of type int32"},
      {"fraction into int", R"({"count":1.0})", L, "json: cannot unmarshal number into field Everything.count of type int32"},
      {"exponent into int", R"({"count":1e2})", L, "json: cannot unmarshal number into field Everything.count of type int32"},
      {"out of int32 range", R"({"count":2147483648})", L, "json: cannot unmarshal number into field Everything.count of type int32"},
      {"out of int64 range", R"({"big":9223372036854775808})", L, "json: cannot unmarshal number into field Everything.big of type int64"},
      {"into optional int", R"({"limit":"x"})", L, "json: cannot unmarshal string into field Everything.limit of type int32"},
      {"nested record", R"({"plain":{"number":true}})", L, "json: cannot unmarshal bool into field Port.plain.number of type int32"},
      {"in a list of records", R"({"nodes":[{"number":1},{"number":"x"}]})", L,
       "json: cannot unmarshal string into field Port.nodes.number of type int32"},
      {"string for a list", R"({"tags":"a"})", L, "json: cannot unmarshal string into field Everything.tags of type []string"},
      {"list element", R"({"tags":["a",1]})", L, "json: cannot unmarshal number into field Everything.tags of type string"},
      {"map element", R"({"labels":{"a":1}})", L, "json: cannot unmarshal number into field Everything.labels of type string"},
      {"array for a map", R"({"labels":[]})", L, "json: cannot unmarshal array into field Everything.labels of type map[string]string"},
      {"string for a record", R"({"inner":"x"})", L, "json: cannot unmarshal string into field Everything.inner of type Port"},
      {"object for a string", R"({"name":{}})", L, "json: cannot unmarshal object into field Everything.name of type string"},
      {"string for a bool", R"({"flag":"true"})", L, "json: cannot unmarshal string into field Everything.flag of type bool"},
      {"double out of range", R"({"ratio":1e400})", L, "json: cannot unmarshal number into field Everything.ratio of type float64"},
      {"generic number out of range", R"({"meta":{"a":[1e400]}})", L,
       "json: cannot unmarshal number into field Everything.meta of type float64"},
      {"number for a time", R"({"at":5})", L, "json: cannot unmarshal number into field Everything.at of type time.Time"},
      {"array for the record", "[]", L, "json: cannot unmarshal array into value of type Everything"},
      {"strict top level", R"({"name":"a","x":1})", S, R"(json: unknown field "x")"},
      {"strict nested", R"({"plain":{"number":1,"Y":2}})", S, R"(json: unknown field "Y")"},
      {"strict in a list", R"({"nodes":[{"number":1},{"q\n":1}]})", S, R"(json: unknown field "q\n")"},
      {"syntax wins over type", R"({"count":"x",})", L, "invalid character '}' looking for beginning of object key string"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    Everything e;
    auto st = wire::FromJSON(c.input, e, c.strictness);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), c.want);
  }
}

// "plain" reads without error first, so each failure comes from "when". The message prefix names
// the field, and the error carries the time parser's failure as its cause.
TEST(JsonReader, BadTimeNamesTheField) {
  // Offsets past 23:59 do not read: they could not be written back.
  for (const char* when : {"yesterday", "2026-03-01T10:00:00-24:60", "2026-03-01T10:00:00+24:00",
                           "2026-03-01T10:00:00+00:60"}) {
    SCOPED_TRACE(when);
    Everything e;
    auto st = wire::FromJSON(std::string(R"({"plain":{},"when":")") + when + "\"}", e);
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().message().starts_with("json: invalid time for field Everything.when: ")) << st.error().message();
    ASSERT_NE(st.error().cause(), nullptr);
  }
}

// Strict mode refuses only record keys with no matching field. The keys of a map, a generic value
// and a raw value all read, and "NAME" still folds onto "name".
TEST(JsonReader, StrictReadingAcceptsAnyKeysOfMapsAndGenericValues) {
  Everything e;
  auto st = wire::FromJSON(R"({"labels":{"whatever":"x"},"meta":{"y":{"z":1}},"raw":{"q":1},"NAME":"n"})", e,
                           Strictness::Strict);
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(e.Name, "n");
  EXPECT_EQ(e.Labels.at("whatever"), "x");
}

// The three bodies fail in different ways, each after some members have already been read: a type
// error after name and tags, an object left open, and a bad time after nodes. In each case every
// member checked below keeps its earlier value, and Nodes stays unset.
TEST(JsonReader, CallerValueUntouchedOnFailure) {
  Everything e;
  e.Name = "keep";
  e.Tags = {"t"};
  e.Labels = {{"k", "v"}};
  const char* bodies[] = {
      R"({"name":"new","tags":["a"],"count":"x"})",
      R"({"name":"new","tags":["a"],"count":1)",
      R"({"name":"new","nodes":[{"number":1}],"at":"never"})",
  };
  for (const char* body : bodies) {
    SCOPED_TRACE(body);
    ASSERT_FALSE(wire::FromJSON(body, e));
    EXPECT_EQ(e.Name, "keep");
    EXPECT_EQ(e.Tags, std::vector<std::string>{"t"});
    EXPECT_EQ(e.Labels.size(), 1u);
    EXPECT_FALSE(e.Nodes.has_value());
  }
  // A document that is only null reads and leaves the record as it was.
  for (const char* body : {"null", " \n null \t"}) {
    SCOPED_TRACE(body);
    ASSERT_TRUE(wire::FromJSON(body, e));
    EXPECT_EQ(e.Name, "keep");
    EXPECT_EQ(e.Tags, std::vector<std::string>{"t"});
    EXPECT_EQ(e.Labels.size(), 1u);
  }
  // Into a list, a map or an optional value it empties them, as a null member does.
  std::vector<std::string> list{"a"};
  std::map<std::string, std::string> map{{"k", "v"}};
  std::optional<std::string> maybe = "x";
  // Unlike a record, these three are reset by a top-level null.
  ASSERT_TRUE(wire::FromJSON("null", list));
  ASSERT_TRUE(wire::FromJSON("null", map));
  ASSERT_TRUE(wire::FromJSON("null", maybe));
  EXPECT_TRUE(list.empty());
  EXPECT_TRUE(map.empty());
  EXPECT_FALSE(maybe.has_value());
  // A body that reads replaces the whole value.
  ASSERT_TRUE(wire::FromJSON(R"({"count":1})", e));
  EXPECT_EQ(e.Name, "");
  EXPECT_EQ(e.Count, 1);
  EXPECT_TRUE(e.Tags.empty());
}

// Cased has fields whose names differ only in case. An exact key match wins; otherwise the key is
// folded and goes to the first field that folds alike, as "VALUE" goes to Lower. With both "Value"
// and "value" present, each goes to its exact field. Only the two non-ASCII characters noted below
// fold. Keys that are a prefix or an extension of a field name match nothing, and the read still
// succeeds.
TEST(JsonReader, ExactKeyPreferredThenFolded) {
  struct Case {
    const char* input;
    Cased want;
  };
  const Case cases[] = {
      {R"({"value":"a"})", {"a", "", "", ""}},
      {R"({"Value":"b"})", {"", "b", "", ""}},
      {R"({"VALUE":"c"})", {"c", "", "", ""}},          // the first field that folds alike
      {R"({"Value":"b","value":"a"})", {"a", "b", "", ""}},
      {R"({"v\u0061lue":"e"})", {"e", "", "", ""}},      // escaped key, exact after decoding
      {R"({"KIND":"k"})", {"", "", "k", ""}},
      {R"({"\u212aind":"k"})", {"", "", "k", ""}},      // KELVIN SIGN folds onto k
      {"{\"\xe2\x84\xaaIND\":\"k\"}", {"", "", "k", ""}},
      {R"({"\u017fize":"s"})", {"", "", "", "s"}},       // LONG S folds onto s
      {R"({"K\u0130ND":"x"})", {"", "", "", ""}},       // no other non-ASCII folding
      {R"({"valu":"x","values":"y"})", {"", "", "", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    Cased got;
    auto st = wire::FromJSON(c.input, got);
    ASSERT_TRUE(st) << st.error().message();
    EXPECT_EQ(got.Lower, c.want.Lower);
    EXPECT_EQ(got.Upper, c.want.Upper);
    EXPECT_EQ(got.Kind, c.want.Kind);
    EXPECT_EQ(got.Size, c.want.Size);
  }
}

// The outcome for Gate depends on the final value of kind: "tcp" then "http" reads, and "http"
// then "tcp" fails with the record's own message. An empty or null kind reads. Gate refuses "path"
// as unknown even in Lenient mode, but it accepts "secret". A number for kind still gives the
// usual type error.
TEST(JsonReader, RecordHooks) {
  struct Case {
    const char* input;
    const char* wantError;  // nullptr: reads
  };
  const Case cases[] = {
      {R"({"gate":{"port":1,"secret":"s"}})", nullptr},
      {R"({"gate":{"port":1,"kind":"http"}})", nullptr},
      {R"({"gate":{"KIND":"http"}})", nullptr},
      {R"({"gate":{"kind":""}})", nullptr},
      {R"({"gate":{"kind":null}})", nullptr},
      {R"({"gate":{"kind":"tcp","kind":"http"}})", nullptr},
      {R"({"other":1,"gate":{}})", nullptr},
      {R"({"gate":{"kind":"tcp"}})", "gate kind tcp refused"},
      {R"({"gate":{"kind":"http","kind":"tcp"}})", "gate kind tcp refused"},
      {R"({"gate":{"kind":1}})", "json: cannot unmarshal number into field Gate.gate.kind of type string"},
      {R"({"gate":{"port":1,"path":"/"}})", R"(json: unknown field "path")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    Holder h;
    auto st = wire::FromJSON(c.input, h);
    // A null wantError means this input must read.
    if (c.wantError == nullptr) {
      EXPECT_TRUE(st) << st.error().message();
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().message(), c.wantError);
    }
  }
  // In the written form the gate shows port and secret but no kind, although kind was read.
  Holder h;
  ASSERT_TRUE(wire::FromJSON(R"({"gate":{"port":8,"kind":"http"}})", h));
  EXPECT_EQ(*wire::ToJSON(h), R"({"name":"","gate":{"port":8,"secret":""}})");
}

// At the top level, the message has no field path ("into value of type bool"). A null element of a
// list reads as a default Port. The map compares equal whatever the key order of the input.
TEST(JsonReader, TopLevelValuesOfEveryKind) {
  std::vector<Port> ports;
  ASSERT_TRUE(wire::FromJSON(R"([{"number":1},null,{"number":3,"path":"/p"}])", ports));
  ASSERT_EQ(ports.size(), 3u);
  EXPECT_EQ(ports[1], Port{});
  EXPECT_EQ(ports[2], (Port{3, "/p"}));

  std::map<std::string, int64_t> counts;
  ASSERT_TRUE(wire::FromJSON(R"({"b":2,"a":1})", counts));
  EXPECT_EQ(counts, (std::map<std::string, int64_t>{{"a", 1}, {"b", 2}}));

  std::optional<Port> maybe = Port{1, ""};
  ASSERT_TRUE(wire::FromJSON("null", maybe));
  EXPECT_FALSE(maybe.has_value());

  bool b = false;
  ASSERT_TRUE(wire::FromJSON(" true ", b));
  EXPECT_TRUE(b);
  auto st = wire::FromJSON("[1]", b);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "json: cannot unmarshal array into value of type bool");
}

TEST(JsonReader, SyntaxErrors) {
  struct Case {
    std::string input;
    const char* want;
  };
  const Case cases[] = {
      {"", "unexpected end of JSON input"},
      {"  \n", "unexpected end of JSON input"},
      {"{", "unexpected end of JSON input"},
      {R"({"a")", "unexpected end of JSON input"},
      {R"({"a":)", "unexpected end of JSON input"},
      {R"({"a":1)", "unexpected end of JSON input"},
      {R"("abc)", "unexpected end of JSON input"},
      {"[1,", "unexpected end of JSON input"},
      {"tru", "unexpected end of JSON input"},
      {"-", "unexpected end of JSON input"},
      {"1.", "unexpected end of JSON input"},
      {"1e+", "unexpected end of JSON input"},
      {R"("\u12)", "unexpected end of JSON input"},
      {R"({"a":1,})", "invalid character '}' looking for beginning of object key string"},
      {"{,}", "invalid character ',' looking for beginning of object key string"},
      {"{1:2}", "invalid character '1' looking for beginning of object key string"},
      {R"({"a" 1})", "invalid character '1' after object key"},
      {R"({"a":1 "b":2})", "invalid character '\"' after object key:value pair"},
      {"[1 2]", "invalid character '2' after array element"},
      {"[1,]", "invalid character ']' looking for beginning of value"},
      {"{} x", "invalid character 'x' after top-level value"},
      {R"({"a":1}})", "invalid character '}' after top-level value"},
      {"01", "invalid character '1' after top-level value"},
      {"trux", "invalid character 'x' in literal true (expecting 'e')"},
      {"nil", "invalid character 'i' in literal null (expecting 'u')"},
      {"-a", "invalid character 'a' in numeric literal"},
      {"1.a", "invalid character 'a' after decimal point in numeric literal"},
      {"1ex", "invalid character 'x' in exponent of numeric literal"},
      {"+1", "invalid character '+' looking for beginning of value"},
      {".5", "invalid character '.' looking for beginning of value"},
      {"NaN", "invalid character 'N' looking for beginning of value"},
      {"'a'", "invalid character '\\'' looking for beginning of value"},
      {R"("\x")", "invalid character 'x' in string escape code"},
      {R"("\u12g4")", "invalid character 'g' in \\u hexadecimal character escape"},
      {"\"a\tb\"", "invalid character '\\t' in string literal"},
      {std::string("\"a\0b\"", 5), "invalid character '\\x00' in string literal"},
      {"\xef\xbb\xbf{}", "invalid character '\xc3\xaf' looking for beginning of value"},  // a byte order mark
      {"\x85", "invalid character '\\u0085' looking for beginning of value"},
      {"[\"a\"\xff]", "invalid character '\xc3\xbf' after array element"},
      {"\xa0", "invalid character '\\u00a0' looking for beginning of value"},
      {"\xad", "invalid character '\\u00ad' looking for beginning of value"},
      {"\xa1", "invalid character '\xc2\xa1' looking for beginning of value"},
      {"\x7f", "invalid character '\\x7f' looking for beginning of value"},
      {"\\", "invalid character '\\\\' looking for beginning of value"},
  };
  // ParseValue and a typed read must both fail with the same text, so one syntax check serves both
  // paths.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    auto v = wire::ParseValue(c.input);
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().message(), c.want);
    Everything e;
    auto st = wire::FromJSON(c.input, e);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), c.want);
  }
}

// ---- hostile input ----------------------------------------------------------

TEST(JsonReader, DeepNestingFailsCleanly) {
  // 100000 levels, as bare arrays and as trees where each level nests an object and an array. The
  // depth error must come from ParseValue, from a typed read into Tree, and from a generic value
  // inside a record.
  const std::string arrays = std::string(100000, '[') + std::string(100000, ']');
  std::string trees;
  for (int i = 0; i < 100000; ++i) trees += R"({"kids":[)";
  for (int i = 0; i < 100000; ++i) trees += "]}";
  for (const std::string* text : std::vector<const std::string*>{&arrays, &trees}) {
    auto v = wire::ParseValue(*text);
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().message(), "exceeded max depth");
    Tree t;
    auto st = wire::FromJSON(*text, t);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), "exceeded max depth");
    Everything e;
    EXPECT_FALSE(wire::FromJSON("{\"meta\":" + *text + "}", e));
  }
  // Unclosed nesting ends the same way, before the input does.
  EXPECT_EQ(wire::ParseValue(std::string(100000, '[')).error().message(), "exceeded max depth");
}

// The limit is 512 levels: 512 nested arrays read, and 513 fail. Each tree level adds an object
// and an array, so 256 tree levels also reach exactly 512 and still read.
TEST(JsonReader, NestingUpToTheLimitReads) {
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(wire::ParseValue(nested(512)));
  EXPECT_FALSE(wire::ParseValue(nested(513)));
  std::string trees;
  for (int i = 0; i < 256; ++i) trees += R"({"name":"n","kids":[)";
  for (int i = 0; i < 256; ++i) trees += "]}";
  Tree t;
  ASSERT_TRUE(wire::FromJSON(trees, t));
  // Only the outermost Kids list is checked: it holds the one nested tree.
  EXPECT_EQ(t.Kids.size(), 1u);
}

// The number is a 1 followed by 100000 zeros, far past both int32 and double. The int32 and
// float64 fields fail, and so does ParseValue.
TEST(JsonReader, HugeNumbers) {
  const std::string digits = "1" + std::string(100000, '0');
  Everything e;
  EXPECT_EQ(wire::FromJSON("{\"count\":" + digits + "}", e).error().message(),
            "json: cannot unmarshal number into field Everything.count of type int32");
  EXPECT_EQ(wire::FromJSON("{\"ratio\":" + digits + "}", e).error().message(),
            "json: cannot unmarshal number into field Everything.ratio of type float64");
  EXPECT_FALSE(wire::ParseValue(digits));
  // A long fraction that is a small number is fine.
  ASSERT_TRUE(wire::FromJSON("{\"ratio\":0." + std::string(100000, '0') + "1}", e));
  EXPECT_EQ(e.Ratio, 0);
  ASSERT_TRUE(wire::FromJSON("{\"ratio\":1." + std::string(100000, '9') + "}", e));
  EXPECT_EQ(e.Ratio, 2);
  // Kept as text where no field asks for a number.
  ASSERT_TRUE(wire::FromJSON("{\"raw\":" + digits + ",\"unknown\":" + digits + "}", e));
  EXPECT_EQ(e.Raw.text, digits);
}

// The full document must read first; otherwise the prefix failures below would prove nothing. n
// stops one byte short of the end, so every strict prefix, down to the empty one, must fail as
// truncated.
TEST(JsonReader, EveryPrefixOfADocumentFails) {
  const std::string doc =
      R"({"name":"a\u00e9\"","count":-12,"ratio":1.5e-3,"flag":true,"at":"2026-01-02T03:04:05Z",)"
      R"("inner":{"number":1,"path":"/x"},"tags":["a","b"],"nodes":[{"number":2},null],)"
      R"("labels":{"k":"v"},"meta":{"a":[1,false,null,{"b":"c"}]},"raw":[1,{"x":[]}],"limit":null})";
  Everything full;
  ASSERT_TRUE(wire::FromJSON(doc, full));
  for (size_t n = 0; n < doc.size(); ++n) {
    Everything e;
    auto st = wire::FromJSON(std::string_view(doc).substr(0, n), e);
    EXPECT_FALSE(st) << n;
    // The message is checked only on failure, so a prefix that reads wrongly produces one clear
    // failure instead of a dereference of a success.
    if (!st) {
      EXPECT_EQ(st.error().message(), "unexpected end of JSON input") << n;
    }
    EXPECT_FALSE(wire::ParseValue(std::string_view(doc).substr(0, n))) << n;
  }
}

// Each byte is overwritten with each of 16 characters, and then deleted. Results are ignored: the
// test fails only if a reading crashes, or if not one mutation reads under Strict mode.
TEST(JsonReader, MangledDocumentsNeverCrash) {
  const std::string doc =
      R"({"name":"a","count":1,"inner":{"number":1},"tags":["a"],"nodes":[{"number":2}],"meta":{"a":[1,{"b":"\ud83d\ude00"}]}})";
  const char replacements[] = {'{', '}', '[', ']', '"', '\\', ':', ',', '0', '-', 'e', '.', 'n', '\xff', '\x01', ' '};
  size_t read = 0;
  for (size_t i = 0; i < doc.size(); ++i) {
    for (char r : replacements) {
      std::string mangled = doc;
      mangled[i] = r;
      Everything e;
      if (wire::FromJSON(mangled, e, Strictness::Strict)) ++read;
      (void)wire::ParseValue(mangled);
      mangled.erase(i, 1);
      (void)wire::FromJSON(mangled, e);
    }
  }
  EXPECT_GT(read, 0u);  // some mutations stay valid (digits, spaces)
}

// A multi-byte sequence where a value or separator belongs is rejected. It is not skipped as if it
// were a blank.
TEST(JsonReader, BadUTF8OutsideStringsIsASyntaxError) {
  EXPECT_FALSE(wire::ParseValue("[1,\xc3\xa9]"));
  EXPECT_FALSE(wire::ParseValue("{\"a\":1\xe2\x80\xa8}"));
}

// The thread's kept token storage may be dropped between readings, before
// the first and twice in a row; the next reading allocates its own.
TEST(JsonReader, ReadsAgainAfterTheKeptTokensAreReleased) {
  // 20000 elements make a reading much larger than the small one, so the two sizes alternate token
  // needs.
  std::string big = "[";
  for (int i = 0; i < 20000; ++i) big += (i ? ",{\"number\":" : "{\"number\":") + std::to_string(i) + "}";
  big += "]";
  // The order covers a release before any reading, two releases in a row, and big and small
  // readings directly after a release and after each other.
  const char* steps[] = {"release", "big", "small", "release", "release", "small", "big", "release", "big"};
  for (const char* step : steps) {
    const std::string_view s = step;
    if (s == "release") {
      wire::ReleaseReadingMemory();
      continue;
    }
    std::vector<Port> ports;
    // Both branches produce a string_view: big is viewed in place, and the small literal converts
    // to a view.
    ASSERT_TRUE(wire::FromJSON(s == "big" ? std::string_view(big) : R"([{"number":7,"path":"/x"}])", ports).has_value()) << s;
    if (s == "big") {
      ASSERT_EQ(ports.size(), 20000u);
      // The last element checks that no part of the big array was lost, with its number 19999
      // matching the loop's last index.
      EXPECT_EQ(ports.back().Number, 19999);
    } else {
      EXPECT_EQ(ports, (std::vector<Port>{{7, "/x"}}));
    }
  }
}

}  // namespace
}  // namespace jsontest
