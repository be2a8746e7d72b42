#include "core/numeric.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kNotANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double kTiny = std::numeric_limits<double>::denorm_min();
constexpr double kHuge = std::numeric_limits<double>::max();

// Equal as libm's answer is: the same bits, any NaN for a NaN.
void ExpectSame(double got, double want, const char* what, double x, double y = 0) {
  if (std::isnan(want)) {
    EXPECT_TRUE(std::isnan(got)) << what << "(" << x << ", " << y << ") = " << got;
  } else {
    EXPECT_EQ(std::bit_cast<uint64_t>(got), std::bit_cast<uint64_t>(want))
        << what << "(" << x << ", " << y << ") = " << got << ", want " << want;
  }
}

TEST(NumericTest, TruncAndRoundAgreeWithLibm) {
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
  const double values[] = {0.0, -0.0, 1.0, -1.0, 3.0, 0.1, -7.5, 1e-310, 5e-324, 1e300, kHuge, -kHuge, kInfinity, -kInfinity, kNotANumber};
  for (double x : values) {
    for (double y : values) ExpectSame(core::Fmod(x, y), std::fmod(x, y), "Fmod", x, y);
  }
  // Any pair of bit patterns: every exponent distance, subnormals included.
  std::mt19937_64 random(20261216);
  for (int i = 0; i < 4000; ++i) {
    const double x = std::bit_cast<double>(random());
    const double y = std::bit_cast<double>(random() >> (i % 12));
    ExpectSame(core::Fmod(x, y), std::fmod(x, y), "Fmod", x, y);
  }
}

}  // namespace
