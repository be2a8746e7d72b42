#pragma once
// Laying out terminal text in columns: wrapping to a width, boxes of an
// exact outer width, and making outside text safe to draw into a frame of
// fixed size. Widths are display columns (DisplayWidth, width.h): escape
// sequences count nothing, wide characters two columns.
//
// No function here cuts inside a UTF-8 sequence or an escape sequence. When
// a cut falls inside coloured text, the piece before it ends with a reset
// and the piece after it starts with the colours that were in force, so no
// colour runs into a border or the next line.
//
//   auto lines = term::WordWrap("a long message", 20);
//   term::BoxOptions box{.width = 40};
//   std::string text = term::Box("TITLE", lines, box);

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "internal/term/style.h"

namespace term {

/// `text` cut into pieces of at most `width` columns (at least 1): cut at the
/// column limit, a word broken where it crosses it, and a blank that would
/// open a continuation piece dropped. A line break in `text` always starts a
/// new piece. An empty text gives one empty piece. A single character wider
/// than `width` (a wide character at width 1) stands alone on its piece.
std::vector<std::string> HardWrap(std::string_view text, size_t width);

/// The words of `text` (split at runs of blanks, tabs and line breaks)
/// filled into lines of at most `width` columns (at least 1), joined by one
/// blank; a line that is still too wide (one long word) is hard-wrapped and
/// its last piece goes on filling. Always at least one line (an empty text
/// gives one empty line).
std::vector<std::string> WordWrap(std::string_view text, size_t width);

/// `unit` repeated `n` times.
std::string Repeat(std::string_view unit, size_t n);

/// `lines` joined by line feeds, without a final one.
std::string JoinLines(const std::vector<std::string>& lines);

/// Splits at line feeds; "" gives one empty line.
std::vector<std::string> SplitLines(std::string_view text);

/// One line in `style`, the style taken up again after every reset inside
/// it, so that inner colours fall back to the style, not to the terminal's
/// default. A style without attributes leaves the line unchanged.
std::string Tint(const Style& style, std::string_view line);

struct BoxOptions {
  size_t width = 0;    // outer width, border and padding included
  size_t padding = 1;  // blanks between the border and the text, left and right
  Style border;        // the border's colour (only the foreground is used)
  Style text;          // every body line, the title included (Tint)
  Style title;         // the title, inside the text style
};

/// A box with a square single-line border (┌ ┐ └ ┘ ─ │) of exactly
/// `options.width` columns: the title (when not empty) on the first line,
/// then `lines`. Text wider than the content area wraps at word boundaries;
/// shorter lines are padded with blanks. The content area is width − 2 −
/// 2 × padding, at least 1 (a box narrower than its border and padding
/// comes out wider than asked).
std::string Box(std::string_view title, const std::vector<std::string>& lines, const BoxOptions& options);

/// `text` made safe to draw as one line of a fixed-size frame: the line
/// breaks and carriage returns at its end removed, then only the text after
/// the last carriage return kept (a progress bar's last state), tabs
/// expanded to the next multiple of 8 columns, colour and text attributes
/// (SGR sequences) kept with a reset at the end, every other escape
/// sequence, C0 and C1 control, DEL and bidirectional control
/// (core::IsBidiControl) removed, and a byte that is not UTF-8 replaced by
/// U+FFFD.
std::string FrameText(std::string_view text);

}  // namespace term
