#pragma once

// Integer division that rounds down, Go's integer parsing with base
// prefixes and its rule for underscores in number literals, and rounding and
// remainders of doubles, exact and without libm.
//
// The program links no libm (cmd/halvon-ai/CMakeLists.txt): loading one
// more shared library costs every run about half a millisecond, and the
// few functions it needed are simple to do exactly here. Use these instead
// of std::trunc, std::round, std::llround, std::nearbyint and std::fmod.
// std::fabs and std::copysign compile to bit operations and stay.

#include <cmath>
#include <cstdint>
#include <string_view>

namespace core {

/// `a` / `b` rounded toward negative infinity (-7 / 2 is -4), where C++
/// rounds toward zero; `b` must not be 0.
constexpr int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if (a % b != 0 && (a < 0) != (b < 0)) --q;
  return q;
}

/// Whether the underscores of the number literal `s` stand where Go's
/// strconv allows them (its underscoreOK): each one between two digits, or
/// between a base prefix (0b, 0o, 0x, either case) and a digit, after an
/// optional sign. Text without underscores passes whatever else it holds;
/// whether it is a number is for the parser to say.
bool GoUnderscoresOK(std::string_view s);

/// How a Go-style integer parse ended.
enum class IntParseStatus { kOk, kSyntax, kRange };

/// The result of a Go-style integer parse: on kRange `value` is the nearest
/// value that fits, as Go returns it; on kSyntax 0. Each caller words its
/// own error.
template <typename T>
struct IntParse {
  T value = 0;
  IntParseStatus status = IntParseStatus::kOk;
};

/// Go's strconv.ParseUint(`text`, 0, `bits`), `bits` 1 to 64: decimal, or
/// after a base prefix of either case binary (0b), octal (0o, or a bare
/// leading 0) or hex (0x); underscores where GoUnderscoresOK allows them; no
/// sign. As in Go, the first digit past the range ends the parse with
/// kRange, whatever follows it.
IntParse<uint64_t> ParseGoUint(std::string_view text, int bits);

/// Go's strconv.ParseInt(`text`, 0, `bits`), `bits` 1 to 64: an optional
/// "+" or "-", then what ParseGoUint reads.
IntParse<int64_t> ParseGoInt(std::string_view text, int bits);

/// The integer part of `x`, toward zero (std::trunc): NaN and infinities
/// come back unchanged, the sign of a zero result is kept.
inline double Trunc(double x) {
  constexpr double kTwo52 = 4503599627370496.0;  // from here on every double is whole
  if (!(std::fabs(x) < kTwo52)) return x;
  return std::copysign(static_cast<double>(static_cast<int64_t>(x)), x);
}

/// `x` rounded to the nearest whole number, halves away from zero
/// (std::round).
inline double Round(double x) {
  constexpr double kTwo52 = 4503599627370496.0;
  if (!(std::fabs(x) < kTwo52)) return x;
  double t = Trunc(x);
  if (std::fabs(x - t) >= 0.5) t += std::copysign(1.0, x);  // x - t is exact
  return std::copysign(t, x);
}

/// The remainder of x / y with the sign of `x`, exactly (std::fmod): NaN
/// when either is NaN, `x` is infinite or `y` is zero; `x` when `y` is
/// infinite.
double Fmod(double x, double y);

}  // namespace core
