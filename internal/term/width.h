#pragma once
// Display width of terminal text: escape sequences count nothing, wide
// characters (CJK, most emoji) count two columns, combining marks none.

#include <cstddef>
#include <cstdint>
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

/// Decodes the code point at `text[0]` into `*codePoint` and returns its
/// length in bytes: 1 and U+FFFD for a byte that does not start a valid
/// UTF-8 sequence (core::DecodeRune's rules). `text` must not be empty.
size_t DecodeRune(std::string_view text, int32_t* codePoint);

/// Columns of one code point: 0 for controls and combining marks, 2 for
/// wide characters, else 1.
size_t RuneWidth(int32_t codePoint);

}  // namespace term
