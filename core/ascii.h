#pragma once
// ASCII character classes and case, for the texts whose case rules are
// ASCII's: HTTP header names and tokens, URL schemes, hex digests, JSON-RPC
// keys, flag names. Bytes outside ASCII are never changed or matched by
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

/// `text` with A-Z made a-z; every other byte kept.
inline std::string ToLowerASCII(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ToLowerASCII(c);
  return out;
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
