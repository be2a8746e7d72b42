/*
 * Checks that wire::FlatMap keeps its entries sorted by key and acts like std::map for filling,
 * lookup and equality. It also checks that the JSON and YAML readers accept keys in any order and
 * that a failed read leaves the map as it was. Each case fills a fresh map, flattens it with
 * EntriesOf and compares it both with the wanted list and with a std::map built from that list.
 * ValueAt reads both kinds of map the same way through find and end.
 */
#include "wire/flat_map.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/wire/json_test_records.h"
#include "wire/json.h"
#include "wire/yaml.h"

namespace jsontest {
namespace {

// The value `m` holds for `key`, if any.
template <class M>
std::optional<typename M::mapped_type> ValueAt(const M& m, const typename M::key_type& key) {
  // The mapped value is copied into the optional, so nullopt means the key is missing; it does not
  // mean the value is empty.
  auto it = m.find(key);
  if (it == m.end()) return std::nullopt;
  return it->second;
}

using Labels = wire::FlatMap<std::string, std::string>;
using Entries = std::vector<std::pair<std::string, std::string>>;

// The vector holds the pairs in iteration order, so a single EXPECT_EQ checks both the contents
// and the order.
Entries EntriesOf(const Labels& m) { return Entries(m.begin(), m.end()); }

TEST(FlatMap, KeepsKeysInOrderLikeStdMap) {
  struct Case {
    const char* name;
    void (*fill)(Labels&);
    Entries want;
  };
  // Each fill chains its steps with the comma operator inside one lambda. In "byte order", "B"
  // comes before "a", "a" before "a-b", and the key that starts with a byte above 0x7f comes last,
  // so keys compare as unsigned bytes, as std::string does. The initializer list keeps the first
  // of two equal keys, while the readers below keep the last.
  const Case cases[] = {
      {"in order", [](Labels& m) { m["a"] = "1", m["b"] = "2", m["c"] = "3"; }, {{"a", "1"}, {"b", "2"}, {"c", "3"}}},
      {"reversed", [](Labels& m) { m["c"] = "3", m["b"] = "2", m["a"] = "1"; }, {{"a", "1"}, {"b", "2"}, {"c", "3"}}},
      {"into the middle", [](Labels& m) { m["a"] = "1", m["c"] = "3", m["b"] = "2"; }, {{"a", "1"}, {"b", "2"}, {"c", "3"}}},
      {"byte order", [](Labels& m) { m["b"] = "", m["B"] = "", m["\xc3\xa9"] = "", m["a-b"] = "", m["a"] = ""; },
       {{"B", ""}, {"a", ""}, {"a-b", ""}, {"b", ""}, {"\xc3\xa9", ""}}},
      {"operator[] finds", [](Labels& m) { m["k"] = "1", m["k"] += "2"; }, {{"k", "12"}}},
      {"emplace keeps the first", [](Labels& m) { m.emplace("k", "1"), m.emplace("k", "2"); }, {{"k", "1"}}},
      {"insert_or_assign replaces", [](Labels& m) { m.insert_or_assign("k", "1"), m.insert_or_assign("k", "2"); }, {{"k", "2"}}},
      {"erase", [](Labels& m) { m = {{"a", "1"}, {"b", "2"}, {"c", "3"}}, m.erase("b"), m.erase("x"); }, {{"a", "1"}, {"c", "3"}}},
      {"list keeps the first of equal keys", [](Labels& m) { m = {{"k", "1"}, {"a", "0"}, {"k", "2"}}; }, {{"a", "0"}, {"k", "1"}}},
      {"clear", [](Labels& m) { m = {{"a", "1"}}, m.clear(); }, {}},
  };
  // Each case gets a new empty map, so no entries carry over from one case to the next.
  for (const Case& c : cases) {
    Labels m;
    c.fill(m);
    EXPECT_EQ(EntriesOf(m), c.want) << c.name;
    // The same steps on a std::map give the same entries.
    std::map<std::string, std::string> ref(c.want.begin(), c.want.end());
    // The std::map built from want sorts it and drops repeated keys, so this also checks that each
    // wanted list is already in std::map order.
    EXPECT_EQ(Entries(ref.begin(), ref.end()), EntriesOf(m)) << c.name;
    // The size and the empty state must agree with what iteration showed.
    EXPECT_EQ(m.size(), c.want.size()) << c.name;
    EXPECT_EQ(m.empty(), c.want.empty()) << c.name;
  }
}

TEST(FlatMap, LooksUpAndCompares) {
  // The three keys are given unsorted. The probes below cover a prefix of a key, a key past the
  // last one and the empty key before the first, which are the edges of a sorted search.
  Labels m{{"team", "ml"}, {"env", "prod"}, {"cost-center", "cc-1"}};
  EXPECT_TRUE(m.contains("env"));
  EXPECT_EQ(m.count("env"), 1u);
  EXPECT_FALSE(m.contains("en"));
  EXPECT_FALSE(m.contains("zzz"));  // after the last key
  EXPECT_FALSE(m.contains(""));     // before the first
  EXPECT_EQ(m.find("missing"), m.end());
  EXPECT_EQ(ValueAt(m, "team"), "ml");
  auto it = m.find("env");
  ASSERT_NE(it, m.end());
  // The iterator from find can change the value in place; the key stays the same, so the order is
  // not disturbed.
  it->second = "dev";
  EXPECT_EQ(ValueAt(m, "env"), "dev");

  const Labels same{{"env", "dev"}, {"cost-center", "cc-1"}, {"team", "ml"}};
  // The two maps were built in different orders but compare equal, because both keep their entries
  // sorted.
  EXPECT_EQ(m, same);
  EXPECT_NE(m, (Labels{{"env", "dev"}}));
  // Same keys, but one value differs, so the maps are not equal.
  EXPECT_NE(m, (Labels{{"env", "prod"}, {"cost-center", "cc-1"}, {"team", "ml"}}));
  const std::map<std::string, std::string> ref{{"a", "1"}};
  // A map built from a std::map iterator range equals one built from the same list.
  EXPECT_EQ(Labels(ref.begin(), ref.end()), (Labels{{"a", "1"}}));
}

TEST(FlatMap, ReadersOrderAnyKeysAndKeepTheLastOfEqualOnes) {
  struct Case {
    std::string json;
    Entries want;
  };
  // This builds a 1000-member object with its keys in descending order. Adding 10000 gives every
  // key five digits, so string order matches numeric order: i=999 writes "k10999" first and i=0
  // writes "k10000" last.
  std::string reversed = "{";
  Entries reversedWant;
  for (int i = 999; i >= 0; --i) {
    const std::string key = "k" + std::to_string(10000 + i);
    // Only the first member, i=999, is written without a leading comma.
    reversed += (i == 999 ? "\"" : ",\"") + key + "\":\"" + std::to_string(i) + "\"";
    // Inserting at the front turns the descending loop into the ascending order the reader should
    // produce.
    reversedWant.insert(reversedWant.begin(), {key, std::to_string(i)});
  }
  reversed += "}";
  const Case cases[] = {
      {R"({"team":"ml","env":"prod","cost-center":"cc-1"})", {{"cost-center", "cc-1"}, {"env", "prod"}, {"team", "ml"}}},
      {R"({"a":"1","b":"2"})", {{"a", "1"}, {"b", "2"}}},
      {R"({"b":"1","a":"2","b":"3"})", {{"a", "2"}, {"b", "3"}}},  // the last value wins, as in Go
      {R"({"k":"1","k":"2","k":"3"})", {{"k", "3"}}},
      {R"({})", {}},
      {"null", {}},
      {reversed, reversedWant},
  };
  for (const Case& c : cases) {
    Labels m;
    // Only the first 40 characters go into the failure message, which keeps the 1000-key case
    // short.
    ASSERT_TRUE(wire::FromJSON(c.json, m).has_value()) << c.json.substr(0, 40);
    EXPECT_EQ(EntriesOf(m), c.want) << c.json.substr(0, 40);
  }

  // Written back in key order, as a std::map would be.
  Labels m;
  ASSERT_TRUE(wire::FromJSON(R"({"z":"1","a":"2"})", m).has_value());
  // ToJSON writes members in iteration order, which is sorted key order.
  EXPECT_EQ(*wire::ToJSON(m), R"({"a":"2","z":"1"})");
  std::map<std::string, std::string> ref{{"z", "1"}, {"a", "2"}};
  EXPECT_EQ(*wire::ToJSON(m), *wire::ToJSON(ref));

  // YAML, with records as values.
  wire::FlatMap<std::string, Port> ports;
  // "web" comes before "api" in the text, but begin() is "api" after sorting. The missing path of
  // web reads as an empty string.
  ASSERT_TRUE(wire::FromYAML("web:\n  number: 80\napi:\n  number: 8000\n  path: /v1\n", ports).has_value());
  ASSERT_EQ(ports.size(), 2u);
  EXPECT_EQ(ports.begin()->first, "api");
  EXPECT_EQ(ValueAt(ports, "api"), (Port{8000, "/v1"}));
  EXPECT_EQ(ValueAt(ports, "web"), (Port{80, ""}));
}

TEST(FlatMap, AFailedReadLeavesNoTarget) {
  wire::FlatMap<std::string, Port> ports{{"old", Port{1, ""}}};
  // In each text the member "b" is valid and "a" fails. After the failure the map still holds only
  // "old", so neither the partly read members are kept nor the existing entry cleared.
  const char* bad[] = {
      R"({"b":{"number":1},"a":{"number":"x"}})",
      R"({"b":{"number":1},"a":[1]})",
  };
  for (const char* json : bad) {
    EXPECT_FALSE(wire::FromJSON(json, ports).has_value()) << json;
    EXPECT_EQ(ports.size(), 1u) << json;
    EXPECT_EQ(ValueAt(ports, "old"), (Port{1, ""})) << json;
  }
  // The YAML reader keeps the same rule when a record value fails.
  EXPECT_FALSE(wire::FromYAML("b:\n  number: 1\na:\n  number: x\n", ports).has_value());
  EXPECT_EQ(ports.size(), 1u);
}

}  // namespace
}  // namespace jsontest
