/*
 * Checks the quoting helpers: Quote must write what Go's %q writes, keeping printable Unicode and
 * escaping other code points and each byte that is not valid UTF-8; TimeQuote escapes by byte
 * instead; QuoteByte quotes one byte as the code point of the same value.
 */
#include "core/quote.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The input and the exact text expected back, quotes included.
struct QuoteCase {
  std::string in;
  std::string want;
};

TEST(QuoteTest, WritesGoPercentQ) {
  const QuoteCase cases[] = {
      {"", R"("")"},
      {"hello world", R"("hello world")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x00\x1f\x7f", 3), R"("\x00\x1f\x7f")"},
      {"h\u00e9llo \u4e16\u754c", "\"h\u00e9llo \u4e16\u754c\""},
      {"\U0001F600", "\"\U0001F600\""},  // symbol, other: printable
      {"\uFFFD", "\"\uFFFD\""},          // a real replacement character stays
      {"\u00a0", R"("\u00a0")"},         // no-break space (Zs)
      {"\u2028", R"("\u2028")"},         // line separator (Zl)
      {"\u200b", R"("\u200b")"},         // zero width space (Cf)
      {"\ufeff", R"("\ufeff")"},         // byte order mark (Cf)
      {"\u0085", R"("\u0085")"},         // C1 control
      {"\ue000", R"("\ue000")"},         // private use
      {"\U000E0001", R"("\U000e0001")"},
      {"\U0010FFFF", R"("\U0010ffff")"},  // unassigned
  };
  for (const auto& c : cases) EXPECT_EQ(core::Quote(c.in), c.want) << c.want;
}

// Each bad byte gets its own escape: in "\xe4\xb8x" the two bytes of the cut-short sequence become
// \x escapes while the x that cuts it stays.
TEST(QuoteTest, EscapesEveryByteThatIsNotUtf8) {
  const QuoteCase cases[] = {
      {"\xff", R"("\xff")"},
      {"a\xc3", R"("a\xc3")"},                       // cut short
      {"\xc0\x80", R"("\xc0\x80")"},                 // overlong
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},         // surrogate
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"}, // past U+10FFFF
      {"\xe4\xb8x", R"("\xe4\xb8x")"},
  };
  for (const auto& c : cases) EXPECT_EQ(core::Quote(c.in), c.want) << c.want;
}

// µ, U+00B5, is printable yet comes out as its two bytes \xc2\xb5; tab and newline become \x09 and
// \x0a, not \t and \n; DEL stays a raw byte.
TEST(QuoteTest, TimeQuoteEscapesBytesNotRunes) {
  const QuoteCase cases[] = {
      {"1d", R"("1d")"},
      {"a\"b\\", R"("a\"b\\")"},
      {"1\u00b5", R"("1\xc2\xb5")"},
      {"\t\n", R"("\x09\x0a")"},
      {"\x7f", "\"\x7f\""},
  };
  for (const auto& c : cases) EXPECT_EQ(core::detail::TimeQuote(c.in), c.want) << c.want;
}

TEST(QuoteTest, QuoteByteQuotesTheByteAsACodePoint) {
  struct ByteCase {
    unsigned char in;
    std::string want;
  };
  const ByteCase cases[] = {
      {'x', "'x'"},
      {'\'', R"('\'')"},
      {'"', R"('"')"},
      {'\\', R"('\\')"},
      {'\n', R"('\n')"},
      {0x01, R"('\x01')"},
      {0x7f, R"('\x7f')"},
      {0x85, R"('\u0085')"},  // C1 control
      {0xa0, R"('\u00a0')"},  // no-break space
      {0xad, R"('\u00ad')"},  // soft hyphen
      {0xe9, "'\u00e9'"},     // printable: the character itself
      {0xff, "'\u00ff'"},
  };
  for (const ByteCase& c : cases) {
    // The trace shows the byte as a number, as the byte itself may not print.
    SCOPED_TRACE(static_cast<int>(c.in));
    EXPECT_EQ(core::QuoteByte(c.in), c.want);
  }
}

}  // namespace
