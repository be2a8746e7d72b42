#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/term/layout.h"
#include "internal/term/width.h"

namespace {

using Lines = std::vector<std::string>;

const std::string kRed = "\x1b[31m";
const std::string kReset = "\x1b[0m";

TEST(HardWrapTest, CutsAtTheColumnLimit) {
  struct Case {
    std::string text;
    size_t width;
    Lines want;
  } cases[] = {
      {"", 5, {""}},
      {"abc", 5, {"abc"}},
      {"abcdefgh", 3, {"abc", "def", "gh"}},
      // the blank that would open the second piece is dropped, only that one
      {"abc def", 3, {"abc", "def"}},
      {"abc  def", 3, {"abc", " de", "f"}},
      {"ab\ncd", 5, {"ab", "cd"}},
      {"abc", 0, {"a", "b", "c"}},
      // never inside a UTF-8 sequence; wide characters count two columns
      {"grüße", 2, {"gr", "üß", "e"}},
      {"日本語", 3, {"日", "本", "語"}},
      {"日本", 1, {"日", "本"}},
      // a combining mark stays with its letter
      {"e\xcc\x81x", 1, {"e\xcc\x81", "x"}},
  };
  for (const auto& c : cases) EXPECT_EQ(term::HardWrap(c.text, c.width), c.want) << c.text << " @" << c.width;
}

TEST(HardWrapTest, KeepsEscapeSequencesWholeAndCarriesColour) {
  // "abcd" in red, cut at 2: the first piece closes the colour, the second reopens it
  EXPECT_EQ(term::HardWrap(kRed + "abcd" + kReset, 2), (Lines{kRed + "ab" + kReset, kRed + "cd" + kReset}));
  // a reset that ends the text stays on the last piece, nothing is reopened after it
  EXPECT_EQ(term::HardWrap(kRed + "ab" + kReset + "cd", 2), (Lines{kRed + "ab" + kReset, "cd"}));
  // a hyperlink escape is not cut
  const std::string link = "\x1b]8;;http://x\x07";
  EXPECT_EQ(term::HardWrap("ab" + link + "cd", 2), (Lines{"ab" + link, "cd"}));
}

TEST(WordWrapTest, FillsWords) {
  struct Case {
    std::string text;
    size_t width;
    Lines want;
  } cases[] = {
      {"", 10, {""}},
      {"   ", 10, {""}},
      {"one two three", 7, {"one two", "three"}},
      {"one  two\tthree", 20, {"one two three"}},
      {"one two three", 8, {"one two", "three"}},
      // a long word is hard-wrapped and its last piece keeps filling
      {"ab abcdefghij cd", 4, {"ab", "abcd", "efgh", "ij", "cd"}},
      {"abcdefg x", 5, {"abcde", "fg x"}},
      {"日本 語", 4, {"日本", "語"}},
  };
  for (const auto& c : cases) EXPECT_EQ(term::WordWrap(c.text, c.width), c.want) << c.text << " @" << c.width;
}

TEST(WordWrapTest, StyledWordsKeepTheirColourOnEveryLine) {
  auto lines = term::WordWrap(kRed + "alpha beta" + kReset, 5);
  EXPECT_EQ(lines, (Lines{kRed + "alpha" + kReset, kRed + "beta" + kReset}));
}

TEST(BoxTest, ExactOuterWidthWithTitle) {
  term::BoxOptions opts{.width = 12};
  EXPECT_EQ(term::Box("T", {"abc", "日本"}, opts),
            "┌──────────┐\n"
            "│ T        │\n"
            "│ abc      │\n"
            "│ 日本     │\n"
            "└──────────┘");
  // text wider than the content area wraps at words inside the border
  EXPECT_EQ(term::Box("", {"alpha beta gamma"}, opts),
            "┌──────────┐\n"
            "│ alpha    │\n"
            "│ beta     │\n"
            "│ gamma    │\n"
            "└──────────┘");
}

TEST(BoxTest, ColouredBoxKeepsItsGeometry) {
  term::BoxOptions opts{.width = 20};
  opts.border.foreground = term::Color::Hex("#102030");
  opts.text.foreground = term::Color::Hex("#405060");
  opts.title.bold = true;
  std::string box = term::Box("a title that is long", {kRed + "one two three four five" + kReset}, opts);
  for (const auto& line : term::SplitLines(box)) {
    EXPECT_EQ(term::DisplayWidth(line), 20u) << line;
    EXPECT_TRUE(line.starts_with("\x1b[38;2;16;32;48m")) << line;
  }
  EXPECT_NE(box.find("\x1b[1m"), std::string::npos);
}

TEST(TintTest, StyleComesBackAfterInnerResets) {
  term::Style muted;
  muted.faint = true;
  EXPECT_EQ(term::Tint(muted, "a" + kRed + "b" + kReset + "c"),
            "\x1b[2ma" + kRed + "b" + kReset + "\x1b[2mc" + kReset);
  EXPECT_EQ(term::Tint(muted, kRed + "b" + kReset), "\x1b[2m" + kRed + "b" + kReset + kReset);
  EXPECT_EQ(term::Tint(term::Style{}, "plain"), "plain");
  EXPECT_EQ(term::Tint(muted, ""), "");
}

TEST(FrameTextTest, MakesOutsideTextSafeForOneLine) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"plain", "plain"},
      {"a\tb", "a       b"},
      {"abcdefgh\tx", "abcdefgh        x"},
      {"日\tx", "日      x"},
      // progress output: only what the last carriage return left on the line
      {"10%\r50%\r100%", "100%"},
      {"done\r\n", "done"},
      {"line\r", "line"},
      // colour stays, closed at the end; other escapes and controls go
      {kRed + "err", kRed + "err" + kReset},
      {kRed + "err" + kReset, kRed + "err" + kReset},
      {"\x1b[2Jclear\x1b]0;title\x07\x1b[Hx", "clearx"},
      {"bell\x07 nul\x01 del\x7f", "bell nul del"},
      {"c1\xc2\x9b" "31m", "c131m"},
      // bidirectional controls go too; right-to-left letters stay
      {"a\u202eb\u2066c\u2069\u200e\u200f\u061c\u202ad", "abcd"},
      {"\u05d0\u202b\u05d1", "\u05d0\u05d1"},
      {"bad\xff", "bad\xef\xbf\xbd"},
      {"\x1b", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(term::FrameText(c.in), c.want) << c.in;
}

}  // namespace
