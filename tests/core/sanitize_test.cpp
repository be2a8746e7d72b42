#include <gtest/gtest.h>

#include "core/quote.h"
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

// The marks, embeddings, overrides and isolates of bidirectional text would
// reorder what follows them on a terminal that lays such text out: each is
// escaped like a C1 control, and its neighbours in the code charts stay.
TEST(SafeTextTest, BidirectionalControlsAreEscaped) {
  struct Case {
    std::string in;
    std::string escaped;  // "" when the code point stays
  } cases[] = {
      {"\u061c", "\\u061c"},  // ARABIC LETTER MARK
      {"\u200e", "\\u200e"},  // LEFT-TO-RIGHT MARK
      {"\u200f", "\\u200f"},  // RIGHT-TO-LEFT MARK
      {"\u202a", "\\u202a"},  // LEFT-TO-RIGHT EMBEDDING
      {"\u202b", "\\u202b"},  // RIGHT-TO-LEFT EMBEDDING
      {"\u202c", "\\u202c"},  // POP DIRECTIONAL FORMATTING
      {"\u202d", "\\u202d"},  // LEFT-TO-RIGHT OVERRIDE
      {"\u202e", "\\u202e"},  // RIGHT-TO-LEFT OVERRIDE
      {"\u2066", "\\u2066"},  // LEFT-TO-RIGHT ISOLATE
      {"\u2067", "\\u2067"},  // RIGHT-TO-LEFT ISOLATE
      {"\u2068", "\\u2068"},  // FIRST STRONG ISOLATE
      {"\u2069", "\\u2069"},  // POP DIRECTIONAL ISOLATE
      {"\u061b", ""},           // ARABIC SEMICOLON
      {"\u200d", ""},           // ZERO WIDTH JOINER, inside emoji sequences
      {"\u2029", ""},           // next to the embeddings
      {"\u202f", ""},           // NARROW NO-BREAK SPACE
      {"\u2065", ""},
      {"\u206a", ""},
      {"\u05d0", ""},           // HEBREW LETTER ALEF: right-to-left text itself stays
  };
  for (const auto& c : cases) {
    const std::string in = "name" + c.in + "rest";
    const std::string want = c.escaped.empty() ? in : "name" + c.escaped + "rest";
    EXPECT_EQ(core::SafeText(in), want) << want;
    EXPECT_EQ(core::SafeCell(in + "\t"), want + "\\t") << want;
    EXPECT_EQ(core::IsSafeCell(in), c.escaped.empty()) << want;
    if (!c.escaped.empty()) {
      EXPECT_EQ(core::Quote(c.in), "\"" + c.escaped + "\"");
    }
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
