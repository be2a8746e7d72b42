/*
 * Tests history events whose diff is any JSON value held as raw text. The JSON round trips keep
 * the diff exactly, with the same key order, number spelling and escapes, losing only white space.
 * YAML writes the diff as a nested value, and reading it back gives JSON equal in value though not
 * in text. Default events and lists show which fields are always written.
 */
#include <string>

#include <gtest/gtest.h>

#include "apitypes/history.h"
#include "record_codec.h"

namespace {

using recordtest::ExpectJSONRoundTrip;
using recordtest::JSON;

TEST(HistoryRecordsJSONTest, DiffOfEveryShapeKeptExactly) {
  // Keys out of order, numbers in forms a reader of doubles would change,
  // escapes kept as they came.
  const std::string diffs[] = {
      R"({"spec":{"replicas":2,"flavor":"h100-1"},"b":1.50,"a":1e3,"big":12345678901234567890,"neg":-0.0})",
      R"([1,"two",{"z":0,"a":null},[],{}])",
      R"("replicas 1 -\u003e 2, \u00e9t\u00e9 \"quoted\"")",
      R"(42.000)",
      R"(true)",
  };
  for (const std::string& diff : diffs) {
    // Each diff is put into the same event at the diff key, so only the diff changes between runs.
    ExpectJSONRoundTrip<apitypes::HistoryEvent>(
        R"({"at":"2026-03-01T10:00:00.25+01:00","actorKind":"user","actorSubject":"ana@example.com",)"
        R"("actorIP":"203.0.113.9","userAgent":"halvon-ai/v0.58.0","verb":"update","kind":"ModelPlacement",)"
        R"("name":"qwen-7b","tenant":"acme","generation":7,"phase":"Ready","diff":)" +
        diff + R"(,"result":"ok","requestID":"req-1","message":"scaled"})");
  }
}

TEST(HistoryRecordsJSONTest, ListsAndAlwaysWrittenFields) {
  ExpectJSONRoundTrip<apitypes::HistoryList>(
      R"({"items":[{"at":"2026-03-02T09:00:00Z","actorKind":"cluster","verb":"status","kind":"ModelPlacement",)"
      R"("name":"qwen-7b","phase":"Displaced"},{"at":"2026-03-01T10:00:00Z","actorKind":"user","verb":"create",)"
      R"("kind":"ApiKey","name":"ci","diff":{"name":"ci"}}],"since":"2026-02-22T00:00:00Z"})");
  ExpectJSONRoundTrip<apitypes::HistoryList>(R"({"items":[],"since":"2026-02-22T00:00:00Z"})");
  // A default event writes the zero time and empty strings for the four always-written text
  // fields.
  EXPECT_EQ(JSON(apitypes::HistoryEvent{}),
            R"({"at":"0001-01-01T00:00:00Z","actorKind":"","verb":"","kind":"","name":""})");
  // A default list writes items as null and since as the zero time.
  EXPECT_EQ(JSON(apitypes::HistoryList{}), R"({"items":null,"since":"0001-01-01T00:00:00Z"})");
}

TEST(HistoryRecordsJSONTest, DiffLosesOnlyWhiteSpace) {
  apitypes::HistoryEvent event;
  // The raw string spans two lines; the newline is white space inside the JSON and is dropped on
  // writing.
  ASSERT_TRUE(wire::FromJSON(R"({"at":"2026-03-01T10:00:00Z","diff": { "b" : [ 1.50 , "x y" ],
      "a" : {} } })", event).has_value());
  // The diff keeps 1.50 as written and keeps b before a, while the surrounding fields get their
  // defaults.
  EXPECT_EQ(JSON(event),
            R"({"at":"2026-03-01T10:00:00Z","actorKind":"","verb":"","kind":"","name":"","diff":{"b":[1.50,"x y"],"a":{}}})");

  // <, > and & are escaped in a diff as everywhere else in the output.
  apitypes::HistoryEvent text;
  ASSERT_TRUE(wire::FromJSON(R"({"diff":"1 -> 2 <b> & c"})", text).has_value());
  EXPECT_EQ(JSON(text),
            R"({"at":"0001-01-01T00:00:00Z","actorKind":"","verb":"","kind":"","name":"","diff":"1 -\u003e 2 \u003cb\u003e \u0026 c"})");
}

TEST(HistoryRecordsYAMLTest, EventsWithoutDiffRoundTrip) {
  // None of these events has a diff.
  recordtest::ExpectRoundTrip<apitypes::HistoryList>(
      R"({"items":[{"at":"2026-03-02T09:00:00.5+01:00","actorKind":"cluster","verb":"status","kind":"ModelPlacement",)"
      R"("name":"qwen-7b","tenant":"acme","generation":3,"phase":"Displaced","result":"ok","requestID":"req-9"}],)"
      R"("since":"2026-02-22T00:00:00Z"})");
}

TEST(HistoryRecordsYAMLTest, DiffWrittenAsItsValue) {
  const apitypes::HistoryEvent event = recordtest::FromJSON<apitypes::HistoryEvent>(
      R"({"at":"2026-03-01T10:00:00Z","actorKind":"user","verb":"update","kind":"ModelPlacement","name":"q",)"
      R"("diff":{"spec":{"replicas":2},"note":"a: b"}})");
  const std::string yaml = recordtest::YAML(event);
  // The diff appears as a nested YAML block under its key, not as a quoted JSON string.
  EXPECT_NE(yaml.find("diff:\n"), std::string::npos) << yaml;
  EXPECT_NE(yaml.find("replicas: 2"), std::string::npos) << yaml;
  const apitypes::HistoryEvent back = recordtest::FromYAML<apitypes::HistoryEvent>(yaml);
  // The diff read back from YAML is compared as a parsed value, not as text.
  auto same = wire::ParseValue(back.Diff.text);
  ASSERT_TRUE(same.has_value()) << back.Diff.text;
  EXPECT_EQ(*same, wire::ParseValue(event.Diff.text).value());
}

}  // namespace
