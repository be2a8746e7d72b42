/*
 * Tests the calendar helpers and core::Time: proleptic Gregorian day counts, RFC 3339 parsing with
 * Go's error messages, formatting by Go reference layouts, zone names taken from TZ, arithmetic,
 * and conversions to and from the system clock. Each test that reads the local zone first sets TZ
 * through a ScopedTZ, whose destructor restores the old value, so results do not depend on the
 * machine's zone. Several tests reuse FormatCase to pair an already formatted string with its
 * expected text.
 */
#include "core/time.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using core::Time;
using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::nanoseconds;

// Sets TZ for the life of the object and puts the old value back.
class ScopedTZ {
 public:
  // The old value is copied into a std::string before setenv, because setenv may invalidate the
  // pointer getenv returned.
  explicit ScopedTZ(const char* tz) {
    if (const char* old = getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
  }
  // Nested ScopedTZ objects unwind in reverse order, so each restores the value that was current
  // when it was built.
  ~ScopedTZ() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
  }

 private:
  // nullopt means TZ was unset, which differs from TZ set to an empty string, so the destructor
  // unsets it rather than setting it to "".
  std::optional<std::string> old_;
};

// Central European time written as a POSIX rule, so no zone files are needed.
constexpr const char* kCET = "CET-1CEST,M3.5.0,M10.5.0/3";

// offset is in seconds east of UTC: "-07:00" gives -25200, and the Unix seconds grow by the same
// 25200 (1136239445 against 1136214245).
struct ParseCase {
  std::string in;
  int64_t unixSeconds;
  int32_t nanos;
  int32_t offset;
  std::string rfc3339Nano;  // written back
};

// Day numbers count from 1970-01-01. The leap day 2000-02-29 (11016) is followed directly by
// 2000-03-01 (11017), and year 0 has a February 29.
TEST(CalendarTest, DaysFromCivilAndBack) {
  struct Case {
    int64_t year;
    int month, day;
    int64_t days;
  } cases[] = {
      {1970, 1, 1, 0},         {1969, 12, 31, -1},       {2000, 2, 29, 11016}, {2000, 3, 1, 11017},
      {1900, 3, 1, -25508},    {2024, 12, 31, 20088},    {9999, 12, 31, 2932896},
      {1, 1, 1, -719162},      // the zero Time's day
      {0, 3, 1, -719468},      // the start of the algorithm's first era
      {0, 2, 29, -719469},     // year 0 is a leap year
      {-1, 12, 31, -719529},
  };
  // Each case is checked in both directions: civil date to day number, then day number back to
  // year, month and day.
  for (const Case& c : cases) {
    EXPECT_EQ(core::DaysFromCivil(c.year, c.month, c.day), c.days) << c.year << "-" << c.month << "-" << c.day;
    const core::CivilDate date = core::CivilFromDays(c.days);
    EXPECT_EQ(date.year, c.year) << c.days;
    EXPECT_EQ(date.month, c.month) << c.days;
    EXPECT_EQ(date.day, c.day) << c.days;
  }
  // Every day of eight centuries on both sides of year 0 follows the one
  // before it.
  core::CivilDate previous = core::CivilFromDays(-1100000);
  // ASSERT rather than EXPECT stops at the first bad day, so a broken conversion in this loop of
  // nearly two million days reports once instead of flooding the output.
  for (int64_t days = -1100000 + 1; days < 700000; ++days) {
    const core::CivilDate date = core::CivilFromDays(days);
    // Same year and month, with the day one higher.
    const bool nextDay = date.year == previous.year && date.month == previous.month && date.day == previous.day + 1;
    // Otherwise it must be day 1 right after the previous month's last day: the same year when the
    // month went up by one, or January of the next year after December.
    const bool nextMonth = date.day == 1 && previous.day == core::DaysInMonth(previous.month, previous.year) &&
                           (date.month == previous.month + 1 ? date.year == previous.year
                                                             : date.month == 1 && previous.month == 12 &&
                                                                   date.year == previous.year + 1);
    ASSERT_TRUE(nextDay || nextMonth) << days;
    ASSERT_EQ(core::DaysFromCivil(date.year, date.month, date.day), days);
    previous = date;
  }
}

