/*
 * Measures and cuts terminal text by display columns. Escape sequences are skipped whole, and
 * bytes 0x20–0x7e count one column each. Other ASCII bytes count none, and any other byte starts a
 * code point that is decoded and sized by utf8proc. DisplayWidth does the measuring. Truncate
 * walks the text with the same escape-then-rune steps so that it keeps styling while cutting, and
 * PadRight pads up to the width that DisplayWidth reports.
 */
#include "internal/term/width.h"

#include <utf8proc.h>

#include "core/utf8.h"

namespace term {

// The length is found by the introducer byte. For a CSI such as "\x1b[31m", the scan stops at 'm'
// (0x6d), the first byte in 0x40–0x7e, and returns 5. An unterminated CSI or OSC takes the rest of
// the string. A lone ESC at the end returns 1, so callers always advance.
size_t EscapeSequenceLength(std::string_view s) {
  if (s.empty() || s[0] != '\x1b') return 0;
  if (s.size() < 2) return 1;
  if (s[1] == '[') {  // CSI: parameters and intermediates, then a final byte 0x40-0x7e
    for (size_t i = 2; i < s.size(); ++i) {
      unsigned char c = static_cast<unsigned char>(s[i]);
      if (c >= 0x40 && c <= 0x7e) return i + 1;
    }
    return s.size();
  }
  if (s[1] == ']') {  // OSC: ends with BEL or ESC backslash
    for (size_t i = 2; i < s.size(); ++i) {
      if (s[i] == '\x07') return i + 1;
      if (s[i] == '\x1b' && i + 1 < s.size() && s[i + 1] == '\\') return i + 2;
    }
    return s.size();
  }
  return 2;  // two-byte escape
}

size_t DecodeRune(std::string_view s, int32_t* cp) {
  const core::DecodedRune rune = core::DecodeRune(s);
  *cp = static_cast<int32_t>(rune.codePoint);
  return rune.length;
}

// Bytes below 0x20 and DEL count nothing. A negative width from utf8proc is also clamped to 0, so
// callers can add the result without a signed check.
size_t RuneWidth(int32_t cp) {
  if (cp < 0x20 || cp == 0x7f) return 0;
  int w = utf8proc_charwidth(cp);
  return w < 0 ? 0 : static_cast<size_t>(w);
}

// The first loop relies on unsigned wraparound. Only bytes 0x20–0x7e give a difference below 0x5f,
// because bytes below 0x20 wrap to huge values. For example, "ab\x1b[1m" stops at index 2 with
// width 2, and the slow loop then skips the escape.
size_t DisplayWidth(std::string_view text) {
  // Printable ASCII, as most text is, is a column a byte.
  size_t i = 0;
  while (i < text.size() && static_cast<unsigned char>(text[i]) - 0x20u < 0x5fu) ++i;
  size_t width = i;
  while (i < text.size()) {
    if (size_t esc = EscapeSequenceLength(text.substr(i)); esc > 0) {
      i += esc;
      continue;
    }
    unsigned char c = static_cast<unsigned char>(text[i]);
    // Control bytes such as '\n' or '\t' reach this branch and add 0 columns.
    if (c < 0x80) {  // ASCII fast path
      width += (c >= 0x20 && c != 0x7f) ? 1 : 0;
      ++i;
      continue;
    }
    int32_t cp;
    i += DecodeRune(text.substr(i), &cp);
    width += RuneWidth(cp);
  }
  return width;
}

// The text is returned untouched when it fits. Otherwise the tail's columns are reserved first.
// For example, "hello world" at width 8 with tail "…" gets a budget of 7 and yields "hello w…".
// Escapes seen before the cut are copied as they are; those after the cut are dropped.
std::string Truncate(std::string_view text, size_t width, std::string_view tail) {
  if (DisplayWidth(text) <= width) return std::string(text);
  size_t tailWidth = DisplayWidth(tail);
  size_t budget = width > tailWidth ? width - tailWidth : 0;
  std::string out;
  size_t used = 0;
  bool styled = false;
  for (size_t i = 0; i < text.size();) {
    if (size_t esc = EscapeSequenceLength(text.substr(i)); esc > 0) {
      out.append(text.substr(i, esc));
      styled = true;
      i += esc;
      continue;
    }
    int32_t cp;
    size_t n = DecodeRune(text.substr(i), &cp);
    size_t w = RuneWidth(cp);
    // A two-column rune that meets a single remaining column stops the copy, so the result can be
    // one column short of the budget.
    if (used + w > budget) break;
    out.append(text.substr(i, n));
    used += w;
    i += n;
  }
  // When the width is smaller than the tail, the budget is 0 and the tail is left off, so the
  // result is empty apart from any leading escapes.
  if (width >= tailWidth) out.append(tail);
  // The reset is appended whenever any escape was copied, even one that was already closed.
  if (styled) out.append("\x1b[0m");
  return out;
}

// PadRight never cuts: text at or past `width` comes back unchanged.
std::string PadRight(std::string_view text, size_t width) {
  std::string out(text);
  size_t w = DisplayWidth(text);
  if (w < width) out.append(width - w, ' ');
  return out;
}

}  // namespace term
