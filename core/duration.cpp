#include "core/duration.h"

#include <cstdint>
#include <limits>

#include "core/ascii.h"
#include "core/quote.h"

namespace core {
namespace {

constexpr uint64_t kNanosecond = 1;
constexpr uint64_t kMicrosecond = 1000 * kNanosecond;
constexpr uint64_t kMillisecond = 1000 * kMicrosecond;
constexpr uint64_t kSecond = 1000 * kMillisecond;
constexpr uint64_t kMinute = 60 * kSecond;
constexpr uint64_t kHour = 60 * kMinute;
constexpr uint64_t kLimit = uint64_t{1} << 63;  // magnitude of the most negative Duration

uint64_t UnitValue(std::string_view unit) {
  if (unit == "ns") return kNanosecond;
  if (unit == "us" || unit == "\u00b5s" || unit == "\u03bcs") return kMicrosecond;
  if (unit == "ms") return kMillisecond;
  if (unit == "s") return kSecond;
  if (unit == "m") return kMinute;
  if (unit == "h") return kHour;
  return 0;
}

std::unexpected<Error> Invalid(std::string_view original) {
  return Fail("time: invalid duration " + detail::TimeQuote(original));
}

}  // namespace

Result<Duration> ParseDuration(std::string_view text) {
  const std::string_view original = text;
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "0") return Duration{0};
  if (s.empty()) return Invalid(original);

  uint64_t total = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || IsDigitASCII(s[0]))) return Invalid(original);

    // The whole part; more than 2^63 cannot be any duration.
    uint64_t whole = 0;
    size_t i = 0;
    for (; i < s.size() && IsDigitASCII(s[i]); ++i) {
      if (whole > kLimit / 10) return Invalid(original);
      whole = whole * 10 + static_cast<uint64_t>(s[i] - '0');
      if (whole > kLimit) return Invalid(original);
    }
    const bool digitsBefore = i > 0;
    s.remove_prefix(i);

    // The fraction: digits past what 63 bits hold only cost precision.
    uint64_t fraction = 0;
    double scale = 1;
    bool digitsAfter = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      bool overflow = false;
      size_t j = 0;
      for (; j < s.size() && IsDigitASCII(s[j]); ++j) {
        if (overflow) continue;
        if (fraction > (kLimit - 1) / 10) {
          overflow = true;
          continue;
        }
        const uint64_t next = fraction * 10 + static_cast<uint64_t>(s[j] - '0');
        if (next > kLimit) {
          overflow = true;
          continue;
        }
        fraction = next;
        scale *= 10;
      }
      digitsAfter = j > 0;
      s.remove_prefix(j);
    }
    if (!digitsBefore && !digitsAfter) return Invalid(original);

    size_t unitLength = 0;
    while (unitLength < s.size() && s[unitLength] != '.' && !IsDigitASCII(s[unitLength])) ++unitLength;
    if (unitLength == 0) return Fail("time: missing unit in duration " + detail::TimeQuote(original));
    const std::string_view unitText = s.substr(0, unitLength);
    s.remove_prefix(unitLength);
    const uint64_t unit = UnitValue(unitText);
    if (unit == 0) {
      return Fail("time: unknown unit " + detail::TimeQuote(unitText) + " in duration " +
                  detail::TimeQuote(original));
    }

    if (whole > kLimit / unit) return Invalid(original);
    whole *= unit;
    if (fraction > 0) {
      // A double is exact enough here: fraction * unit / scale stays below
      // one hour in nanoseconds (3.6e12).
      whole += static_cast<uint64_t>(static_cast<double>(fraction) * (static_cast<double>(unit) / scale));
      if (whole > kLimit) return Invalid(original);
    }
    total += whole;
    if (total > kLimit) return Invalid(original);
  }
  if (negative) return Duration{static_cast<int64_t>(0 - total)};  // 2^63 wraps to the minimum
  if (total > kLimit - 1) return Invalid(original);
  return Duration{static_cast<int64_t>(total)};
}

namespace {

// Writes the fraction of v / 10^precision into the buffer ending at `w`
// (backwards), without trailing zeros and without the point when it is zero.
// Returns the new start and v / 10^precision.
char* FormatFraction(char* w, uint64_t* v, int precision) {
  bool print = false;
  for (int i = 0; i < precision; ++i) {
    const auto digit = static_cast<char>(*v % 10);
    print = print || digit != 0;
    if (print) *--w = static_cast<char>('0' + digit);
    *v /= 10;
  }
  if (print) *--w = '.';
  return w;
}

char* FormatInteger(char* w, uint64_t v) {
  if (v == 0) {
    *--w = '0';
    return w;
  }
  while (v > 0) {
    *--w = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  return w;
}

}  // namespace

std::string FormatDuration(Duration d) {
  // The longest text is "-2562047h47m16.854775808s".
  char buffer[32];
  char* const end = buffer + sizeof buffer;
  char* w = end;
  const int64_t n = d.count();
  const bool negative = n < 0;
  uint64_t u = negative ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);

  if (u < kSecond) {
    // Below one second the unit shrinks: "1.2ms", "3µs", "7ns".
    int precision = 0;
    *--w = 's';
    if (u == 0) return "0s";
    if (u < kMicrosecond) {
      *--w = 'n';
    } else if (u < kMillisecond) {
      precision = 3;
      *--w = '\xb5';  // U+00B5 MICRO SIGN in UTF-8
      *--w = '\xc2';
    } else {
      precision = 6;
      *--w = 'm';
    }
    w = FormatFraction(w, &u, precision);
    w = FormatInteger(w, u);
  } else {
    *--w = 's';
    w = FormatFraction(w, &u, 9);
    w = FormatInteger(w, u % 60);  // whole seconds
    u /= 60;
    if (u > 0) {
      *--w = 'm';
      w = FormatInteger(w, u % 60);
      u /= 60;
      // Hours are the largest unit: days differ in length.
      if (u > 0) {
        *--w = 'h';
        w = FormatInteger(w, u);
      }
    }
  }
  if (negative) *--w = '-';
  return std::string(w, end);
}

Duration RoundDuration(Duration d, Duration m) {
  const int64_t dv = d.count();
  const int64_t mv = m.count();
  if (mv <= 0) return d;
  // x + x < y without overflow, for x and y both non-negative.
  auto lessThanHalf = [](int64_t x, int64_t y) {
    return static_cast<uint64_t>(x) + static_cast<uint64_t>(x) < static_cast<uint64_t>(y);
  };
  int64_t r = dv % mv;
  if (dv < 0) {
    r = -r;
    if (lessThanHalf(r, mv)) return Duration{dv + r};
    int64_t rounded;
    if (!__builtin_sub_overflow(dv, mv - r, &rounded)) return Duration{rounded};
    return Duration{std::numeric_limits<int64_t>::min()};
  }
  if (lessThanHalf(r, mv)) return Duration{dv - r};
  int64_t rounded;
  if (!__builtin_add_overflow(dv, mv - r, &rounded)) return Duration{rounded};
  return Duration{std::numeric_limits<int64_t>::max()};
}

}  // namespace core
