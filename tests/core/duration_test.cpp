/*
 * Pins the duration parser, formatter and rounder to the behaviour of Go's time package.
 * ParseDuration accepts Go duration strings and refuses bad input with Go's exact messages, and
 * FormatDuration writes Go's String form. RoundDuration rounds half away from zero and saturates
 * at the ends. Durations are signed 64-bit nanosecond counts, so the tables lean on both ends of
 * that range, and one test checks that formatting and then parsing gives back the same count.
 */
#include "core/duration.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace {

using core::Duration;
using std::chrono::hours;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// The extreme nanosecond counts, about 2562047 hours either way. kMin is one nanosecond larger in
// magnitude than kMax.
constexpr Duration kMax{std::numeric_limits<int64_t>::max()};
constexpr Duration kMin{std::numeric_limits<int64_t>::min()};

struct ParseCase {
  std::string in;
  Duration want;
};

// Units may follow one another in any order and are summed. Integer parts are kept exactly:
// 9007199254740993ns is 2^53 + 1, which a double could not hold. Several cases spell kMin as
// -9223372036s854ms775us808ns, whose magnitude 2^63 is one past kMax, so the sign must be applied
// while the limit is checked.
TEST(ParseDurationTest, ReadsWhatGoReads) {
  const ParseCase cases[] = {
      {"0", Duration{0}},
      {"-0", Duration{0}},
      {"+0", Duration{0}},
      {"5s", seconds(5)},
      {"-5s", seconds(-5)},
      {"+5s", seconds(5)},
      {"5.6s", milliseconds(5600)},
      {"5.s", seconds(5)},
      {".5s", milliseconds(500)},
      {"1.004s", milliseconds(1004)},
      {"100.00100s", milliseconds(100001)},
      {"10ns", nanoseconds(10)},
      {"11us", microseconds(11)},
      {"12\u00b5s", microseconds(12)},  // micro sign
      {"12\u03bcs", microseconds(12)},  // Greek mu
      {"13ms", milliseconds(13)},
      {"15m", minutes(15)},
      {"16h", hours(16)},
      {"1h30m", minutes(90)},
      {"10.5s4m", minutes(4) + milliseconds(10500)},
      {"-2m3.4s", -(minutes(2) + milliseconds(3400))},
      {"1h2m3s4ms5us6ns", hours(1) + minutes(2) + seconds(3) + milliseconds(4) + microseconds(5) + nanoseconds(6)},
      {"39h9m14.425s", hours(39) + minutes(9) + milliseconds(14425)},
      {"0.3333333333333333333h", minutes(20)},
      {"9007199254740993ns", nanoseconds((int64_t{1} << 53) + 1)},
      {"9223372036854775807ns", kMax},
      {"9223372036854775.807us", kMax},
      {"9223372036s854ms775us807ns", kMax},
      {"-9223372036s854ms775us808ns", kMin},
      {"-9223372036854775808ns", kMin},
      {"-2562047h47m16.854775808s", kMin},
      {"0.100000000000000000000h", minutes(6)},
      {"0.830103483285477580700h", minutes(49) + seconds(48) + nanoseconds(372539827)},
  };
  for (const auto& c : cases) {
    auto got = core::ParseDuration(c.in);
    ASSERT_TRUE(got.has_value()) << c.in << ": " << got.error().message();
    EXPECT_EQ(got->count(), c.want.count()) << c.in;
  }
}

struct ErrorCase {
  std::string in;
  std::string message;
};

// Every message quotes the whole input. A number without a unit reports a missing unit, and input
// that does not start with a number (a lone sign, point or unit) is invalid. The unknown unit is
// everything between the number and the next digit or point, spaces included (" s"), so a micro
// sign without its 's' is unknown. Raw bytes are echoed unescaped, and any total above 2^63 - 1 or
// below -2^63 is invalid.
TEST(ParseDurationTest, RefusesWithGoMessages) {
  const ErrorCase cases[] = {
      {"", R"(time: invalid duration "")"},
      {"3", R"(time: missing unit in duration "3")"},
      {"1.5", R"(time: missing unit in duration "1.5")"},
      {"-", R"(time: invalid duration "-")"},
      {"s", R"(time: invalid duration "s")"},
      {".", R"(time: invalid duration ".")"},
      {"-.", R"(time: invalid duration "-.")"},
      {".s", R"(time: invalid duration ".s")"},
      {"+.s", R"(time: invalid duration "+.s")"},
      {"1d", R"(time: unknown unit "d" in duration "1d")"},
      {"1 s", R"(time: unknown unit " s" in duration "1 s")"},
      {"2hours", R"(time: unknown unit "hours" in duration "2hours")"},
      {"1\u00b5", R"(time: unknown unit "\xc2\xb5" in duration "1\xc2\xb5")"},
      {"\x85\x85", R"(time: invalid duration "\x85\x85")"},
      {"hello \xff" "ff world", R"(time: invalid duration "hello \xffff world")"},
      {"9223372036854775808ns", R"(time: invalid duration "9223372036854775808ns")"},
      {"9223372036854775.808us", R"(time: invalid duration "9223372036854775.808us")"},
      {"9223372036854ms775us808ns", R"(time: invalid duration "9223372036854ms775us808ns")"},
      {"-9223372036854775809ns", R"(time: invalid duration "-9223372036854775809ns")"},
      {"3000000h", R"(time: invalid duration "3000000h")"},
      {"99999999999999999999s", R"(time: invalid duration "99999999999999999999s")"},
  };
  for (const auto& c : cases) {
    auto got = core::ParseDuration(c.in);
    ASSERT_FALSE(got.has_value()) << c.in;
    EXPECT_EQ(got.error().message(), c.message);
  }
}