// Leap years are those divisible by 4, except centuries not divisible by 400. Negative years
// follow the same rule, so -4 and -400 are leap years and -100 is not.
TEST(CalendarTest, LeapYearsAndMonthLengths) {
  struct Case {
    int64_t year;
    bool leap;
  } years[] = {{2024, true}, {2023, false}, {2000, true}, {1900, false}, {2100, false},
               {0, true},    {-4, true},    {-1, false},  {-100, false}, {-400, true}};
  for (const Case& c : years) {
    EXPECT_EQ(core::IsLeapYear(c.year), c.leap) << c.year;
    EXPECT_EQ(core::DaysInMonth(2, c.year), c.leap ? 29 : 28) << c.year;
  }
  // Month lengths for 2023, a common year.
  const int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  for (int month = 1; month <= 12; ++month) EXPECT_EQ(core::DaysInMonth(month, 2023), lengths[month - 1]) << month;
}

// TZ is fixed to UTC0 because a parsed offset can take the local zone's name, and the local zone
// would otherwise vary by machine. The cases show lower-case "t" and "z" accepted and written back
// in upper case; "+00:00" written back as "Z"; a comma taken as the decimal mark; digits past the
// ninth cut rather than rounded; and "1969-12-31T23:59:59.9Z" giving Unix -1 with 900000000
// nanoseconds, so whole seconds round down and nanoseconds stay non-negative.
TEST(TimeTest, ParsesRFC3339) {
  ScopedTZ tz("UTC0");
  const ParseCase cases[] = {
      {"2006-01-02T15:04:05Z", 1136214245, 0, 0, "2006-01-02T15:04:05Z"},
      {"2006-01-02T15:04:05z", 1136214245, 0, 0, "2006-01-02T15:04:05Z"},
      {"2006-01-02t15:04:05Z", 1136214245, 0, 0, "2006-01-02T15:04:05Z"},
      {"2006-01-02t15:04:05.5z", 1136214245, 500000000, 0, "2006-01-02T15:04:05.5Z"},
      {"2006-01-02T15:04:05-07:00", 1136239445, 0, -25200, "2006-01-02T15:04:05-07:00"},
      {"2026-03-01T10:00:00+01:00", 1772355600, 0, 3600, "2026-03-01T10:00:00+01:00"},
      {"2026-03-01T09:00:00+00:00", 1772355600, 0, 0, "2026-03-01T09:00:00Z"},
      {"2006-01-02T15:04:05.5Z", 1136214245, 500000000, 0, "2006-01-02T15:04:05.5Z"},
      {"2006-01-02T15:04:05.999999999Z", 1136214245, 999999999, 0, "2006-01-02T15:04:05.999999999Z"},
      {"2006-01-02T15:04:05.000000001Z", 1136214245, 1, 0, "2006-01-02T15:04:05.000000001Z"},
      {"2006-01-02T15:04:05.1234567891234Z", 1136214245, 123456789, 0, "2006-01-02T15:04:05.123456789Z"},
      {"2006-01-02T15:04:05.100Z", 1136214245, 100000000, 0, "2006-01-02T15:04:05.1Z"},
      {"2006-01-02T15:04:05,25Z", 1136214245, 250000000, 0, "2006-01-02T15:04:05.25Z"},
      {"2024-02-29T00:00:00Z", 1709164800, 0, 0, "2024-02-29T00:00:00Z"},
      {"2000-02-29T23:59:59+23:59", 951782459, 0, 86340, "2000-02-29T23:59:59+23:59"},
      {"2000-02-29T23:59:59-23:59", 951955139, 0, -86340, "2000-02-29T23:59:59-23:59"},
      {"1969-12-31T23:59:59.9Z", -1, 900000000, 0, "1969-12-31T23:59:59.9Z"},
      {"0001-01-01T00:00:00Z", -62135596800, 0, 0, "0001-01-01T00:00:00Z"},
      {"9999-12-31T23:59:59.999999999Z", 253402300799, 999999999, 0, "9999-12-31T23:59:59.999999999Z"},
  };
  // The message after ASSERT_TRUE is evaluated only when the assertion fails, so t.error() is read
  // only when there is an error.
  for (const auto& c : cases) {
    auto t = Time::ParseRFC3339(c.in);
    ASSERT_TRUE(t.has_value()) << c.in << ": " << t.error().message();
    EXPECT_EQ(t->Unix(), c.unixSeconds) << c.in;
    EXPECT_EQ(t->Nanosecond(), c.nanos) << c.in;
    EXPECT_EQ(t->OffsetSeconds(), c.offset) << c.in;
    EXPECT_EQ(t->FormatRFC3339Nano(), c.rfc3339Nano) << c.in;
  }
}

