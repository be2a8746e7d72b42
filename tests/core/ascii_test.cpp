#include <gtest/gtest.h>

#include <string>

#include "core/ascii.h"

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

TEST(AsciiTest, LowerFirstTakesOnlyALeadingCapital) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"No such file or directory", "no such file or directory"},
      {"Error parsing element attribute", "error parsing element attribute"},
      {"already lower", "already lower"},
      {"A", "a"},
      {"", ""},
      // Only the first byte: an acronym inside stays as it is.
      {"Broken pipe: EPIPE", "broken pipe: EPIPE"},
      {"9 Lives", "9 Lives"},
      {"\xc3\x89tat", "\xc3\x89tat"},
  };
  for (const Case& c : cases) EXPECT_EQ(core::LowerFirstASCII(c.in), c.want) << c.in;
  EXPECT_EQ(core::ToUpperASCII("axis-\xc3\xa9[z]"), "AXIS-\xc3\xa9[Z]");
}

TEST(AsciiTest, HexDigitValueOfEitherCase) {
  struct Case {
    char c;
    int value;
    bool lowerHex;
  } cases[] = {
      {'0', 0, true}, {'9', 9, true}, {'a', 10, true}, {'f', 15, true}, {'A', 10, false}, {'F', 15, false},
      // The neighbours of each range are no digits.
      {'/', -1, false}, {':', -1, false}, {'`', -1, false}, {'g', -1, false}, {'@', -1, false},
      {'G', -1, false}, {'x', -1, false}, {' ', -1, false}, {'\0', -1, false},
      // A byte outside ASCII, whatever its low bits say.
      {'\xe1', -1, false}, {'\xc1', -1, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(core::HexDigitValue(c.c), c.value) << int(c.c);
    EXPECT_EQ(core::IsHexDigitASCII(c.c), c.value >= 0) << int(c.c);
    EXPECT_EQ(core::IsLowerHexDigitASCII(c.c), c.lowerHex) << int(c.c);
  }
}

}  // namespace
