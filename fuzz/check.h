#pragma once
// A failed property of a fuzz target: prints what broke and aborts, which
// libFuzzer records as a crash (with the input saved) and which fails the
// seed run of the tests.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "wire/value.h"

namespace fuzz {

[[noreturn]] inline void Fail(std::string_view what, std::string_view first, std::string_view second) {
  // An empty view may hold a null pointer, which %s must never be given,
  // whatever the precision.
  auto text = [](std::string_view s) { return s.empty() ? "" : s.data(); };
  std::fprintf(stderr, "fuzz check failed: %.*s\n--- first:\n%.*s\n--- second:\n%.*s\n---\n",
               static_cast<int>(what.size()), text(what), static_cast<int>(first.size()), text(first),
               static_cast<int>(second.size()), text(second));
  std::abort();
}

/// Aborts unless `first` == `second`, showing both.
inline void Same(std::string_view what, std::string_view first, std::string_view second) {
  if (first != second) Fail(what, first, second);
}

inline void Check(bool ok, std::string_view what, std::string_view detail = {}) {
  if (!ok) Fail(what, detail, {});
}

/// Whether `s` is valid UTF-8 (no overlong forms, surrogates or code points
/// beyond U+10FFFF).
inline bool ValidUTF8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t width = c < 0x80 ? 1 : (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3 : (c >= 0xF0 && c <= 0xF4) ? 4 : 0;
    if (width == 0 || i + width > s.size()) return false;
    char32_t cp = width == 1 ? c : c & (0xFF >> (width + 1));
    for (size_t k = 1; k < width; k++) {
      const auto next = static_cast<unsigned char>(s[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (next & 0x3F);
    }
    if ((width == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (width == 4 && (cp < 0x10000 || cp > 0x10FFFF))) {
      return false;
    }
    i += width;
  }
  return true;
}

/// Whether `s` is fit to print as it is: valid UTF-8 without C0 controls
/// (tab aside), DEL or C1 controls, so it cannot drive a terminal.
inline bool TerminalSafe(std::string_view s) {
  if (!ValidUTF8(s)) return false;
  for (size_t i = 0; i < s.size(); i++) {
    const auto c = static_cast<unsigned char>(s[i]);
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
    if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) <= 0x9F) return false;
  }
  return true;
}

/// Whether every text and key in `v` is valid UTF-8. The writers put U+FFFD
/// for bytes that are not, so only such values can read back unchanged.
inline bool ValidUTF8Value(const wire::Value& v) {
  switch (v.type()) {
    case wire::Value::Type::String: return ValidUTF8(v.asString());
    case wire::Value::Type::Array:
      for (const wire::Value& item : v.asArray()) {
        if (!ValidUTF8Value(item)) return false;
      }
      return true;
    case wire::Value::Type::Object:
      for (const auto& [key, item] : v.asObject()) {
        if (!ValidUTF8(key) || !ValidUTF8Value(item)) return false;
      }
      return true;
    default: return true;
  }
}

/// Value equality that takes NaN as equal to itself (YAML's .nan reads as
/// one; Value's own == follows double's ==).
inline bool SameValue(const wire::Value& a, const wire::Value& b) {
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case wire::Value::Type::Number:
      return a.asNumber() == b.asNumber() || (std::isnan(a.asNumber()) && std::isnan(b.asNumber()));
    case wire::Value::Type::Array: {
      if (a.asArray().size() != b.asArray().size()) return false;
      for (size_t i = 0; i < a.asArray().size(); i++) {
        if (!SameValue(a.asArray()[i], b.asArray()[i])) return false;
      }
      return true;
    }
    case wire::Value::Type::Object: {
      if (a.asObject().size() != b.asObject().size()) return false;
      for (auto i = a.asObject().begin(), j = b.asObject().begin(); i != a.asObject().end(); ++i, ++j) {
        if (i->first != j->first || !SameValue(i->second, j->second)) return false;
      }
      return true;
    }
    default:
      return a == b;
  }
}

}  // namespace fuzz
