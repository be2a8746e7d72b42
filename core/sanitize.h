#pragma once
// Text that came from outside (a server answer, a file) made harmless for a
// terminal: no byte of it can start an escape sequence, move the cursor or
// break a line, so a crafted name cannot recolour, retitle or clear the
// screen, nor shift the columns of a table, nor reorder the text after it
// on a terminal that lays out bidirectional text.

#include <string>
#include <string_view>

namespace core {

/// Whether `codePoint` is one of the marks, embeddings, overrides and
/// isolates that steer bidirectional layout (Unicode's Bidi_Control:
/// U+061C, U+200E, U+200F, U+202A..U+202E, U+2066..U+2069). All lie beyond
/// ASCII.
constexpr bool IsBidiControl(char32_t codePoint) {
  return codePoint == 0x061C || codePoint == 0x200E || codePoint == 0x200F ||
         (codePoint >= 0x202A && codePoint <= 0x202E) || (codePoint >= 0x2066 && codePoint <= 0x2069);
}

/// `text` with every control character except tab replaced by a visible
/// escape: C0 controls as `\n`, `\r` or `\xHH` (ESC is `\x1b`), DEL as `\x7f`,
/// C1 controls (U+0080..U+009F) and bidirectional controls (IsBidiControl)
/// as `\u0085`-style, and each byte that is not part of valid UTF-8 as
/// `\xHH`. Other text, valid UTF-8 included, is kept byte for byte.
std::string SafeText(std::string_view text);

/// SafeText for one table cell: a tab too is shown as `\t`, since in a cell
/// it would move the columns after it.
std::string SafeCell(std::string_view text);

/// Whether SafeCell leaves `text` as it is, without making a copy.
bool IsSafeCell(std::string_view text);

}  // namespace core
