/*
 * Trims and splits text at Unicode or ASCII white space, giving views into the caller's text
 * without copying it. Unicode space is recognised only by UnicodeSpacePrefix, which compares the
 * exact UTF-8 bytes. UnicodeSpaceSuffix finds a space at the end by running that same check over
 * tails one to three bytes long. The ASCII functions work from a fixed set of six bytes with
 * string_view's find functions.
 */
#include "core/text.h"

namespace core {
namespace {

// The byte length of the Unicode white space that `text` ends with (0 for
// none). A matching tail is a whole code point, as every form begins with a
// byte that is never a continuation byte.
size_t UnicodeSpaceSuffix(std::string_view text) {
  for (size_t len = 1; len <= 3 && len <= text.size(); ++len) {
    // A match requires the prefix to take up the whole tail, so the tail is exactly one space. For
    // "a\xC2\xA0" the one-byte tail "\xA0" gives 0, and the two-byte tail gives 2.
    if (UnicodeSpacePrefix(text.substr(text.size() - len)) == len) return len;
  }
  return 0;
}

constexpr std::string_view kASCIISpace = " \t\n\v\f\r";

std::string_view TrimLeft(std::string_view text, std::string_view set) {
  const size_t start = text.find_first_not_of(set);
  // When every byte is in the set, the result is an empty view that does not point into `text`.
  return start == std::string_view::npos ? std::string_view() : text.substr(start);
}

std::string_view TrimRight(std::string_view text, std::string_view set) {
  const size_t end = text.find_last_not_of(set);
  return end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1);
}

}  // namespace

size_t UnicodeSpacePrefix(std::string_view text) {
  // Bytes past the end read as 0, which no form of space has after its first byte. A short text
  // such as "\xE2\x80" therefore gives 0 without reading out of bounds.
  auto byte = [&](size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u; };
  const unsigned c0 = byte(0);
  // The range from '\t' to '\r' covers 0x09 to 0x0D: tab, line feed, vertical tab, form feed and
  // carriage return.
  if (c0 == ' ' || (c0 >= '\t' && c0 <= '\r')) return 1;
  const unsigned c1 = byte(1), c2 = byte(2);
  if (c0 == 0xC2 && (c1 == 0x85 || c1 == 0xA0)) return 2;                            // U+0085, U+00A0
  if (c0 == 0xE1 && c1 == 0x9A && c2 == 0x80) return 3;                              // U+1680
  // A third byte from 0x80 to 0x8A covers U+2000 to U+200A. U+200B (E2 80 8B) falls just outside,
  // so it is not space, as in Go.
  if (c0 == 0xE2 && c1 == 0x80 && ((c2 >= 0x80 && c2 <= 0x8A) || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF)) {
    return 3;                                                                        // U+2000..200A, 2028, 2029, 202F
  }
  if (c0 == 0xE2 && c1 == 0x81 && c2 == 0x9F) return 3;                              // U+205F
  if (c0 == 0xE3 && c1 == 0x80 && c2 == 0x80) return 3;                              // U+3000
  return 0;
}

// Text made entirely of space is emptied by the first loop, and the second loop then finds nothing
// to remove.
std::string_view TrimUnicodeSpace(std::string_view text) {
  while (size_t n = UnicodeSpacePrefix(text)) text.remove_prefix(n);
  while (size_t n = UnicodeSpaceSuffix(text)) text.remove_suffix(n);
  return text;
}

std::vector<std::string_view> SplitAtUnicodeSpace(std::string_view text) {
  std::vector<std::string_view> pieces;
  size_t start = 0, i = 0;
  while (i < text.size()) {
    // Non-space bytes move ahead one at a time. This cannot match inside a multibyte character of
    // valid UTF-8, because every form of space starts with an ASCII byte or a lead byte, never
    // with a continuation byte.
    if (const size_t n = UnicodeSpacePrefix(text.substr(i))) {
      if (i > start) pieces.push_back(text.substr(start, i - start));
      i += n;
      start = i;
    } else {
      ++i;
    }
  }
  // The last piece has no space after it to end it. Empty text, or text made only of space, gives
  // no pieces at all.
  if (i > start) pieces.push_back(text.substr(start, i - start));
  return pieces;
}

std::string_view TrimASCIISpace(std::string_view text) {
  return TrimRight(TrimLeft(text, kASCIISpace), kASCIISpace);
}

std::string_view TrimRightASCIISpace(std::string_view text) { return TrimRight(text, kASCIISpace); }

std::vector<std::string_view> SplitAtASCIISpace(std::string_view text) {
  std::vector<std::string_view> pieces;
  size_t i = 0;
  while (i < text.size()) {
    // Each search starts from the end of the previous piece, so a run of space of any length is
    // skipped at once.
    const size_t start = text.find_first_not_of(kASCIISpace, i);
    if (start == std::string_view::npos) break;
    size_t end = text.find_first_of(kASCIISpace, start);
    if (end == std::string_view::npos) end = text.size();
    pieces.push_back(text.substr(start, end - start));
    i = end;
  }
  return pieces;
}

// Only the end is trimmed: "a\r\n\r\n" becomes "a", and a leading "\n" stays.
std::string_view TrimRightLineBreaks(std::string_view text) { return TrimRight(text, "\r\n"); }

// A text made only of slashes, "/" for example, becomes empty.
std::string_view TrimSlashes(std::string_view text) { return TrimRight(TrimLeft(text, "/"), "/"); }

}  // namespace core