struct ErrorCase {
  std::string in;
  std::string message;
};

// Syntax errors have Go's form: the input, the layout, the unparsed rest and the layout element it
// failed at. Range errors and trailing text give a shorter form without the layout. Non-ASCII
// bytes and control characters are written as \x escapes, as the "ä" and newline cases show. An
// offset of -24:60 is reported as an hour error, so the hour is checked before the minute. A dot
// with no digits fails at the zone element.
TEST(TimeTest, RefusesMalformedTextWithGoMessages) {
  const std::string as = R"( as "2006-01-02T15:04:05Z07:00": cannot parse )";
  const ErrorCase cases[] = {
      {"", R"(parsing time "")" + as + R"("" as "2006")"},
      {"x", R"(parsing time "x")" + as + R"("x" as "2006")"},
      {"20x6-01-02T15:04:05Z", R"(parsing time "20x6-01-02T15:04:05Z")" + as + R"("20x6-01-02T15:04:05Z" as "2006")"},
      {"2026/03/01", R"(parsing time "2026/03/01")" + as + R"("/03/01" as "-")"},
      {"2026-3-01T10:00:00Z", R"(parsing time "2026-3-01T10:00:00Z")" + as + R"("3-01T10:00:00Z" as "01")"},
      {"2026-03-1T10:00:00Z", R"(parsing time "2026-03-1T10:00:00Z")" + as + R"("1T10:00:00Z" as "02")"},
      {"2026-03-01", R"(parsing time "2026-03-01")" + as + R"("" as "T")"},
      {"2026-03-01 10:00:00Z", R"(parsing time "2026-03-01 10:00:00Z")" + as + R"(" 10:00:00Z" as "T")"},
      {"2026-03-01T1:00:00Z", R"(parsing time "2026-03-01T1:00:00Z")" + as + R"("1:00:00Z" as "15")"},
      {"2026-03-01T10:0:00Z", R"(parsing time "2026-03-01T10:0:00Z")" + as + R"("0:00Z" as "04")"},
      {"2026-03-01T10:00", R"(parsing time "2026-03-01T10:00")" + as + R"("" as ":")"},
      {"2026-03-01T10:00:00", R"(parsing time "2026-03-01T10:00:00")" + as + R"("" as "Z07:00")"},
      {"2026-03-01T10:00:00+0100", R"(parsing time "2026-03-01T10:00:00+0100")" + as + R"("+0100" as "Z07:00")"},
      {"2026-03-01T10:00:00*01:00", R"(parsing time "2026-03-01T10:00:00*01:00")" + as + R"("*01:00" as "Z07:00")"},
      {"2026-03-01T10:00:00+0a:00", R"(parsing time "2026-03-01T10:00:00+0a:00")" + as + R"("+0a:00" as "Z07:00")"},
      {"2026-03-01T10:00:00.Z", R"(parsing time "2026-03-01T10:00:00.Z")" + as + R"(".Z" as "Z07:00")"},
      {"\u00e4", R"(parsing time "\xc3\xa4")" + as + R"("\xc3\xa4" as "2006")"},
      {"2026-13-01T10:00:00Z", R"(parsing time "2026-13-01T10:00:00Z": month out of range)"},
      {"2026-00-01T10:00:00Z", R"(parsing time "2026-00-01T10:00:00Z": month out of range)"},
      {"2026-02-29T10:00:00Z", R"(parsing time "2026-02-29T10:00:00Z": day out of range)"},
      {"2100-02-29T10:00:00Z", R"(parsing time "2100-02-29T10:00:00Z": day out of range)"},
      {"2026-04-31T10:00:00Z", R"(parsing time "2026-04-31T10:00:00Z": day out of range)"},
      {"2026-04-00T10:00:00Z", R"(parsing time "2026-04-00T10:00:00Z": day out of range)"},
      {"2026-03-01T24:00:00Z", R"(parsing time "2026-03-01T24:00:00Z": hour out of range)"},
      {"2026-03-01T10:60:00Z", R"(parsing time "2026-03-01T10:60:00Z": minute out of range)"},
      {"2026-03-01T10:00:60Z", R"(parsing time "2026-03-01T10:00:60Z": second out of range)"},
      {"2026-03-01T10:00:00+25:00", R"(parsing time "2026-03-01T10:00:00+25:00": time zone offset hour out of range)"},
      {"2026-03-01T10:00:00+24:00", R"(parsing time "2026-03-01T10:00:00+24:00": time zone offset hour out of range)"},
      {"2026-03-01T10:00:00-24:60", R"(parsing time "2026-03-01T10:00:00-24:60": time zone offset hour out of range)"},
      {"2026-03-01T10:00:00+01:61", R"(parsing time "2026-03-01T10:00:00+01:61": time zone offset minute out of range)"},
      {"2026-03-01T10:00:00+01:60", R"(parsing time "2026-03-01T10:00:00+01:60": time zone offset minute out of range)"},
      {"2026-03-01x10:00:00Z", R"(parsing time "2026-03-01x10:00:00Z")" + as + R"("x10:00:00Z" as "T")"},
      {"2026-03-01T10:00:00Zjunk", R"(parsing time "2026-03-01T10:00:00Zjunk": extra text: "junk")"},
      {"2026-03-01T10:00:00+01:00 ", R"(parsing time "2026-03-01T10:00:00+01:00 ": extra text: " ")"},
      {"2026-03-01T10:00:00Z\n", R"(parsing time "2026-03-01T10:00:00Z\x0a": extra text: "\x0a")"},
  };
  // Every input must be refused, and the whole message must match.
  for (const auto& c : cases) {
    auto t = Time::ParseRFC3339(c.in);
    ASSERT_FALSE(t.has_value()) << c.in;
    EXPECT_EQ(t.error().message(), c.message);
  }
}

