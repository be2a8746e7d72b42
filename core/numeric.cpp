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
