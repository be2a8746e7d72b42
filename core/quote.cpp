#include "core/quote.h"

#include <utf8proc.h>

namespace core {
namespace {

constexpr char kLowerHex[] = "0123456789abcdef";

// Decodes one code point at the start of `s` the way Go's utf8.DecodeRune
// does: overlong forms, surrogates and values past U+10FFFF are invalid, and
// an invalid sequence yields width 1 so that each stray byte is escaped alone.
// Returns the width; `*cp` is -1 for an invalid byte.
size_t DecodeRune(std::string_view s, int32_t* cp) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) {
    *cp = b0;
    return 1;
  }
  auto cont = [&](size_t i) -> int {
    if (i >= s.size()) return -1;
    const auto b = static_cast<unsigned char>(s[i]);
    return (b & 0xC0) == 0x80 ? (b & 0x3F) : -1;
  };
  *cp = -1;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    int c1 = cont(1);
    if (c1 < 0) return 1;
    *cp = ((b0 & 0x1F) << 6) | c1;
    return 2;
  }
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    int c1 = cont(1), c2 = cont(2);
    if (c1 < 0 || c2 < 0) return 1;
    int32_t v = ((b0 & 0x0F) << 12) | (c1 << 6) | c2;
    if (v < 0x800 || (v >= 0xD800 && v <= 0xDFFF)) return 1;
    *cp = v;
    return 3;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    int c1 = cont(1), c2 = cont(2), c3 = cont(3);
    if (c1 < 0 || c2 < 0 || c3 < 0) return 1;
    int32_t v = ((b0 & 0x07) << 18) | (c1 << 12) | (c2 << 6) | c3;
    if (v < 0x10000 || v > 0x10FFFF) return 1;
    *cp = v;
    return 4;
  }
  return 1;
}

// Go's unicode.IsPrint: letters, marks, numbers, punctuation, symbols and the
// ASCII space.
bool IsPrint(int32_t cp) {
  if (cp < 0x80) return cp >= 0x20 && cp < 0x7F;
  const utf8proc_category_t cat = utf8proc_category(cp);
  return cat >= UTF8PROC_CATEGORY_LU && cat <= UTF8PROC_CATEGORY_SO;
}

void AppendHex(std::string& out, uint32_t v, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kLowerHex[(v >> shift) & 0xF];
}

}  // namespace

std::string Quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  while (!text.empty()) {
    int32_t cp;
    const size_t width = DecodeRune(text, &cp);
    if (cp < 0) {
      out += "\\x";
      AppendHex(out, static_cast<unsigned char>(text[0]), 2);
    } else if (cp == '"' || cp == '\\') {
      out += '\\';
      out += static_cast<char>(cp);
    } else if (IsPrint(cp)) {
      out.append(text.substr(0, width));
    } else {
      switch (cp) {
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
          if (cp < 0x80) {
            out += "\\x";
            AppendHex(out, static_cast<uint32_t>(cp), 2);
          } else if (cp < 0x10000) {
            out += "\\u";
            AppendHex(out, static_cast<uint32_t>(cp), 4);
          } else {
            out += "\\U";
            AppendHex(out, static_cast<uint32_t>(cp), 8);
          }
      }
    }
    text.remove_prefix(width);
  }
  out += '"';
  return out;
}

namespace detail {

std::string TimeQuote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (char ch : text) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x20 || b >= 0x80) {
      out += "\\x";
      AppendHex(out, b, 2);
    } else {
      if (ch == '"' || ch == '\\') out += '\\';
      out += ch;
    }
  }
  out += '"';
  return out;
}

}  // namespace detail
}  // namespace core