// In the layout tests, layout is passed to Format. Elsewhere it holds text that was already
// formatted.
struct FormatCase {
  std::string layout;
  std::string want;
};

// The reference elements are 2006 year, 01 month, 02 day, 15 or 3 hour, 04 minute, 05 second, plus
// Mon, Jan, MST and the offset forms. "_2" pads the day with a space. "002" is the day of the
// year: February 4 is 31 + 4 = 35, so it gives "035", and "__2" gives " 35". ".000" keeps that
// many digits, cut short. ".999" drops trailing zeros and drops the dot as well when no digit
// remains, which is why "05.9" gives "57".
TEST(TimeTest, FormatsGoReferenceLayouts) {
  // Wednesday 2009-02-04 21:00:57.012345678 at -08:00, a zone known only by
  // its offset.
  const Time t = Time::FromUnix(1233810057, 12345678, -8 * 3600);
  const FormatCase cases[] = {
      {"2006-01-02T15:04:05Z07:00", "2009-02-04T21:00:57-08:00"},
      {"2006-01-02T15:04:05.999999999Z07:00", "2009-02-04T21:00:57.012345678-08:00"},
      {"2006-01-02 15:04:05", "2009-02-04 21:00:57"},
      {"2006-01-02T15:04:05.000-07:00", "2009-02-04T21:00:57.012-08:00"},
      {"Mon Jan _2 15:04:05 2006", "Wed Feb  4 21:00:57 2009"},
      {"Mon Jan _2 15:04:05 MST 2006", "Wed Feb  4 21:00:57 -0800 2009"},
      {"Monday, 02-Jan-06 15:04:05 MST", "Wednesday, 04-Feb-09 21:00:57 -0800"},
      {"02 Jan 06 15:04 -0700", "04 Feb 09 21:00 -0800"},
      {"January 2, 2006", "February 4, 2009"},
      {"1/2/06", "2/4/09"},
      {"Jan 2 15:04", "Feb 4 21:00"},
      {"3:04PM", "9:00PM"},
      {"3:04pm", "9:00pm"},
      {"03:04:05 PM", "09:00:57 PM"},
      {"15:4:5", "21:0:57"},
      {"15:04:05", "21:00:57"},
      {"15:04:05.000", "21:00:57.012"},
      {"05.000000", "57.012345"},
      {"05.000000000", "57.012345678"},
      {"05.0000000000", "57.012345678"},
      {"05.999", "57.012"},
      {"05.9", "57"},
      {"05,999999999", "57,012345678"},
      {"2006-002 __2", "2009-035  35"},
      {"Z0700 Z07:00 Z07 Z07:00:00 Z070000", "-0800 -08:00 -08 -08:00:00 -080000"},
      {"-0700 -07:00 -07 -07:00:00 -070000", "-0800 -08:00 -08 -08:00:00 -080000"},
      {"_2006", "_2009"},
      {".0001", ".0002"},  // no fraction: a digit follows the zeros, so "01" is the month
      {"Janet Month", "Janet Month"},
      {"hello", "hello"},
      {"", ""},
  };
  // Each layout is formatted from the same instant at -08:00. The zone has no name, so "MST" falls
  // back to the numeric offset "-0800".
  for (const auto& c : cases) EXPECT_EQ(t.Format(c.layout), c.want) << c.layout;
}

