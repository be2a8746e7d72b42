/*
 * Escapes terminal-steering bytes in outside text. CleanPrefix measures how much text can be
 * copied unchanged. SafeText copies that run, escapes the single code point or byte that stopped
 * it, and measures again. SafeCell takes SafeText's result and also replaces tabs. IsSafeCell
 * tells, from the same measure, whether SafeCell would leave the text as it is.
 */
#include "core/sanitize.h"

#include "core/utf8.h"

namespace core {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void AppendEscape(std::string& out, char kind, unsigned value, int digits) {
  out += '\\';
  out += kind;
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
}

// Length of the prefix that needs no change: printable ASCII, tab and valid
// UTF-8 other than C1 and bidirectional controls. Most server text is all
// of it, and ASCII takes the first branch alone.
size_t CleanPrefix(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      // Tab stays in the clean run, so SafeText keeps it and only the cell functions deal with it.
      if ((c < 0x20 && c != '\t') || c == 0x7f) return i;
      ++i;
      continue;
    }
    const DecodedRune rune = DecodeRune(s.substr(i));
    if (!rune.valid || (rune.codePoint >= 0x80 && rune.codePoint <= 0x9f) || IsBidiControl(rune.codePoint)) {
      return i;
    }
    i += rune.length;
  }
  return i;
}

}  // namespace

std::string SafeText(std::string_view text) {
  size_t clean = CleanPrefix(text);
  // In the usual case everything is clean and a single copy is all the work.
  if (clean == text.size()) return std::string(text);
  std::string out;
  out.reserve(text.size() + 8);
  while (!text.empty()) {
    out.append(text.substr(0, clean));
    text.remove_prefix(clean);
    // The text can end right after a clean run, and then nothing is left to escape.
    if (text.empty()) break;
    const auto c = static_cast<unsigned char>(text[0]);
    size_t used = 1;
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x80) {
      AppendEscape(out, 'x', c, 2);
    } else {
      const DecodedRune rune = DecodeRune(text);
      if (!rune.valid) {
        AppendEscape(out, 'x', c, 2);  // a stray byte, shown alone
      } else {
        AppendEscape(out, 'u', static_cast<unsigned>(rune.codePoint), 4);
        // The whole encoded character is consumed, while an invalid byte consumes just one, so the
        // bytes after it are examined again.
        used = rune.length;
      }
    }
    text.remove_prefix(used);
    clean = CleanPrefix(text);
  }
  return out;
}

bool IsSafeCell(std::string_view text) {
  return CleanPrefix(text) == text.size() && text.find('\t') == std::string_view::npos;
}

std::string SafeCell(std::string_view text) {
  std::string safe = SafeText(text);
  // None of SafeText's escapes contains a tab, so any tab left here was in the input, and text
  // without one needs no second pass.
  if (safe.find('\t') == std::string::npos) return safe;
  std::string out;
  out.reserve(safe.size() + 2);
  for (char c : safe) {
    if (c == '\t') {
      out += "\\t";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace core
