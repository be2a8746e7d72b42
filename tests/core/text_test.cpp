#include "core/text.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

// Every white space character of Go's unicode.IsSpace, in UTF-8.
const std::vector<std::string> kSpaces = {
    " ",           "\t",          "\n",          "\v",          "\f",          "\r",          "\xC2\x85",
    "\xC2\xA0",    "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84",
    "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
    "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80",
};

// Characters and bytes next to those forms that are not white space.
const std::vector<std::string> kNotSpaces = {
    std::string(1, '\0'),
    "\x1C",          // a control character, no space
    "\xC2\xA1",      // U+00A1
    "\xE2\x80\x8B",  // U+200B, zero width space
    "\xE2\x80\xA0",  // U+2020
    "\xE1\xA0\x8E",  // U+180E, no space since Unicode 6.3
    "\xEF\xBB\xBF",  // U+FEFF
    "\xE2\x80\x41",  // a broken sequence whose third byte is ASCII
    "\xC2",          // a lead byte alone
    "\x85",          // a continuation byte alone
    "\xA0",
};

std::vector<std::string> Pieces(const std::string& text) {
  std::vector<std::string> out;
  for (std::string_view piece : core::SplitAtUnicodeSpace(text)) out.emplace_back(piece);
  return out;
}

TEST(TextTest, UnicodeSpaceIsGosSet) {
  for (const std::string& space : kSpaces) {
    EXPECT_EQ(core::UnicodeSpacePrefix(space + "x"), space.size()) << space;
    const std::string padded = space + "a" + space + "b" + space;
    EXPECT_EQ(core::TrimUnicodeSpace(padded), "a" + space + "b") << space;
    EXPECT_EQ(core::TrimUnicodeSpace(space + space), "") << space;
    EXPECT_EQ(Pieces(space + "a" + space + space + "b"), (std::vector<std::string>{"a", "b"})) << space;
  }
  for (const std::string& other : kNotSpaces) {
    EXPECT_EQ(core::UnicodeSpacePrefix(other), 0u) << other;
    const std::string padded = " " + other + " ";
    EXPECT_EQ(core::TrimUnicodeSpace(padded), other) << other;
    EXPECT_EQ(Pieces("a" + other + "b"), (std::vector<std::string>{"a" + other + "b"})) << other;
  }
}

TEST(TextTest, TrimAndSplitEdges) {
  EXPECT_EQ(core::UnicodeSpacePrefix(""), 0u);
  EXPECT_EQ(core::TrimUnicodeSpace(""), "");
  EXPECT_TRUE(Pieces("").empty());
  EXPECT_TRUE(Pieces(" \xC2\xA0\t").empty());
  // A space form cut short at the end is no space; the byte before a
  // two-byte space is not taken with it.
  EXPECT_EQ(core::TrimUnicodeSpace("a\xE2\x80"), "a\xE2\x80");
  EXPECT_EQ(core::TrimUnicodeSpace("\xE2\xC2\xA0"), "\xE2");
}

TEST(TextTest, ASCIISpaceIsCsSet) {
  for (const char* space : {" ", "\t", "\n", "\v", "\f", "\r"}) {
    const std::string padded = std::string(space) + "a" + space + "b" + space;
    EXPECT_EQ(core::TrimASCIISpace(padded), std::string("a") + space + "b");
    EXPECT_EQ(core::TrimRightASCIISpace(padded), std::string(space) + "a" + space + "b");
    EXPECT_EQ(core::SplitAtASCIISpace(padded), (std::vector<std::string_view>{"a", "b"}));
  }
  // Unicode's other spaces and the control characters beside are kept.
  for (const char* other : {"\xC2\xA0", "\xC2\x85", "\x1C", "\xE3\x80\x80"}) {
    const std::string padded = std::string(other) + "a" + other;
    EXPECT_EQ(core::TrimASCIISpace(padded), padded);
    EXPECT_EQ(core::SplitAtASCIISpace(padded), (std::vector<std::string_view>{padded}));
  }
  EXPECT_EQ(core::TrimASCIISpace(" \t\r\n"), "");
  EXPECT_EQ(core::TrimRightASCIISpace(" \t\r\n"), "");
  EXPECT_TRUE(core::SplitAtASCIISpace(" \t\r\n").empty());
  EXPECT_TRUE(core::SplitAtASCIISpace("").empty());
}

TEST(TextTest, LineBreaksAndSlashes) {
  struct Case {
    std::string_view in, want;
  } lineBreaks[] = {
      {"a\r\n", "a"}, {"a\n\r\n\n", "a"}, {"\r\na", "\r\na"}, {"a \n", "a "}, {"a\rb\n", "a\rb"}, {"\n\r", ""},
  }, slashes[] = {
      {"/a/b/", "a/b"}, {"//a//b//", "a//b"}, {"a", "a"}, {"///", ""}, {"", ""}, {" /a/ ", " /a/ "},
  };
  for (const Case& c : lineBreaks) EXPECT_EQ(core::TrimRightLineBreaks(c.in), c.want) << c.in;
  for (const Case& c : slashes) EXPECT_EQ(core::TrimSlashes(c.in), c.want) << c.in;
}

}  // namespace