// At offset 0, the "Z" forms write Z while "-07:00" writes +00:00. An offset of 5415 seconds shows
// as +01:30 unless the layout asks for seconds, and with no zone name "MST" gives the numeric
// +0130. Shifting the 09:00 UTC instant by -09:30 lands on 23:30 of the previous day. The zero
// Time is a Monday, and one nanosecond before it falls in year 0.
TEST(TimeTest, FormatsOffsetsAndZoneNames) {
  const Time utc = Time::FromUnix(1772355600);
  const FormatCase cases[] = {
      {utc.Format("MST Z07:00 -07:00 Z0700"), "UTC Z +00:00 Z"},
      {utc.In(3600 + 30 * 60 + 15).Format("Z07:00 Z07:00:00 MST"), "+01:30 +01:30:15 +0130"},
      {utc.In(-(9 * 3600 + 30 * 60)).Format("2006-01-02T15:04:05Z07:00 MST"), "2026-02-28T23:30:00-09:30 -0930"},
      {Time::FromUnix(0, 0, -3600).FormatRFC3339(), "1969-12-31T23:00:00-01:00"},
      {Time().Format("Mon 2006-01-02 MST"), "Mon 0001-01-01 UTC"},
      {Time().Add(nanoseconds(-1)).FormatRFC3339Nano(), "0000-12-31T23:59:59.999999999Z"},
  };
  // Each pair compares a string built above with its expected text.
  for (const auto& c : cases) EXPECT_EQ(c.layout, c.want);
}

