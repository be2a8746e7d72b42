#include <gtest/gtest.h>

#include <string>

#include "core/ascii.h"
#include "core/scope_exit.h"

namespace {

TEST(AsciiTest, CaseIsASCIIsOnly) {
  struct Case {
    std::string a, b;
    bool equal;
  } cases[] = {
      {"Content-Type", "content-type", true},
      {"ETAG", "etag", true},
      {"", "", true},
      {"abc", "abcd", false},
      {"a-b", "a_b", false},
      // '@' and '`' sit beside the letters; they are no case of each other.
      {"@", "`", false},
      {"[", "{", false},
      // Bytes outside ASCII match only themselves: "É" (C3 89) and "é" (C3 A9).
      {"\xc3\x89", "\xc3\xa9", false},
      {"\xc3\x89", "\xc3\x89", true},
  };
  for (const Case& c : cases) EXPECT_EQ(core::EqualFoldASCII(c.a, c.b), c.equal) << c.a << " ~ " << c.b;
  EXPECT_EQ(core::ToLowerASCII("MiXeD-\xc3\x89@[Z]"), "mixed-\xc3\x89@[z]");
  EXPECT_EQ(core::ToUpperASCII('z'), 'Z');
  EXPECT_EQ(core::ToUpperASCII('{'), '{');
}

TEST(ScopeExitTest, RunsOnEveryWayOut) {
  int runs = 0;
  auto leaveEarly = [&](bool early) {
    core::ScopeExit count([&] { ++runs; });
    if (early) return 1;
    return 2;
  };
  EXPECT_EQ(leaveEarly(true), 1);
  EXPECT_EQ(leaveEarly(false), 2);
  EXPECT_EQ(runs, 2);
}

}  // namespace
