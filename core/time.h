#pragma once
// Wall-clock instants that remember the zone offset they were read with, as
// RFC 3339 text does ("2026-03-01T10:00:00+01:00" writes back the same way).
//
// The zero Time is 0001-01-01T00:00:00Z, the value of a time field that was
// never set. Comparisons look at the instant only, never at the offset.
//
// Besides the offset a Time keeps the zone's abbreviation when it has one
// ("UTC", or "CET" from the local zone), which the layout element MST shows;
// a time with only an offset shows that offset there ("+0100"), as Go does
// for a zone without a name.
//
// The abbreviation is kept as an index into a process-wide table of the
// names seen so far (UTC, the local zone's), so that a Time is 16 bytes. The
// table holds up to 255 names; a time read with a new name once it is full
// keeps only its offset. Offsets are held up to ±97 days (far beyond any
// zone's, which stay within a day); In and FromUnix clamp larger ones.
//
// Thread-safety: a Time is a plain value. Local() and ParseRFC3339 read the
// process's time zone (TZ), which must not change while they run.

#include <chrono>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/duration.h"
#include "core/error.h"

namespace core {

class Time {
 public:
  /// The zero time, 0001-01-01T00:00:00Z.
  Time() = default;

  /// The current instant, in UTC.
  static Time Now();
  /// The instant `unixSeconds` + `nanos` after 1970-01-01T00:00:00Z, shown at
  /// `offsetSeconds` east of UTC.
  static Time FromUnix(int64_t unixSeconds, int32_t nanos = 0, int32_t offsetSeconds = 0);
  /// From a system clock reading, in UTC.
  static Time FromSystem(std::chrono::system_clock::time_point tp);

  /// RFC 3339 with or without a fraction of any length; "T" or "t" between
  /// date and time; "Z", "z" or ±hh:mm with hh 00-23 and mm 00-59.
  /// Errors read like Go's: `parsing time "x" as "2006-01-02T15:04:05Z07:00":
  /// cannot parse "x" as "2006"`. A numeric offset that the local zone has at
  /// that instant takes the local zone's abbreviation.
  static Result<Time> ParseRFC3339(std::string_view text);

  /// RFC 3339 in the time's own offset ("Z" for offset 0), the fraction only
  /// as long as needed (up to nine digits, trailing zeros dropped).
  std::string FormatRFC3339Nano() const;
  /// FormatRFC3339Nano written at `buf` (room for kMaxRFC3339NanoLength
  /// bytes); returns the end.
  char* FormatRFC3339NanoTo(char* buf) const;
  static constexpr size_t kMaxRFC3339NanoLength = 64;
  /// Like FormatRFC3339Nano without any fraction.
  std::string FormatRFC3339() const;
  /// Formats with a Go reference layout ("2006-01-02 15:04:05", "15:04:05",
  /// "Jan 2 15:04", "Z07:00", ".000", ...), in the time's own offset.
  std::string Format(std::string_view layout) const;

  bool IsZero() const { return seconds_ == 0 && nanos_ == 0; }
  int64_t Unix() const;
  int32_t Nanosecond() const { return nanos_; }
  int32_t OffsetSeconds() const { return offset_; }
  /// As a system clock reading, saturated at what the clock can hold
  /// (about the years 1678 to 2262).
  std::chrono::system_clock::time_point ToSystem() const;

  /// The same instant at offset 0.
  Time UTC() const { return In(0); }
  /// The same instant at `offsetSeconds` east of UTC.
  Time In(int32_t offsetSeconds) const;
  /// The same instant in the local time zone (TZ and /etc/localtime), with
  /// the offset in force at that instant.
  Time Local() const;

  /// The time `d` later (earlier when negative); the offset stays.
  Time Add(Duration d) const;
  /// this - other, saturated at the range of Duration.
  Duration Sub(const Time& other) const;

  bool operator==(const Time& o) const { return seconds_ == o.seconds_ && nanos_ == o.nanos_; }
  std::strong_ordering operator<=>(const Time& o) const {
    if (auto c = seconds_ <=> o.seconds_; c != 0) return c;
    return nanos_ <=> o.nanos_;
  }
  /// Same instant and same offset.
  bool Identical(const Time& o) const { return *this == o && offset_ == o.offset_; }

 private:
  int64_t seconds_ = 0;  // seconds since 0001-01-01T00:00:00Z
  int32_t nanos_ = 0;    // [0, 1e9)
  int32_t offset_ : 24 = 0;  // seconds east of UTC, for display only
  // The zone's abbreviation as an index into the table of names (time.cpp):
  // 0 for a zone known only by its offset, 1 for UTC.
  uint32_t zone_ : 8 = 1;

  void SetZone(const char* name);
};

// Calendar arithmetic of the proleptic Gregorian calendar, for every year,
// 0 and before too; months run 1 to 12.

/// A date of the calendar.
struct CivilDate {
  int64_t year;
  int month;  // 1..12
  int day;    // 1..31
};

/// Days from 1970-01-01 to `year`-`month`-`day` (negative before it).
int64_t DaysFromCivil(int64_t year, int month, int day);
/// The date `days` days after 1970-01-01; DaysFromCivil's inverse.
CivilDate CivilFromDays(int64_t days);
/// Whether `year` has a February 29th.
constexpr bool IsLeapYear(int64_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }
/// The days of `month` (1 to 12) in `year`.
int DaysInMonth(int month, int64_t year);

/// True when `layout` holds at least one element of the reference notation
/// (2006, 01, Jan, 15, 04, 05, MST, -07:00, .000, ...), decided by the
/// layout's tokens alone, never by formatting a particular time.
bool LayoutHasElement(std::string_view layout);

}  // namespace core