// FormatRFC3339 drops the fraction entirely, so 999999999 nanoseconds are cut rather than rounded.
// FormatRFC3339Nano trims trailing zeros. UTC() resets the offset so that Z is written.
TEST(TimeTest, RFC3339WritersDropTrailingZerosAndUseZ) {
  const FormatCase cases[] = {
      {Time::FromUnix(1772355600, 500000000).FormatRFC3339Nano(), "2026-03-01T09:00:00.5Z"},
      {Time::FromUnix(1772355600, 120000000, 3600).FormatRFC3339Nano(), "2026-03-01T10:00:00.12+01:00"},
      {Time::FromUnix(1772355600, 1).FormatRFC3339Nano(), "2026-03-01T09:00:00.000000001Z"},
      {Time::FromUnix(1772355600, 0).FormatRFC3339Nano(), "2026-03-01T09:00:00Z"},
      {Time::FromUnix(1772355600, 999999999).FormatRFC3339(), "2026-03-01T09:00:00Z"},
      {Time::FromUnix(1772355600, 0, 3600).UTC().FormatRFC3339(), "2026-03-01T09:00:00Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.layout, c.want);
}

// FormatRFC3339Nano writes the common times itself: at the edges of that
// it agrees with the layout walk.
TEST(TimeTest, RFC3339NanoAgreesWithItsLayout) {
  const Time t = Time::FromUnix(1772355600, 120000000);
  // The edges are years 0, -1 and 10000, offsets carrying seconds, offsets of three-digit hours,
  // and the largest kept offset. Year -1 ends one second before -62167219200, which is 0000-01-01:
  // -719468 for March 1 minus the 60 days of January and a leap February, times 86400.
  const Time times[] = {
      Time(),
      Time().Add(nanoseconds(-1)),                        // year 0
      Time::FromUnix(-62167219200 - 1),                   // year -1
      Time::FromUnix(253402300799, 999999999),            // 9999-12-31T23:59:59.999999999
      Time::FromUnix(253402300800),                       // year 10000
      t.In(30),                                           // seconds of an offset are not shown
      t.In(-30),
      t.In(-(99 * 3600 + 59 * 60)),
      t.In(100 * 3600),                                   // three digits of hours
      t.In(-8388607),
      Time::FromUnix(1772355600, 10, -3600),
  };
  // Failures are labeled by Unix seconds so the failing entry can be found.
  for (const Time& c : times) {
    EXPECT_EQ(c.FormatRFC3339Nano(), c.Format("2006-01-02T15:04:05.999999999Z07:00")) << c.Unix();
  }
}

// The zero Time is 0001-01-01T00:00:00Z, day -719162, so -719162 × 86400 = -62135596800 seconds. A
// parse of that same text also counts as zero, while the Unix epoch does not.
TEST(TimeTest, ZeroTime) {
  const Time zero;
  EXPECT_TRUE(zero.IsZero());
  EXPECT_EQ(zero.FormatRFC3339Nano(), "0001-01-01T00:00:00Z");
  EXPECT_EQ(zero.Unix(), -62135596800);
  EXPECT_FALSE(Time::FromUnix(0).IsZero());
  auto parsed = Time::ParseRFC3339("0001-01-01T00:00:00Z");
  ASSERT_TRUE(parsed.has_value());
  EXPECT_TRUE(parsed->IsZero());
  EXPECT_EQ(zero.ToSystem(), std::chrono::system_clock::time_point::min());  // beyond the clock's range
}

// 1768467600 is 09:00 UTC on January 15 and 1784106000 is 09:00 UTC on July 15, so the CET rule
// gives +01:00 in winter and +02:00 in summer. Inside the inner scope, Local() drops the explicit
// +01:00 and uses TZ as it is now. The inner ScopedTZ then puts CET back before the outer one
// restores the original.
TEST(TimeTest, LocalFollowsTZ) {
  ScopedTZ tz(kCET);
  const FormatCase cases[] = {
      {Time::FromUnix(1768467600).Local().Format("2006-01-02 15:04 MST Z07:00"), "2026-01-15 10:00 CET +01:00"},
      {Time::FromUnix(1784106000).Local().Format("2006-01-02 15:04 MST Z07:00"), "2026-07-15 11:00 CEST +02:00"},
      {Time::FromUnix(1784106000, 250000000).Local().FormatRFC3339Nano(), "2026-07-15T11:00:00.25+02:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.layout, c.want);
  {
    ScopedTZ utc("UTC0");
    EXPECT_EQ(Time::FromUnix(1768467600).In(3600).Local().Format("15:04 MST Z07:00"), "09:00 UTC Z");
  }
}

// The local name is taken only when the parsed offset equals the zone's offset at that instant. A
// mismatch, including "+00:00" under CET in January, falls back to the numeric form. Only "Z"
// gives UTC.
TEST(TimeTest, ParsedOffsetTakesTheLocalZoneNameWhenItMatches) {
  ScopedTZ tz(kCET);
  const FormatCase cases[] = {
      {"2026-01-15T10:00:00+01:00", "CET"},
      {"2026-07-15T11:00:00+02:00", "CEST"},
      {"2026-01-15T11:00:00+02:00", "+0200"},  // CET has +01:00 in January
      {"2026-01-15T09:00:00+00:00", "+0000"},
      {"2026-01-15T09:00:00Z", "UTC"},
  };
  for (const auto& c : cases) {
    auto t = Time::ParseRFC3339(c.layout);
    ASSERT_TRUE(t.has_value()) << c.layout;
    EXPECT_EQ(t->Format("MST"), c.want) << c.layout;
  }
}

// 0.9 s plus 1.5 s carries into the seconds, giving second 02 with 0.4 s. Subtracting 900000001 ns
// from 0.9 s borrows one second and leaves 999999999 ns.
TEST(TimeTest, ArithmeticAndComparison) {
  const Time a = Time::FromUnix(1772355600, 900000000);
  const Time b = a.Add(milliseconds(1500));
  EXPECT_EQ(b.Unix(), 1772355602);
  EXPECT_EQ(b.Nanosecond(), 400000000);
  EXPECT_EQ(b.Sub(a), milliseconds(1500));
  EXPECT_EQ(a.Sub(b), milliseconds(-1500));
  EXPECT_EQ(a.Add(milliseconds(-1000)).Sub(a), milliseconds(-1000));
  EXPECT_EQ(a.Add(nanoseconds(-900000001)).Nanosecond(), 999999999);
  EXPECT_EQ(a.In(3600).Add(hours(2)).OffsetSeconds(), 3600);  // the offset stays
  EXPECT_LT(a, b);

  // The same instant at two offsets is equal but not identical.
  const Time plusOne = a.In(3600);
  // Equality compares only the instant, while Identical also compares the offset. a.In(0) is
  // identical to a because FromUnix defaults to offset 0.
  EXPECT_EQ(a, plusOne);
  EXPECT_FALSE(a.Identical(plusOne));
  EXPECT_TRUE(a.Identical(a.In(0)));

  // Sub saturates like Go's.
  const Time far = Time::FromUnix(253402300799);
  // About ten thousand years is far more than an int64 count of nanoseconds can hold, so the
  // difference saturates at max one way and min the other.
  EXPECT_EQ(far.Sub(Time()).count(), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(Time().Sub(far).count(), std::numeric_limits<int64_t>::min());
}

// FromUnix normalizes nanoseconds outside [0, 1e9) into the seconds, both by borrowing and by
// carrying.
TEST(TimeTest, UnixAndSystemClockConversions) {
  const Time t = Time::FromUnix(10, -1);  // nanos out of range are carried
  EXPECT_EQ(t.Unix(), 9);
  EXPECT_EQ(t.Nanosecond(), 999999999);
  EXPECT_EQ(Time::FromUnix(10, 1500000000).Unix(), 11);

  const auto now = std::chrono::system_clock::now();
  const Time fromClock = Time::FromSystem(now);
  // A system clock reading converts to Time and back exactly, with offset 0. A point 1.5 s before
  // the epoch rounds its second down to 23:59:58 and keeps 0.5 s.
  EXPECT_EQ(fromClock.ToSystem(), now);
  EXPECT_EQ(fromClock.OffsetSeconds(), 0);
  const auto before = std::chrono::system_clock::time_point(std::chrono::nanoseconds(-1500000000));
  EXPECT_EQ(Time::FromSystem(before).FormatRFC3339Nano(), "1969-12-31T23:59:58.5Z");
  EXPECT_GT(Time::Now(), Time::FromUnix(1700000000));
}

// An element anywhere counts, as "x 05 y" shows with the seconds inside literal text. A name
// followed by a lower-case letter, as in "Month" or "Janet", stays literal text.
TEST(LayoutHasElementTest, ByTheLayoutsTokens) {
  for (std::string_view layout : {"15:04", "Mon", "2006", "Jan 2", "3PM", ".000", "MST", "-07:00", "x 05 y"}) {
    EXPECT_TRUE(core::LayoutHasElement(layout)) << layout;
  }
  // "Month" is no element (Mon followed by a lower-case letter), nor are
  // the digits 7, 8 and 9 alone.
  for (std::string_view layout : {"", "hello", "Month", "789", "Janet", "T:"}) {
    EXPECT_FALSE(core::LayoutHasElement(layout)) << layout;
  }
}

// Zone names are kept in a table shared by the process; every time keeps
// its own through copies, later zones and other names.
TEST(TimeTest, ZoneNamesStayWithTheirTimes) {
  // Each entry keeps the name and offset that TZ had when its time was made.
  struct Zoned {
    std::string name;
    int offset;
    Time t;
  };
  std::vector<Zoned> seen;
  // The names run from QAA to QCH and the hours from -6 to 7. The ScopedTZ ends with each
  // iteration, so every time must keep its name after TZ has moved on. The instants are one second
  // apart.
  for (int i = 0; i < 60; ++i) {
    const std::string name = std::string("Q") + static_cast<char>('A' + i / 26) + static_cast<char>('A' + i % 26);
    const int hours = i % 14 - 6;
    // POSIX TZ offsets are west of UTC.
    ScopedTZ tz((name + std::to_string(-hours)).c_str());
    seen.push_back({name, hours * 3600, Time::FromUnix(1768467600 + i).Local()});
  }
  // Each copy keeps the name and offset. UTC() and In() drop the name: In at offset 0 shows UTC,
  // and any other offset shows the numeric form built here from the zero Time.
  for (size_t i = 0; i < seen.size(); ++i) {
    const Zoned& z = seen[i];
    const Time copy = z.t;
    EXPECT_EQ(copy.Format("MST"), z.name) << i;
    EXPECT_EQ(copy.OffsetSeconds(), z.offset) << i;
    EXPECT_TRUE(copy.Identical(z.t)) << i;
    EXPECT_EQ(copy.UTC().Format("MST"), "UTC") << i;
    EXPECT_EQ(copy.In(z.offset).Format("MST"), z.offset == 0 ? "UTC" : Time().In(z.offset).Format("-0700")) << i;
    // The name is for display: equal instants compare equal across zones.
    EXPECT_EQ(copy, Time::FromUnix(1768467600 + static_cast<int64_t>(i)));
    // Comparison follows the instant, which grows by one second per entry, whatever the zones.
    if (i > 0) {
      EXPECT_GT(copy, seen[i - 1].t);
    }
  }
  // A name seen again is the same entry; a parse under the zone takes it.
  {
    // QAB's offset here (+1) matches the parsed +01:00, so the parse takes the name. This name was
    // seen at i = 1 with -5 hours.
    ScopedTZ tz("QAB-1");
    auto t = Time::ParseRFC3339("2026-01-15T10:00:00+01:00");
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->Format("15:04 MST"), "10:00 QAB");
    EXPECT_EQ(t->Format("MST"), seen[1].t.Format("MST"));
  }
}

// Names in angle brackets keep up to seven characters. At eight, only the offset is shown. A
// numeric abbreviation is shown as it stands.
TEST(TimeTest, ZoneNameLengths) {
  const FormatCase cases[] = {
      {"<ABCDEFG>-3", "ABCDEFG +03:00"},   // seven characters: kept
      {"<ABCDEFGH>-3", "+0300 +03:00"},    // eight: only the offset
      {"<+0530>-5:30", "+0530 +05:30"},    // a numeric abbreviation
      {"UTC0", "UTC Z"},
  };
  // Each case sets TZ only for its own iteration.
  for (const auto& c : cases) {
    ScopedTZ tz(c.layout.c_str());
    EXPECT_EQ(Time::FromUnix(1768467600).Local().Format("MST Z07:00"), c.want) << c.layout;
  }
}

// Eight threads format a local time at once under the same TZ. got is sized before the threads
// start, so each thread writes only its own element.
TEST(TimeTest, ZoneNamesFromSeveralThreads) {
  ScopedTZ tz("QTH-2");
  std::vector<std::string> got(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < got.size(); ++i) {
    threads.emplace_back([&got, i] { got[i] = Time::FromUnix(1768467600).Local().Format("15:04 MST"); });
  }
  // All threads are joined before the results are read.
  for (auto& t : threads) t.join();
  for (const auto& g : got) EXPECT_EQ(g, "11:00 QTH");
}

// Offsets are kept up to about 97 days either way; beyond that they are
// clamped (no zone is more than a day from UTC).
TEST(TimeTest, OffsetRange) {
  const Time t = Time::FromUnix(1768467600);
  const struct {
    int32_t in, want;
  } cases[] = {
      {-(23 * 3600 + 59 * 60), -(23 * 3600 + 59 * 60)},
      {8388607, 8388607},
      {8388608, 8388607},
      {-8388608, -8388607},
      {std::numeric_limits<int32_t>::max(), 8388607},
      {std::numeric_limits<int32_t>::min(), -8388607},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(t.In(c.in).OffsetSeconds(), c.want) << c.in;
    EXPECT_EQ(Time::FromUnix(1768467600, 0, c.in).OffsetSeconds(), c.want) << c.in;
    // Only the offset is clamped, never the instant, so the time still equals t.
    EXPECT_EQ(t.In(c.in), t) << c.in;
  }
}

}  // namespace
