#include <gtest/gtest.h>

#include "core/sanitize.h"

namespace {

TEST(SafeTextTest, ReplacesControlsWithVisibleEscapes) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"", ""},
      {"plain name", "plain name"},
      {"tab\tkept", "tab\tkept"},
      {"grüße 日本 🙂", "grüße 日本 🙂"},
      {"a\nb", "a\\nb"},
      {"crlf\r\n", "crlf\\r\\n"},
      {"\x1b[41mRED", "\\x1b[41mRED"},
      {"\x1b]0;title\x07\x1b[2J", "\\x1b]0;title\\x07\\x1b[2J"},
      {std::string("nul\0end", 7), "nul\\x00end"},
      {"del\x7f", "del\\x7f"},
      {"\xc2\x85next line", "\\u0085next line"},     // NEL
      {"\xc2\x9b" "31m", "\\u009b31m"},             // CSI as one C1 character
      {"\xc2\xa0nbsp", "\xc2\xa0nbsp"},             // first code point past C1 stays
      {"\x9b" "31m", "\\x9b31m"},                   // a lone C1 byte is not UTF-8
      {"caf\xe9", "caf\\xe9"},                      // Latin-1, not UTF-8
      {"\xe6\x97", "\\xe6\\x97"},                   // a code point cut short
      {"\xc0\xaf", "\\xc0\\xaf"},                   // overlong form of '/'
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},          // a surrogate
      {"ok\x1b", "ok\\x1b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(core::SafeText(c.in), c.out) << c.out;
    // A cell needs no copy exactly when SafeCell would keep it.
    EXPECT_EQ(core::IsSafeCell(c.in), core::SafeCell(c.in) == c.in) << c.out;
  }
}

TEST(SafeTextTest, CellsShowTabsToo) {
  EXPECT_EQ(core::SafeCell("a\tb\nc"), "a\\tb\\nc");
  EXPECT_EQ(core::SafeCell("plain"), "plain");
}

TEST(SafeTextTest, ResultHoldsNoControlByte) {
  std::string every;
  for (int b = 0; b < 256; ++b) every += static_cast<char>(b);
  every += "\xc2\x80\xc2\x9f";
  const std::string safe = core::SafeText(every);
  for (unsigned char c : safe) EXPECT_TRUE(c == '\t' || (c >= 0x20 && c != 0x7f && c < 0x80)) << int(c);
}

}  // namespace
