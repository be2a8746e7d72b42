#pragma once
// Display width of terminal text: escape sequences count nothing, wide
// characters (CJK, most emoji) count two columns, combining marks none.

#include <cstddef>
#include <string>
#include <string_view>

namespace term {

/// Columns that `text` takes on a terminal (one line; a line break counts 0).
size_t DisplayWidth(std::string_view text);

/// `text` cut to at most `width` columns, escape sequences kept (a reset is
/// appended when one was cut off inside styled text); `tail` (such as "…")
/// replaces the end when the text was cut.
std::string Truncate(std::string_view text, size_t width, std::string_view tail = "");

/// `text` with right padding of blanks up to `width` columns.
std::string PadRight(std::string_view text, size_t width);

/// Length in bytes of the escape sequence that starts at `text[0]` (ESC), or
/// 0 when `text` does not start with one.
size_t EscapeSequenceLength(std::string_view text);

}  // namespace term
