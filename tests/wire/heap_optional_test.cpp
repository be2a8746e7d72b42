#include "wire/heap_optional.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "tests/wire/json_test_records.h"
#include "wire/json.h"
#include "wire/yaml.h"

namespace jsontest {
namespace {

using wire::HeapOptional;

TEST(HeapOptional, CopiesAreDeepAndMovesLeaveTheSourceAbsent) {
  HeapOptional<Port> a = Port{8000, "/v1"};
  HeapOptional<Port> b = a;
  b->Number = 9000;
  EXPECT_EQ(a->Number, 8000);
  EXPECT_EQ(b->Number, 9000);

  HeapOptional<Port> c;
  c = a;  // copy assignment into an absent one
  EXPECT_EQ(c, a);
  EXPECT_NE(&*c, &*a);
  c = HeapOptional<Port>();  // and back to absent
  EXPECT_FALSE(c.has_value());

  const Port* held = &*a;
  HeapOptional<Port> d = std::move(a);
  EXPECT_EQ(&*d, held);  // the value itself moved, not a copy of it
  EXPECT_FALSE(a.has_value());  // NOLINT(bugprone-use-after-move): documented state
  a = std::move(d);
  EXPECT_EQ(&*a, held);
  EXPECT_FALSE(d.has_value());  // NOLINT(bugprone-use-after-move)

  const HeapOptional<Port> absent;
  HeapOptional<Port> e = absent;
  EXPECT_FALSE(e.has_value());
}

TEST(HeapOptional, AssignsAndComparesLikeStdOptional) {
  HeapOptional<Port> h;
  EXPECT_FALSE(h);
  EXPECT_EQ(h, std::nullopt);
  EXPECT_EQ(h, HeapOptional<Port>());
  EXPECT_EQ(h, std::optional<Port>());
  EXPECT_EQ(h.value_or(Port{1, "x"}), (Port{1, "x"}));

  h = Port{80, ""};
  ASSERT_TRUE(h);
  EXPECT_EQ(h, (Port{80, ""}));
  EXPECT_NE(h, (Port{81, ""}));
  EXPECT_NE(h, std::nullopt);
  EXPECT_NE(h, HeapOptional<Port>());
  EXPECT_EQ(h.value_or(Port{1, "x"}), (Port{80, ""}));

  h = {443, "/tls"};  // braced, as an optional field is filled
  EXPECT_EQ(h->Path, "/tls");

  h = std::optional<Port>(Port{5, "/o"});
  EXPECT_EQ(h, std::optional<Port>(Port{5, "/o"}));
  h = std::optional<Port>();
  EXPECT_FALSE(h.has_value());

  h.emplace().Number = 7;
  EXPECT_EQ(h, (Port{7, ""}));
  h.reset();
  EXPECT_EQ(h, std::nullopt);
  h = Port{3, ""};
  h = std::nullopt;
  EXPECT_FALSE(h.has_value());

  // A copy as a std::optional for code that keeps one.
  h = Port{9, "/m"};
  const std::optional<Port> kept = h;
  EXPECT_EQ(kept, std::optional<Port>(Port{9, "/m"}));
  h = HeapOptional<Port>(std::optional<Port>());
  EXPECT_FALSE(h.has_value());

  HeapOptional<std::string> text;
  EXPECT_EQ(text.value_or("none"), "none");
  text = "set";
  EXPECT_EQ(*text, "set");
  EXPECT_EQ(text->size(), 3u);
}

// Both codecs treat it as they treat std::optional: absent, null and present
// (even present and empty).
TEST(HeapOptional, WireRoundTrip) {
  struct Case {
    std::string name;
    std::string in;      // JSON read
    Boxed want;          // what it reads into
    std::string out;     // JSON written back
  };
  const Case cases[] = {
      {"absent", R"({})", {}, R"({"always":null})"},
      {"null", R"({"always":null,"inner":null})", {}, R"({"always":null})"},
      {"present",
       R"({"always":{"number":1,"path":"/a"},"inner":{"number":2}})",
       {Port{1, "/a"}, Port{2, ""}},
       R"({"always":{"number":1,"path":"/a"},"inner":{"number":2}})"},
      {"present and empty", R"({"always":{},"inner":{}})", {Port{}, Port{}},
       R"({"always":{"number":0},"inner":{"number":0}})"},
  };
  for (const Case& c : cases) {
    Boxed read{Port{99, "/stale"}, Port{99, "/stale"}};  // a reading replaces what was there
    ASSERT_TRUE(wire::FromJSON(c.in, read, wire::Strictness::Strict)) << c.name;
    EXPECT_EQ(read, c.want) << c.name;
    EXPECT_EQ(*wire::ToJSON(read), c.out) << c.name;

    const std::string yaml = *wire::ToYAML(c.want);
    Boxed back;
    ASSERT_TRUE(wire::FromYAML(yaml, back)) << c.name << ":\n" << yaml;
    EXPECT_EQ(back, c.want) << c.name << ":\n" << yaml;
  }

  // The boxed record keeps its own rules: strict reading refuses an unknown
  // key inside it, a wrong type fails the body and leaves the record as it was.
  Boxed strict;
  EXPECT_FALSE(wire::FromJSON(R"({"inner":{"number":1,"port":2}})", strict, wire::Strictness::Strict));
  EXPECT_TRUE(wire::FromJSON(R"({"inner":{"number":1,"port":2}})", strict));
  EXPECT_EQ(strict.Inner, (Port{1, ""}));
  EXPECT_FALSE(wire::FromJSON(R"({"inner":{"number":"x"}})", strict));
  EXPECT_EQ(strict.Inner, (Port{1, ""}));
}

}  // namespace
}  // namespace jsontest
