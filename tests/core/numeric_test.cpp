/*
 * Checks core's numeric helpers against fixed references: Trunc, Round and Fmod must equal libm
 * bit for bit, FloorDiv must round quotients toward negative infinity, and the Go-style literal
 * helpers must take base prefixes, underscores and signs as the tables say. The parse tables also
 * fix the value that comes with each status: 0 with kSyntax, and the limit of the requested bit
 * width that was passed with kRange.
 */
#include "core/numeric.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

namespace {

// Edge values the tables share: both infinities, a quiet NaN, the smallest subnormal and the
// largest finite double.
constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kNotANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double kTiny = std::numeric_limits<double>::denorm_min();
constexpr double kHuge = std::numeric_limits<double>::max();

// Equal as libm's answer is: the same bits, any NaN for a NaN.
void ExpectSame(double got, double want, const char* what, double x, double y = 0) {
  // NaN results are compared only as NaN, whatever their sign or payload bits; any other value
  // must match in every bit, so 0.0 against -0.0 fails.
  if (std::isnan(want)) {
    EXPECT_TRUE(std::isnan(got)) << what << "(" << x << ", " << y << ") = " << got;
  } else {
    EXPECT_EQ(std::bit_cast<uint64_t>(got), std::bit_cast<uint64_t>(want))
        << what << "(" << x << ", " << y << ") = " << got << ", want " << want;
  }
}

TEST(NumericTest, TruncAndRoundAgreeWithLibm) {
  // Halfway points separate Round, which goes away from zero, from Trunc, and 0.5000000000000001
  // and 2.499999999999999 sit just past and just short of a half. 4503599627370495.5 is 2^52 -
  // 0.5, the largest double with a fraction. 9007199254740993.0 cannot be held exactly and becomes
  // 2^53.
  const double values[] = {0.0,  -0.0,  0.4,   -0.4,  0.5,    -0.5,   0.5000000000000001, 1.5,
                           -1.5, 2.5,   -2.5,  2.499999999999999,   1e15 + 0.5,         -1e15 - 0.5,
                           4503599627370495.5, 4503599627370496.0, 9007199254740993.0, 1e300, -1e300,
                           kTiny, -kTiny, kHuge, -kHuge, kInfinity, -kInfinity, kNotANumber};
  for (double x : values) {
    ExpectSame(core::Trunc(x), std::trunc(x), "Trunc", x);
    ExpectSame(core::Round(x), std::round(x), "Round", x);
  }
}

TEST(NumericTest, FmodAgreesWithLibm) {
  // Every pair is tried, so zero divisors, infinite dividends, NaN on either side and the
  // subnormals 1e-310 and 5e-324 all meet each other.
  const double values[] = {0.0, -0.0, 1.0, -1.0, 3.0, 0.1, -7.5, 1e-310, 5e-324, 1e300, kHuge, -kHuge, kInfinity, -kInfinity, kNotANumber};
  for (double x : values) {
    for (double y : values) ExpectSame(core::Fmod(x, y), std::fmod(x, y), "Fmod", x, y);
  }
  // Any pair of bit patterns: every exponent distance, subnormals included.
  std::mt19937_64 random(20261216);
  // Shifting y right by i % 12 bits clears its sign bit, and for larger shifts its upper exponent
  // bits, so y is often far smaller than x; the fixed seed makes a failing pair come back on each
  // run.
  for (int i = 0; i < 4000; ++i) {
    const double x = std::bit_cast<double>(random());
    const double y = std::bit_cast<double>(random() >> (i % 12));
    ExpectSame(core::Fmod(x, y), std::fmod(x, y), "Fmod", x, y);
  }
}

TEST(NumericTest, FloorDivRoundsDown) {
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  struct Case {
    int64_t a, b, want;
  } cases[] = {
      {7, 2, 3},   {-7, 2, -4}, {7, -2, -4}, {-7, -2, 3},   {-6, 2, -3}, {6, -2, -3},
      {0, 5, 0},   {0, -5, 0},  {-1, 3600, -1}, {-3600, 3600, -1}, {-3601, 3600, -2},
      {kMin, 1, kMin}, {kMin, 2, kMin / 2}, {kMin + 1, 2, kMin / 2},
  };
  // C++ division truncates, so -7 / 2 gives -3 where FloorDiv must give -4, and -3601 / 3600 must
  // give -2. (kMin + 1) / 2 is -2^62 + 0.5, which floors to -2^62, the same as kMin / 2.
  for (const Case& c : cases) EXPECT_EQ(core::FloorDiv(c.a, c.b), c.want) << c.a << " / " << c.b;
}

TEST(NumericTest, UnderscoresFollowGosRule) {
  struct Case {
    const char* literal;
    // ok is true when each underscore stands between digits or right after a base prefix, where a
    // leading 0 counts as one, as in "0_7"; "1_.5", "1e_5" and "0x_" fail because a point, an
    // exponent mark or the end is beside it.
    bool ok;
  } cases[] = {
      {"1_000", true},     {"1__000", false},  {"_1", false},     {"1_", false},
      {"-1_0", true},      {"+_1", false},     {"0x_1f", true},   {"0X_1F", true},
      {"0xa_b", true},     {"0b_1_0", true},   {"0o_7", true},    {"0_7", true},
      {"0x_", false},      {"0x__1", false},   {"1_.5", false},   {"1._5", false},
      {"1_0.5_0", true},   {"1e_5", false},    {"1_e5", false},   {"1e5_0", true},
      // Hex digits count only after 0x: "a" is no digit in a decimal literal.
      {"1_a", false},      {"0xg_1", false},   {"", true},        {"12", true},
      // Text that is no number at all passes when its underscores stand well:
      // the parser says what it is.
      {"abc", true},       {"0b", true},
  };
  for (const Case& c : cases) EXPECT_EQ(core::GoUnderscoresOK(c.literal), c.ok) << c.literal;
}

using core::IntParseStatus;

TEST(NumericTest, GoUintTakesBasePrefixesAndUnderscores) {
  constexpr uint64_t kMax64 = ~uint64_t{0};
  struct Case {
    const char* text;
    int bits;
    uint64_t value;
    IntParseStatus status;
  } cases[] = {
      {"0", 64, 0, IntParseStatus::kOk},
      {"42", 64, 42, IntParseStatus::kOk},
      {"0x1F", 64, 31, IntParseStatus::kOk},
      {"0X1f", 64, 31, IntParseStatus::kOk},
      {"0b101", 64, 5, IntParseStatus::kOk},
      {"0B101", 64, 5, IntParseStatus::kOk},
      {"0o17", 64, 15, IntParseStatus::kOk},
      {"017", 64, 15, IntParseStatus::kOk},
      {"00", 64, 0, IntParseStatus::kOk},
      {"1_000", 64, 1000, IntParseStatus::kOk},
      {"0x_ff", 64, 255, IntParseStatus::kOk},
      {"18446744073709551615", 64, kMax64, IntParseStatus::kOk},
      {"0xffffffffffffffff", 64, kMax64, IntParseStatus::kOk},
      {"255", 8, 255, IntParseStatus::kOk},
      // A digit the base has not, a prefix without digits, a sign, a space.
      {"", 64, 0, IntParseStatus::kSyntax},
      {"08", 64, 0, IntParseStatus::kSyntax},
      {"0b2", 64, 0, IntParseStatus::kSyntax},
      {"0x1g", 64, 0, IntParseStatus::kSyntax},
      {"1a", 64, 0, IntParseStatus::kSyntax},
      {"0x", 64, 0, IntParseStatus::kSyntax},
      {"0b", 64, 0, IntParseStatus::kSyntax},
      {"+1", 64, 0, IntParseStatus::kSyntax},
      {"-1", 64, 0, IntParseStatus::kSyntax},
      {" 1", 64, 0, IntParseStatus::kSyntax},
      {"1.5", 64, 0, IntParseStatus::kSyntax},
      {"\xc2\xb2", 64, 0, IntParseStatus::kSyntax},
      // Underscores are checked after the digits.
      {"_1", 64, 0, IntParseStatus::kSyntax},
      {"1__0", 64, 0, IntParseStatus::kSyntax},
      {"1_", 64, 0, IntParseStatus::kSyntax},
      // Past the range: the largest value of the bits asked for, at the
      // first digit too many, even with no digit after it.
      {"18446744073709551616", 64, kMax64, IntParseStatus::kRange},
      {"0x10000000000000000", 64, kMax64, IntParseStatus::kRange},
      {"256", 8, 255, IntParseStatus::kRange},
      {"0b111111111", 8, 255, IntParseStatus::kRange},
      {"99999999999999999999x", 64, kMax64, IntParseStatus::kRange},
      {"_99999999999999999999", 64, kMax64, IntParseStatus::kRange},
  };
  // Range is decided while the digits are read, so "_99999999999999999999" and
  // "99999999999999999999x" give kRange rather than kSyntax, and "256" in 8 bits comes back as
  // 255.
  for (const Case& c : cases) {
    const core::IntParse<uint64_t> got = core::ParseGoUint(c.text, c.bits);
    EXPECT_EQ(got.status, c.status) << c.text << " in " << c.bits << " bits";
    EXPECT_EQ(got.value, c.value) << c.text << " in " << c.bits << " bits";
  }
}

TEST(NumericTest, GoIntTakesASignAndKeepsItsRange) {
  constexpr int64_t kMin64 = std::numeric_limits<int64_t>::min();
  constexpr int64_t kMax64 = std::numeric_limits<int64_t>::max();
  struct Case {
    const char* text;
    int bits;
    int64_t value;
    IntParseStatus status;
  } cases[] = {
      {"7", 64, 7, IntParseStatus::kOk},
      {"+7", 64, 7, IntParseStatus::kOk},
      {"-7", 64, -7, IntParseStatus::kOk},
      {"-0x80", 8, -128, IntParseStatus::kOk},
      {"127", 8, 127, IntParseStatus::kOk},
      {"-0o_17", 64, -15, IntParseStatus::kOk},
      {"9223372036854775807", 64, kMax64, IntParseStatus::kOk},
      {"-9223372036854775808", 64, kMin64, IntParseStatus::kOk},
      {"", 64, 0, IntParseStatus::kSyntax},
      {"-", 64, 0, IntParseStatus::kSyntax},
      {"--1", 64, 0, IntParseStatus::kSyntax},
      {"+-1", 64, 0, IntParseStatus::kSyntax},
      {"-_1", 64, 0, IntParseStatus::kSyntax},
      {"-08", 64, 0, IntParseStatus::kSyntax},
      // Past either end: the end that was passed.
      {"128", 8, 127, IntParseStatus::kRange},
      {"-129", 8, -128, IntParseStatus::kRange},
      {"9223372036854775808", 64, kMax64, IntParseStatus::kRange},
      {"-9223372036854775809", 64, kMin64, IntParseStatus::kRange},
      {"-99999999999999999999", 64, kMin64, IntParseStatus::kRange},
      {"2147483648", 32, 2147483647, IntParseStatus::kRange},
  };
  // A negative value reaches one past the positive limit: "-0x80" in 8 bits is -128 with kOk,
  // while "128" gives 127 with kRange. "2147483648" in 32 bits gives 2^31 - 1, though int64_t
  // could hold it.
  for (const Case& c : cases) {
    const core::IntParse<int64_t> got = core::ParseGoInt(c.text, c.bits);
    EXPECT_EQ(got.status, c.status) << c.text << " in " << c.bits << " bits";
    EXPECT_EQ(got.value, c.value) << c.text << " in " << c.bits << " bits";
  }
}

}  // namespace