struct FormatCase {
  Duration in;
  std::string want;
};

// Below one second the largest fitting unit of ns, µs (micro sign) and ms is used, with trailing
// zeros of the fraction trimmed. From one second up the form is hours, minutes and seconds with
// fractional seconds. Leading zero units are dropped, but inner ones stay (15m0s, 1h0m0s), and
// zero prints as 0s.
TEST(FormatDurationTest, WritesGoDurationString) {
  const FormatCase cases[] = {
      {Duration{0}, "0s"},
      {nanoseconds(1), "1ns"},
      {nanoseconds(1100), "1.1\u00b5s"},
      {microseconds(1), "1\u00b5s"},
      {microseconds(2200), "2.2ms"},
      {milliseconds(500), "500ms"},
      {milliseconds(87), "87ms"},
      {milliseconds(1204), "1.204s"},
      {milliseconds(1500), "1.5s"},
      {milliseconds(3300), "3.3s"},
      {minutes(15), "15m0s"},
      {hours(1), "1h0m0s"},
      {minutes(4) + seconds(5), "4m5s"},
      {minutes(4) + milliseconds(5001), "4m5.001s"},
      {hours(5) + minutes(6) + milliseconds(7001), "5h6m7.001s"},
      {minutes(8) + nanoseconds(1), "8m0.000000001s"},
      {-(hours(2) + minutes(3) + seconds(4)), "-2h3m4s"},
      {milliseconds(-1), "-1ms"},
      {kMax, "2562047h47m16.854775807s"},
      {kMin, "-2562047h47m16.854775808s"},
  };
  for (const auto& c : cases) EXPECT_EQ(core::FormatDuration(c.in), c.want);
}

// The round trip includes kMax and kMin, so the formatter's text for the extremes must stay within
// the parser's range.
TEST(FormatDurationTest, ReadsBackWhatItWrites) {
  for (Duration d : {Duration(minutes(15)), Duration(milliseconds(1204)), Duration(-hours(7)), nanoseconds(123456789), kMax, kMin}) {
    auto back = core::ParseDuration(core::FormatDuration(d));
    ASSERT_TRUE(back.has_value()) << core::FormatDuration(d);
    EXPECT_EQ(back->count(), d.count());
  }
}

struct RoundCase {
  Duration d;
  Duration m;
  std::string want;
};

TEST(RoundDurationTest, RoundsHalfAwayFromZeroAndSaturates) {
  const Duration sample = hours(1) + minutes(15) + seconds(30) + nanoseconds(918273645);
  const RoundCase cases[] = {
      {sample, nanoseconds(0), "1h15m30.918273645s"},
      {sample, nanoseconds(-1), "1h15m30.918273645s"},
      {sample, nanoseconds(1), "1h15m30.918273645s"},
      {sample, microseconds(1), "1h15m30.918274s"},
      {sample, milliseconds(1), "1h15m30.918s"},
      {sample, seconds(1), "1h15m31s"},
      {sample, seconds(2), "1h15m30s"},
      {sample, minutes(1), "1h16m0s"},
      {sample, minutes(15), "1h15m0s"},
      {sample, hours(1), "1h0m0s"},
      {microseconds(87400), milliseconds(1), "87ms"},
      {microseconds(1204400), milliseconds(1), "1.204s"},
      {microseconds(1204500), milliseconds(1), "1.205s"},
      {microseconds(-1500), milliseconds(1), "-2ms"},
      {microseconds(-1400), milliseconds(1), "-1ms"},
      {kMax, nanoseconds(2), "2562047h47m16.854775807s"},
      {kMin, nanoseconds(3), "-2562047h47m16.854775808s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(core::FormatDuration(core::RoundDuration(c.d, c.m)), c.want)
        << core::FormatDuration(c.d) << " to " << core::FormatDuration(c.m);
  }
}

}  // namespace
