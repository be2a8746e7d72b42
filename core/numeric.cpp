#include "core/numeric.h"

#include <limits>

#include "core/ascii.h"

namespace core {

bool GoUnderscoresOK(std::string_view s) {
  // What the last byte was: '^' the start, '0' a digit or the base prefix,
  // '_' an underscore, '!' anything else.
  char saw = '^';
  size_t i = 0;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0') {
    const char prefix = ToLowerASCII(s[1]);
    if (prefix == 'b' || prefix == 'o' || prefix == 'x') {
      i = 2;
      saw = '0';
      hex = prefix == 'x';
    }
  }
  for (; i < s.size(); i++) {
    const char c = s[i];
    if (IsDigitASCII(c) || (hex && IsHexDigitASCII(c))) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

IntParse<uint64_t> ParseGoUint(std::string_view text, int bits) {
  if (text.empty()) return {0, IntParseStatus::kSyntax};
  std::string_view s = text;
  unsigned base = 10;
  if (s[0] == '0') {
    const char prefix = s.size() >= 3 ? ToLowerASCII(s[1]) : 0;
    if (prefix == 'b') {
      base = 2;
      s.remove_prefix(2);
    } else if (prefix == 'o') {
      base = 8;
      s.remove_prefix(2);
    } else if (prefix == 'x') {
      base = 16;
      s.remove_prefix(2);
    } else {
      base = 8;
      s.remove_prefix(1);
    }
  }
  const uint64_t maxValue = bits >= 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1;
  const uint64_t cutoff = ~uint64_t{0} / base + 1;  // the first n for which n * base overflows
  bool underscores = false;
  uint64_t n = 0;
  for (char c : s) {
    unsigned digit;
    if (c == '_') {
      underscores = true;
      continue;
    } else if (IsDigitASCII(c)) {
      digit = static_cast<unsigned>(c - '0');
    } else if (IsAlphaASCII(c)) {
      digit = static_cast<unsigned>(ToLowerASCII(c) - 'a' + 10);
    } else {
      return {0, IntParseStatus::kSyntax};
    }
    if (digit >= base) return {0, IntParseStatus::kSyntax};
    if (n >= cutoff) return {maxValue, IntParseStatus::kRange};
    n *= base;
    const uint64_t next = n + digit;
    if (next < n || next > maxValue) return {maxValue, IntParseStatus::kRange};
    n = next;
  }
  if (underscores && !GoUnderscoresOK(text)) return {0, IntParseStatus::kSyntax};
  return {n, IntParseStatus::kOk};
}

IntParse<int64_t> ParseGoInt(std::string_view text, int bits) {
  if (text.empty()) return {0, IntParseStatus::kSyntax};
  std::string_view s = text;
  const bool negative = s[0] == '-';
  if (s[0] == '+' || s[0] == '-') s.remove_prefix(1);
  const IntParse<uint64_t> magnitude = ParseGoUint(s, bits);
  if (magnitude.status == IntParseStatus::kSyntax) return {0, IntParseStatus::kSyntax};
  const uint64_t cutoff = uint64_t{1} << (bits - 1);  // the magnitude of the smallest value
  const uint64_t largest = negative ? cutoff : cutoff - 1;
  if (magnitude.status == IntParseStatus::kRange || magnitude.value > largest) {
    return {negative ? static_cast<int64_t>(0 - cutoff) : static_cast<int64_t>(cutoff - 1), IntParseStatus::kRange};
  }
  const int64_t value = negative ? static_cast<int64_t>(0 - magnitude.value) : static_cast<int64_t>(magnitude.value);
  return {value, IntParseStatus::kOk};
}

double Fmod(double x, double y) {
  if (std::isnan(x) || std::isnan(y) || std::isinf(x) || y == 0) return std::numeric_limits<double>::quiet_NaN();
  double r = std::fabs(x);
  const double d = std::fabs(y);
  if (r < d) return x;  // also for an infinite y
  // Long division in binary: subtract d * 2^k for falling k. Each step takes
  // t <= r < 2t, so the difference is exact (Sterbenz); doubling and
  // halving t are exact, as t never falls below d.
  double t = d;
  while (t * 2 <= r) t *= 2;  // an overflow to infinity ends the loop
  for (;;) {
    if (r >= t) r -= t;
    if (t == d) break;
    t /= 2;
  }
  return std::copysign(r, x);
}

}  // namespace core
