#pragma once
// One UTF-8 code point decoded by Go's rules (utf8.DecodeRune): overlong
// forms, surrogates (U+D800 to U+DFFF), values past U+10FFFF and sequences
// cut short are invalid, and an invalid sequence takes one byte, so that a
// reader goes on at the next byte and each stray byte stands alone. They are
// utf8proc_iterate's rules too, so this agrees with utf8proc on what is valid.

#include <cstddef>
#include <string_view>

namespace core {

/// U+FFFD, the character that stands for a byte that starts no valid
/// sequence.
inline constexpr char32_t kReplacementCharacter = 0xFFFD;

/// A code point at the start of a text and the bytes it took.
struct DecodedRune {
  char32_t codePoint = kReplacementCharacter;  // U+FFFD when not `valid`
  size_t length = 0;                           // 1 to 4; 1 when not `valid`, 0 for an empty text
  bool valid = false;                          // a valid U+FFFD in the text is valid, with length 3
};

/// The code point that starts `text`. Inline: the JSON reader and writer
/// call it for every code point beyond ASCII.
constexpr DecodedRune DecodeRune(std::string_view text) {
  if (text.empty()) return {};
  const auto lead = static_cast<unsigned char>(text[0]);
  if (lead < 0x80) return {lead, 1, true};
  constexpr DecodedRune kInvalid{kReplacementCharacter, 1, false};
  // 0x80-0xC1 continue a sequence or start an overlong two-byte one; 0xF5 and
  // up would start values past U+10FFFF.
  size_t length;
  char32_t codePoint;
  char32_t smallest;  // below it, the sequence is an overlong form
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, codePoint = lead & 0x1F, smallest = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, codePoint = lead & 0x0F, smallest = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, codePoint = lead & 0x07, smallest = 0x10000;
  } else {
    return kInvalid;
  }
  if (text.size() < length) return kInvalid;
  for (size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[i]);
    if ((next & 0xC0) != 0x80) return kInvalid;
    codePoint = codePoint << 6 | (next & 0x3F);
  }
  if (codePoint < smallest || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) return kInvalid;
  return {codePoint, length, true};
}

}  // namespace core
