/*
 * Writes text as Go's quoting writes it. Quote decodes the input one code point at a time and
 * chooses, for each, a backslash escape, the raw bytes or a hex escape. QuoteByte reuses Quote by
 * turning a byte into a code point first, and TimeQuote escapes byte by byte with no decoding.
 * Every hex digit comes from AppendHex, which writes lower case.
 */
#include "core/quote.h"

#include <utf8proc.h>

#include "core/utf8.h"

namespace core {
namespace {

constexpr char kLowerHex[] = "0123456789abcdef";

// Go's unicode.IsPrint: letters, marks, numbers, punctuation, symbols and the
// ASCII space.
bool IsPrint(int32_t cp) {
  // ASCII is decided without a table lookup: 0x20 through 0x7E print, so DEL and the C0 controls
  // are escaped.
  if (cp < 0x80) return cp >= 0x20 && cp < 0x7F;
  const utf8proc_category_t cat = utf8proc_category(cp);
  return cat >= UTF8PROC_CATEGORY_LU && cat <= UTF8PROC_CATEGORY_SO;
}

// Writes exactly `digits` digits, the most significant nibble first, with zeros in front: 0x7 with
// 2 digits gives "07".
void AppendHex(std::string& out, uint32_t v, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kLowerHex[(v >> shift) & 0xF];
}

}  // namespace

std::string Quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  while (!text.empty()) {
    const DecodedRune rune = DecodeRune(text);
    const auto cp = static_cast<int32_t>(rune.codePoint);
    const size_t width = rune.length;
    if (!rune.valid) {  // a stray byte, escaped alone
      out += "\\x";
      // Only the first byte is escaped here, and the bytes after it are looked at again as a fresh
      // start.
      AppendHex(out, static_cast<unsigned char>(text[0]), 2);
    } else if (cp == '"' || cp == '\\') {
      out += '\\';
      out += static_cast<char>(cp);
    } else if (IsPrint(cp)) {
      // The original bytes are copied as they are, not re-encoded from the code point.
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

std::string QuoteByte(unsigned char c) {
  // Quote leaves a single quote bare and backslashes a double quote, which is the opposite of what
  // a single-quoted byte needs, so both are answered here.
  if (c == '\'') return "'\\''";
  if (c == '"') return "'\"'";
  std::string rune;
  if (c < 0x80) {
    rune += static_cast<char>(c);
  } else {
    rune += static_cast<char>(0xC0 | (c >> 6));
    rune += static_cast<char>(0x80 | (c & 0x3F));
  }
  std::string quoted = Quote(rune);
  // Quote always writes a double quote first and last, and those two are swapped for single
  // quotes.
  quoted.front() = '\'';
  quoted.back() = '\'';
  return quoted;
}

namespace detail {

std::string TimeQuote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (char ch : text) {
    const auto b = static_cast<unsigned char>(ch);
    // No UTF-8 decoding happens here: é (C3 A9) becomes "\xc3\xa9". DEL (0x7F) is not in this
    // range and stays as it is.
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
