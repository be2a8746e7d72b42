#pragma once
// ASCII character classes and case, for the texts whose case rules are
// ASCII's: HTTP header names and tokens, URL schemes, hex digests, JSON-RPC
// keys, flag names; and the value of a hex digit. Bytes outside ASCII are never changed or matched by
// case. Text compared by Unicode's rules uses apitypes' ToLower instead.

#include <string>
#include <string_view>

namespace core {

constexpr bool IsUpperASCII(char c) { return c >= 'A' && c <= 'Z'; }
constexpr bool IsLowerASCII(char c) { return c >= 'a' && c <= 'z'; }
constexpr bool IsAlphaASCII(char c) { return IsUpperASCII(c) || IsLowerASCII(c); }
constexpr bool IsDigitASCII(char c) { return c >= '0' && c <= '9'; }
constexpr bool IsAlnumASCII(char c) { return IsAlphaASCII(c) || IsDigitASCII(c); }

constexpr char ToLowerASCII(char c) { return IsUpperASCII(c) ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char ToUpperASCII(char c) { return IsLowerASCII(c) ? static_cast<char>(c - 'a' + 'A') : c; }

/// The value 0 to 15 of the hex digit `c` (0-9, a-f, A-F), or -1 when `c`
/// is no hex digit.
constexpr int HexDigitValue(char c) {
  if (IsDigitASCII(c)) return c - '0';
  const char lower = ToLowerASCII(c);
  if (lower >= 'a' && lower <= 'f') return lower - 'a' + 10;
  return -1;
}

/// Whether `c` is a hex digit of either case.
constexpr bool IsHexDigitASCII(char c) { return HexDigitValue(c) >= 0; }

/// Whether `c` is one of 0-9 and a-f, the digits of a lower-case hex digest
/// (what `HexLower` writes).
constexpr bool IsLowerHexDigitASCII(char c) { return IsDigitASCII(c) || (c >= 'a' && c <= 'f'); }

/// `text` with A-Z made a-z; every other byte kept.
inline std::string ToLowerASCII(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ToLowerASCII(c);
  return out;
}

/// `text` with a-z made A-Z; every other byte kept.
inline std::string ToUpperASCII(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ToUpperASCII(c);
  return out;
}

/// `text` with its first byte made a-z when it is A-Z: a reason that the
/// system or a library words as a sentence ("No such file or directory")
/// as the program words it after a colon ("no such file or directory").
inline std::string LowerFirstASCII(std::string text) {
  if (!text.empty()) text[0] = ToLowerASCII(text[0]);
  return text;
}

/// Whether `a` and `b` are equal once A-Z are made a-z.
constexpr bool EqualFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ToLowerASCII(a[i]) != ToLowerASCII(b[i])) return false;
  }
  return true;
}

}  // namespace core
