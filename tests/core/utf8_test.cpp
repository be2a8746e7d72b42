#include "core/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Utf8Test, DecodesOneCodePointByGosRules) {
  constexpr char32_t kBad = core::kReplacementCharacter;
  struct Case {
    std::string text;
    char32_t codePoint;
    size_t length;
    bool valid;
  } cases[] = {
      {"a", 'a', 1, true},
      {std::string("\0x", 2), 0, 1, true},
      {"\x7f", 0x7f, 1, true},
      // The smallest and largest of each length; only the first code point
      // is read.
      {"\xc2\x80z", 0x80, 2, true},
      {"\xdf\xbf", 0x7ff, 2, true},
      {"\xe0\xa0\x80", 0x800, 3, true},
      {"\xef\xbf\xbf", 0xffff, 3, true},
      {"\xf0\x90\x80\x80", 0x10000, 4, true},
      {"\xf4\x8f\xbf\xbf", 0x10ffff, 4, true},
      {"\xe2\x82\xac\xe2", 0x20ac, 3, true},
      // U+FFFD written in the text is a valid character of three bytes.
      {"\xef\xbf\xbd", 0xfffd, 3, true},
      // The ends of the surrogates are valid.
      {"\xed\x9f\xbf", 0xd7ff, 3, true},
      {"\xee\x80\x80", 0xe000, 3, true},
      // Everything else invalid takes one byte: a continuation byte alone,
      // a lead byte no sequence has, overlong forms, surrogates, past
      // U+10FFFF, a sequence cut short or broken by a byte that does not
      // continue it.
      {"\x80", kBad, 1, false},
      {"\xbf\x80", kBad, 1, false},
      {"\xc0\x80", kBad, 1, false},
      {"\xc1\xbf", kBad, 1, false},
      {"\xe0\x9f\xbf", kBad, 1, false},
      {"\xf0\x8f\xbf\xbf", kBad, 1, false},
      {"\xed\xa0\x80", kBad, 1, false},
      {"\xed\xbf\xbf", kBad, 1, false},
      {"\xf4\x90\x80\x80", kBad, 1, false},
      {"\xf5\x80\x80\x80", kBad, 1, false},
      {"\xff", kBad, 1, false},
      {"\xc3", kBad, 1, false},
      {"\xe2\x82", kBad, 1, false},
      {"\xf0\x9f\x98", kBad, 1, false},
      {"\xc3(", kBad, 1, false},
      {"\xe2(\xac", kBad, 1, false},
      {"\xe2\x82(", kBad, 1, false},
      {"\xf0\x9f\x98(", kBad, 1, false},
      {"", kBad, 0, false},
  };
  for (const Case& c : cases) {
    const core::DecodedRune got = core::DecodeRune(c.text);
    EXPECT_EQ(got.codePoint, c.codePoint) << testing::PrintToString(c.text);
    EXPECT_EQ(got.length, c.length) << testing::PrintToString(c.text);
    EXPECT_EQ(got.valid, c.valid) << testing::PrintToString(c.text);
  }
}

TEST(Utf8Test, EveryCodePointReadsBackFromItsEncoding) {
  for (char32_t cp = 0; cp <= 0x10ffff; ++cp) {
    if (cp >= 0xd800 && cp <= 0xdfff) continue;
    std::string text;
    if (cp < 0x80) {
      text += static_cast<char>(cp);
    } else if (cp < 0x800) {
      text += static_cast<char>(0xc0 | cp >> 6);
      text += static_cast<char>(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
      text += static_cast<char>(0xe0 | cp >> 12);
      text += static_cast<char>(0x80 | (cp >> 6 & 0x3f));
      text += static_cast<char>(0x80 | (cp & 0x3f));
    } else {
      text += static_cast<char>(0xf0 | cp >> 18);
      text += static_cast<char>(0x80 | (cp >> 12 & 0x3f));
      text += static_cast<char>(0x80 | (cp >> 6 & 0x3f));
      text += static_cast<char>(0x80 | (cp & 0x3f));
    }
    const core::DecodedRune got = core::DecodeRune(text);
    ASSERT_TRUE(got.valid && got.codePoint == cp && got.length == text.size()) << static_cast<uint32_t>(cp);
  }
}

}  // namespace
