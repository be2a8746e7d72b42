#include "core/time.h"

// Implementation notes. Layouts follow Go's reference notation element by
// element (the scanner below mirrors Go's rules, such as "Jan" counting only
// when no lower-case letter follows). ParseRFC3339 walks the elements of the
// layout "2006-01-02T15:04:05Z07:00" the way Go's time.Parse does, with its
// leniencies (a fraction written after "," as well as ".", digits past the
// ninth dropped) and its error texts, so that messages that embed a parse
// error read as they do in the platform's other tools. Unlike Go's layout
// walk, every field has its two digits, the hour too, as RFC 3339 asks; a
// lower-case "t" and "z", which RFC 3339 allows, are read as "T" and "Z"; and
// an offset has hours 00-23 and minutes 00-59, so that every time read
// writes back as text that reads again.

#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>

#include "core/numeric.h"
#include "core/quote.h"

namespace core {
namespace {

// Seconds from 0001-01-01 to 1970-01-01 (719162 days).
constexpr int64_t kUnixToInternal = 62135596800;
constexpr int64_t kSecondsPerDay = 86400;
constexpr int64_t kNanosPerSecond = 1000000000;

constexpr std::string_view kLayoutRFC3339 = "2006-01-02T15:04:05Z07:00";
constexpr std::string_view kLayoutRFC3339Nano = "2006-01-02T15:04:05.999999999Z07:00";

constexpr const char* kMonthNames[] = {"January", "February", "March",     "April",   "May",      "June",
                                       "July",    "August",   "September", "October", "November", "December"};
constexpr const char* kDayNames[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

bool IsDigitAt(std::string_view s, size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; }

// Go's appendInt: `x` in decimal, zero-padded to `width` digits, a minus sign
// in front of the padding.
void AppendInt(std::string& out, int64_t x, int width) {
  uint64_t u = static_cast<uint64_t>(x);
  if (x < 0) {
    out += '-';
    u = 0 - u;
  }
  char digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u > 0);
  for (int pad = width - n; pad > 0; --pad) out += '0';
  while (n > 0) out += digits[--n];
}

// The elements of a layout, named after Go's.
enum class Element {
  kNone,
  kLongMonth,        // January
  kMonth,            // Jan
  kNumMonth,         // 1
  kZeroMonth,        // 01
  kLongWeekDay,      // Monday
  kWeekDay,          // Mon
  kDay,              // 2
  kUnderDay,         // _2
  kZeroDay,          // 02
  kUnderYearDay,     // __2
  kZeroYearDay,      // 002
  kHour,             // 15
  kHour12,           // 3
  kZeroHour12,       // 03
  kMinute,           // 4
  kZeroMinute,       // 04
  kSecond,           // 5
  kZeroSecond,       // 05
  kLongYear,         // 2006
  kYear,             // 06
  kPM,               // PM
  kpm,               // pm
  kTZ,               // MST
  kISO8601TZ,        // Z0700
  kISO8601SecondsTZ, // Z070000
  kISO8601ShortTZ,   // Z07
  kISO8601ColonTZ,   // Z07:00
  kISO8601ColonSecondsTZ,  // Z07:00:00
  kNumTZ,            // -0700
  kNumSecondsTZ,     // -070000
  kNumShortTZ,       // -07
  kNumColonTZ,       // -07:00
  kNumColonSecondsTZ,  // -07:00:00
  kFracSecond0,      // .0, .00, ... (trailing zeros kept)
  kFracSecond9,      // .9, .99, ... (trailing zeros dropped)
};

struct Chunk {
  std::string_view prefix;  // literal text before the element
  Element element = Element::kNone;
  std::string_view suffix;  // the rest of the layout
  int fractionDigits = 0;   // for kFracSecond0/9
  char separator = '.';     // for kFracSecond0/9
};

bool StartsWithLowerCase(std::string_view s) { return !s.empty() && s[0] >= 'a' && s[0] <= 'z'; }

// Go's nextStdChunk: the first element of `layout`, with the literal text in
// front of it and what follows.
Chunk NextChunk(std::string_view layout) {
  auto at = [&](size_t i, std::string_view word) { return layout.substr(i, word.size()) == word; };
  auto found = [&](size_t i, Element e, size_t length) {
    return Chunk{layout.substr(0, i), e, layout.substr(i + length)};
  };
  for (size_t i = 0; i < layout.size(); ++i) {
    switch (layout[i]) {
      case 'J':
        if (at(i, "Jan")) {
          if (at(i, "January")) return found(i, Element::kLongMonth, 7);
          if (!StartsWithLowerCase(layout.substr(i + 3))) return found(i, Element::kMonth, 3);
        }
        break;
      case 'M':
        if (at(i, "Mon")) {
          if (at(i, "Monday")) return found(i, Element::kLongWeekDay, 6);
          if (!StartsWithLowerCase(layout.substr(i + 3))) return found(i, Element::kWeekDay, 3);
        }
        if (at(i, "MST")) return found(i, Element::kTZ, 3);
        break;
      case '0':
        if (i + 1 < layout.size() && layout[i + 1] >= '1' && layout[i + 1] <= '6') {
          static constexpr Element kZeroX[] = {Element::kZeroMonth,  Element::kZeroDay,    Element::kZeroHour12,
                                               Element::kZeroMinute, Element::kZeroSecond, Element::kYear};
          return found(i, kZeroX[layout[i + 1] - '1'], 2);
        }
        if (at(i, "002")) return found(i, Element::kZeroYearDay, 3);
        break;
      case '1':
        if (at(i, "15")) return found(i, Element::kHour, 2);
        return found(i, Element::kNumMonth, 1);
      case '2':
        if (at(i, "2006")) return found(i, Element::kLongYear, 4);
        return found(i, Element::kDay, 1);
      case '_':
        if (at(i, "_2")) {
          // "_2006" is a literal "_" before the year.
          if (at(i, "_2006")) return Chunk{layout.substr(0, i + 1), Element::kLongYear, layout.substr(i + 5)};
          return found(i, Element::kUnderDay, 2);
        }
        if (at(i, "__2")) return found(i, Element::kUnderYearDay, 3);
        break;
      case '3':
        return found(i, Element::kHour12, 1);
      case '4':
        return found(i, Element::kMinute, 1);
      case '5':
        return found(i, Element::kSecond, 1);
      case 'P':
        if (at(i, "PM")) return found(i, Element::kPM, 2);
        break;
      case 'p':
        if (at(i, "pm")) return found(i, Element::kpm, 2);
        break;
      case '-':
        if (at(i, "-070000")) return found(i, Element::kNumSecondsTZ, 7);
        if (at(i, "-07:00:00")) return found(i, Element::kNumColonSecondsTZ, 9);
        if (at(i, "-0700")) return found(i, Element::kNumTZ, 5);
        if (at(i, "-07:00")) return found(i, Element::kNumColonTZ, 6);
        if (at(i, "-07")) return found(i, Element::kNumShortTZ, 3);
        break;
      case 'Z':
        if (at(i, "Z070000")) return found(i, Element::kISO8601SecondsTZ, 7);
        if (at(i, "Z07:00:00")) return found(i, Element::kISO8601ColonSecondsTZ, 9);
        if (at(i, "Z0700")) return found(i, Element::kISO8601TZ, 5);
        if (at(i, "Z07:00")) return found(i, Element::kISO8601ColonTZ, 6);
        if (at(i, "Z07")) return found(i, Element::kISO8601ShortTZ, 3);
        break;
      case '.':
      case ',':
        // A run of 0s or 9s after the point is a fraction of a second when no
        // further digit follows the run.
        if (i + 1 < layout.size() && (layout[i + 1] == '0' || layout[i + 1] == '9')) {
          const char digit = layout[i + 1];
          size_t j = i + 1;
          while (j < layout.size() && layout[j] == digit) ++j;
          if (!IsDigitAt(layout, j)) {
            Chunk c{layout.substr(0, i), digit == '0' ? Element::kFracSecond0 : Element::kFracSecond9,
                    layout.substr(j)};
            c.fractionDigits = static_cast<int>(j - (i + 1));
            c.separator = layout[i];
            return c;
          }
        }
        break;
      default:
        break;
    }
  }
  return Chunk{layout, Element::kNone, {}};
}

void AppendOffset(std::string& out, Element e, int32_t offset) {
  const bool iso = e == Element::kISO8601TZ || e == Element::kISO8601ColonTZ || e == Element::kISO8601SecondsTZ ||
                   e == Element::kISO8601ShortTZ || e == Element::kISO8601ColonSecondsTZ;
  if (offset == 0 && iso) {
    out += 'Z';
    return;
  }
  int32_t zone = offset / 60;  // minutes
  int32_t absOffset = offset;
  if (zone < 0) {
    out += '-';
    zone = -zone;
    absOffset = -absOffset;
  } else {
    out += '+';
  }
  AppendInt(out, zone / 60, 2);
  const bool colon = e == Element::kISO8601ColonTZ || e == Element::kNumColonTZ ||
                     e == Element::kISO8601ColonSecondsTZ || e == Element::kNumColonSecondsTZ;
  if (colon) out += ':';
  if (e != Element::kNumShortTZ && e != Element::kISO8601ShortTZ) AppendInt(out, zone % 60, 2);
  const bool seconds = e == Element::kISO8601SecondsTZ || e == Element::kNumSecondsTZ ||
                       e == Element::kNumColonSecondsTZ || e == Element::kISO8601ColonSecondsTZ;
  if (seconds) {
    if (e == Element::kNumColonSecondsTZ || e == Element::kISO8601ColonSecondsTZ) out += ':';
    AppendInt(out, absOffset % 60, 2);
  }
}

void AppendFraction(std::string& out, int32_t nanos, const Chunk& c) {
  const bool trim = c.element == Element::kFracSecond9;
  if (trim && nanos == 0) return;
  const size_t start = out.size();
  out += c.separator;
  // Nine digits, cut to the layout's count (more than nine show nine).
  char digits[9];
  for (int i = 8, v = nanos; i >= 0; --i, v /= 10) digits[i] = static_cast<char>('0' + v % 10);
  out.append(digits, c.fractionDigits < 9 ? static_cast<size_t>(c.fractionDigits) : 9);
  if (trim) {
    while (out.size() > start && out.back() == '0') out.pop_back();
    if (out.size() > start && out.back() == c.separator) out.pop_back();
  }
}

// The error of a failed parse, worded as Go's time.ParseError.
Error ParseError(std::string_view value, std::string_view valueElem, std::string_view layoutElem) {
  return Error("parsing time " + detail::TimeQuote(value) + " as " + detail::TimeQuote(kLayoutRFC3339) +
               ": cannot parse " + detail::TimeQuote(valueElem) + " as " + detail::TimeQuote(layoutElem));
}
Error ParseRangeError(std::string_view value, std::string_view message) {
  return Error("parsing time " + detail::TimeQuote(value) + std::string(message));
}

// Go's getnum: one or two digits (exactly two when `fixed`).
bool GetNumber(std::string_view& s, bool fixed, int* n) {
  if (!IsDigitAt(s, 0)) return false;
  if (!IsDigitAt(s, 1)) {
    if (fixed) return false;
    *n = s[0] - '0';
    s.remove_prefix(1);
    return true;
  }
  *n = (s[0] - '0') * 10 + (s[1] - '0');
  s.remove_prefix(2);
  return true;
}

// The abbreviation and offset of the local zone at `unixSeconds`.
bool LocalZone(int64_t unixSeconds, struct tm* out) {
  tzset();  // take up a TZ changed since the last call
  const time_t t = static_cast<time_t>(unixSeconds);
  return localtime_r(&t, out) != nullptr;
}

}  // namespace

// H. Hinnant's days_from_civil: March-based years, so that the leap day
// ends a year, and 400-year eras, so that the arithmetic holds for negative
// years.
int64_t DaysFromCivil(int64_t year, int month, int day) {
  year -= month <= 2;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t yoe = year - era * 400;
  const int64_t doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

CivilDate CivilFromDays(int64_t z) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (m <= 2), m, d};
}

int DaysInMonth(int month, int64_t year) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && IsLeapYear(year)) return 29;
  return kDays[month - 1];
}

namespace {

// The zone abbreviations seen by this process, each NUL-padded to eight
// bytes and read as one number; entry 0 is the empty name, 1 "UTC". Entries
// are written once, under the mutex, before the count that publishes them.
constexpr size_t kZoneNames = 256;
constexpr uint64_t ZoneKey(const char* name, size_t n) {
  uint64_t key = 0;
  for (size_t i = 0; i < n; ++i) key |= uint64_t{static_cast<unsigned char>(name[i])} << (8 * i);
  return key;
}
constinit uint64_t zoneNames[kZoneNames] = {0, ZoneKey("UTC", 3)};
constinit std::atomic<uint32_t> zoneCount{2};
constinit std::mutex zoneMutex;

uint32_t ZoneIndex(uint64_t key) {
  uint32_t n = zoneCount.load(std::memory_order_acquire);
  for (uint32_t i = 0; i < n; ++i) {
    if (zoneNames[i] == key) return i;
  }
  std::lock_guard lock(zoneMutex);
  n = zoneCount.load(std::memory_order_relaxed);
  for (uint32_t i = 0; i < n; ++i) {
    if (zoneNames[i] == key) return i;
  }
  if (n == kZoneNames) return 0;  // full: the time shows its offset instead
  zoneNames[n] = key;
  zoneCount.store(n + 1, std::memory_order_release);
  return n;
}

static_assert(sizeof(Time) == 16);

// Offsets kept by a Time: what 24 bits hold.
constexpr int32_t kMaxOffset = (1 << 23) - 1;

}  // namespace

void Time::SetZone(const char* name) {
  zone_ = 0;
  if (name == nullptr) return;
  const size_t n = std::strlen(name);
  // Seven characters hold every abbreviation of the tz database.
  if (n == 0 || n >= 8) return;
  zone_ = n == 3 && std::memcmp(name, "UTC", 3) == 0 ? 1 : ZoneIndex(ZoneKey(name, n));
}

Time Time::Now() { return FromSystem(std::chrono::system_clock::now()); }

Time Time::FromUnix(int64_t unixSeconds, int32_t nanos, int32_t offsetSeconds) {
  Time t;
  int64_t seconds = unixSeconds + FloorDiv(nanos, kNanosPerSecond);
  int64_t rest = nanos - FloorDiv(nanos, kNanosPerSecond) * kNanosPerSecond;
  t.seconds_ = seconds + kUnixToInternal;
  t.nanos_ = static_cast<int32_t>(rest);
  return t.In(offsetSeconds);
}

Time Time::FromSystem(std::chrono::system_clock::time_point tp) {
  const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(tp.time_since_epoch()).count();
  const int64_t seconds = FloorDiv(ns, kNanosPerSecond);
  return FromUnix(seconds, static_cast<int32_t>(ns - seconds * kNanosPerSecond));
}

int64_t Time::Unix() const { return seconds_ - kUnixToInternal; }

std::chrono::system_clock::time_point Time::ToSystem() const {
  using std::chrono::system_clock;
  const int64_t unixSeconds = Unix();
  constexpr int64_t kMaxSeconds = std::numeric_limits<int64_t>::max() / kNanosPerSecond - 1;
  if (unixSeconds > kMaxSeconds) return system_clock::time_point::max();
  if (unixSeconds < -kMaxSeconds) return system_clock::time_point::min();
  return system_clock::time_point(
      std::chrono::duration_cast<system_clock::duration>(std::chrono::nanoseconds(unixSeconds * kNanosPerSecond + nanos_)));
}

Time Time::In(int32_t offsetSeconds) const {
  Time t = *this;
  t.offset_ = std::clamp(offsetSeconds, -kMaxOffset, kMaxOffset);
  t.SetZone(offsetSeconds == 0 ? "UTC" : nullptr);
  return t;
}

Time Time::Local() const {
  struct tm tm {};
  if (!LocalZone(Unix(), &tm)) return UTC();
  Time t = *this;
  t.offset_ = static_cast<int32_t>(tm.tm_gmtoff);
  t.SetZone(tm.tm_zone);
  return t;
}

Time Time::Add(Duration d) const {
  Time t = *this;
  const int64_t n = d.count();
  int64_t seconds = n / kNanosPerSecond;
  int64_t nanos = nanos_ + n % kNanosPerSecond;
  if (nanos >= kNanosPerSecond) {
    ++seconds;
    nanos -= kNanosPerSecond;
  } else if (nanos < 0) {
    --seconds;
    nanos += kNanosPerSecond;
  }
  t.seconds_ += seconds;
  t.nanos_ = static_cast<int32_t>(nanos);
  return t;
}

Duration Time::Sub(const Time& other) const {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  int64_t seconds;
  int64_t ns;
  if (__builtin_sub_overflow(seconds_, other.seconds_, &seconds) ||
      __builtin_mul_overflow(seconds, kNanosPerSecond, &ns) ||
      __builtin_add_overflow(ns, static_cast<int64_t>(nanos_ - other.nanos_), &ns)) {
    return Duration{*this < other ? kMin : kMax};
  }
  return Duration{ns};
}

std::string Time::Format(std::string_view layout) const {
  // The wall clock in the time's own offset.
  const int64_t local = seconds_ - kUnixToInternal + offset_;
  const int64_t days = FloorDiv(local, kSecondsPerDay);
  const int64_t secondOfDay = local - days * kSecondsPerDay;
  const CivilDate date = CivilFromDays(days);
  const int hour = static_cast<int>(secondOfDay / 3600);
  const int minute = static_cast<int>(secondOfDay / 60 % 60);
  const int second = static_cast<int>(secondOfDay % 60);
  const int weekday = static_cast<int>(((days % 7) + 7 + 4) % 7);  // 1970-01-01 was a Thursday
  const int64_t yearDay = days - DaysFromCivil(date.year, 1, 1) + 1;

  std::string out;
  out.reserve(layout.size() + 10);
  while (!layout.empty()) {
    const Chunk c = NextChunk(layout);
    out.append(c.prefix);
    if (c.element == Element::kNone) break;
    layout = c.suffix;
    switch (c.element) {
      case Element::kNone: break;
      case Element::kYear: AppendInt(out, (date.year < 0 ? -date.year : date.year) % 100, 2); break;
      case Element::kLongYear: AppendInt(out, date.year, 4); break;
      case Element::kMonth: out.append(kMonthNames[date.month - 1], 3); break;
      case Element::kLongMonth: out += kMonthNames[date.month - 1]; break;
      case Element::kNumMonth: AppendInt(out, date.month, 0); break;
      case Element::kZeroMonth: AppendInt(out, date.month, 2); break;
      case Element::kWeekDay: out.append(kDayNames[weekday], 3); break;
      case Element::kLongWeekDay: out += kDayNames[weekday]; break;
      case Element::kDay: AppendInt(out, date.day, 0); break;
      case Element::kUnderDay:
        if (date.day < 10) out += ' ';
        AppendInt(out, date.day, 0);
        break;
      case Element::kZeroDay: AppendInt(out, date.day, 2); break;
      case Element::kUnderYearDay:
        if (yearDay < 100) out += yearDay < 10 ? "  " : " ";
        AppendInt(out, yearDay, 0);
        break;
      case Element::kZeroYearDay: AppendInt(out, yearDay, 3); break;
      case Element::kHour: AppendInt(out, hour, 2); break;
      case Element::kHour12: AppendInt(out, hour % 12 == 0 ? 12 : hour % 12, 0); break;
      case Element::kZeroHour12: AppendInt(out, hour % 12 == 0 ? 12 : hour % 12, 2); break;
      case Element::kMinute: AppendInt(out, minute, 0); break;
      case Element::kZeroMinute: AppendInt(out, minute, 2); break;
      case Element::kSecond: AppendInt(out, second, 0); break;
      case Element::kZeroSecond: AppendInt(out, second, 2); break;
      case Element::kPM: out += hour >= 12 ? "PM" : "AM"; break;
      case Element::kpm: out += hour >= 12 ? "pm" : "am"; break;
      case Element::kTZ:
        if (zone_ != 0) {
          const uint64_t key = zoneNames[zone_];
          for (int i = 0; i < 8 && (key >> (8 * i) & 0xff) != 0; ++i) out += static_cast<char>(key >> (8 * i));
        } else {
          // A zone known only by its offset shows it as -0700.
          int32_t zone = offset_ / 60;
          if (zone < 0) {
            out += '-';
            zone = -zone;
          } else {
            out += '+';
          }
          AppendInt(out, zone / 60, 2);
          AppendInt(out, zone % 60, 2);
        }
        break;
      case Element::kFracSecond0:
      case Element::kFracSecond9: AppendFraction(out, nanos_, c); break;
      default: AppendOffset(out, c.element, offset_); break;
    }
  }
  return out;
}

bool LayoutHasElement(std::string_view layout) { return NextChunk(layout).element != Element::kNone; }

std::string Time::FormatRFC3339Nano() const {
  char buf[kMaxRFC3339NanoLength];
  return std::string(buf, FormatRFC3339NanoTo(buf));
}

char* Time::FormatRFC3339NanoTo(char* buf) const {
  // Every record's times are written this way, so the common case (years
  // 0 to 9999, an offset below 100 hours) skips the layout walk of Format,
  // with the same digits.
  const int64_t local = seconds_ - kUnixToInternal + offset_;
  const int64_t days = FloorDiv(local, kSecondsPerDay);
  const int64_t secondOfDay = local - days * kSecondsPerDay;
  const CivilDate date = CivilFromDays(days);
  const int32_t zone = offset_ / 60;  // minutes; seconds of an offset are not shown
  if (date.year < 0 || date.year > 9999 || zone <= -100 * 60 || zone >= 100 * 60) {
    const std::string text = Format(kLayoutRFC3339Nano);
    std::memcpy(buf, text.data(), text.size());
    return buf + text.size();
  }
  auto two = [&buf](int64_t v) {
    *buf++ = static_cast<char>('0' + v / 10);
    *buf++ = static_cast<char>('0' + v % 10);
  };
  two(date.year / 100);
  two(date.year % 100);
  *buf++ = '-';
  two(date.month);
  *buf++ = '-';
  two(date.day);
  *buf++ = 'T';
  two(secondOfDay / 3600);
  *buf++ = ':';
  two(secondOfDay / 60 % 60);
  *buf++ = ':';
  two(secondOfDay % 60);
  if (nanos_ != 0) {
    *buf++ = '.';
    char* digits = buf;
    for (int i = 8, v = nanos_; i >= 0; --i, v /= 10) digits[i] = static_cast<char>('0' + v % 10);
    buf += 9;
    while (buf[-1] == '0') --buf;  // some digit is not 0
  }
  if (offset_ == 0) {
    *buf++ = 'Z';
    return buf;
  }
  *buf++ = zone < 0 ? '-' : '+';
  const int32_t minutes = zone < 0 ? -zone : zone;
  two(minutes / 60);
  *buf++ = ':';
  two(minutes % 60);
  return buf;
}

std::string Time::FormatRFC3339() const { return Format(kLayoutRFC3339); }

Result<Time> Time::ParseRFC3339(std::string_view text) {
  // The form servers write ("2006-01-02T15:04:05.123Z"), all fields in
  // range, is read at once; anything else, failures included, by the walk
  // below.
  if (text.size() >= 20 && text.back() == 'Z' && text[4] == '-' && text[7] == '-' && text[10] == 'T' &&
      text[13] == ':' && text[16] == ':' && (text.size() == 20 || (text[19] == '.' && text.size() > 21))) {
    bool digits = true;
    for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18}) digits = digits && IsDigitAt(text, i);
    for (size_t i = 20; i + 1 < text.size(); ++i) digits = digits && IsDigitAt(text, i);
    auto two = [&text](size_t i) { return (text[i] - '0') * 10 + (text[i + 1] - '0'); };
    const int year = two(0) * 100 + two(2), month = two(5), day = two(8);
    const int hour = two(11), minute = two(14), second = two(17);
    if (digits && month >= 1 && month <= 12 && day >= 1 && day <= DaysInMonth(month, year) && hour < 24 &&
        minute < 60 && second < 60) {
      // Up to nine digits of a fraction count, the rest are dropped.
      int32_t nanos = 0;
      const size_t fractionEnd = std::min<size_t>(text.size() - 1, 29);
      size_t i = 20;
      for (; i < fractionEnd; ++i) nanos = nanos * 10 + (text[i] - '0');
      for (; i < 29 && text.size() > 20; ++i) nanos *= 10;
      Time t;
      t.seconds_ = DaysFromCivil(year, month, day) * kSecondsPerDay + hour * 3600 + minute * 60 + second +
                   kUnixToInternal;
      t.nanos_ = nanos;
      t.SetZone("UTC");
      return t;
    }
  }
  std::string_view v = text;
  // A literal of the layout ("-", "T", ":") must come next; "t" stands for "T".
  auto literal = [&](char ch, std::string_view layoutElem) -> std::optional<Error> {
    if (v.empty() || (v[0] != ch && !(ch == 'T' && v[0] == 't'))) return ParseError(text, v, layoutElem);
    v.remove_prefix(1);
    return std::nullopt;
  };
  auto number = [&](bool fixed, std::string_view layoutElem, int* n) -> std::optional<Error> {
    const std::string_view hold = v;
    if (!GetNumber(v, fixed, n)) return ParseError(text, hold, layoutElem);
    return std::nullopt;
  };
  auto outOfRange = [&](std::string_view what) {
    return Fail(ParseRangeError(text, ": " + std::string(what) + " out of range"));
  };

  // 2006
  if (v.size() < 4 || !IsDigitAt(v, 0) || !IsDigitAt(v, 1) || !IsDigitAt(v, 2) || !IsDigitAt(v, 3)) {
    return Fail(ParseError(text, v, "2006"));
  }
  const int year = (v[0] - '0') * 1000 + (v[1] - '0') * 100 + (v[2] - '0') * 10 + (v[3] - '0');
  v.remove_prefix(4);
  int month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (auto e = literal('-', "-")) return Fail(*e);
  if (auto e = number(true, "01", &month)) return Fail(*e);
  if (month < 1 || month > 12) return outOfRange("month");
  if (auto e = literal('-', "-")) return Fail(*e);
  if (auto e = number(true, "02", &day)) return Fail(*e);
  if (auto e = literal('T', "T")) return Fail(*e);
  if (auto e = number(true, "15", &hour)) return Fail(*e);
  if (hour >= 24) return outOfRange("hour");
  if (auto e = literal(':', ":")) return Fail(*e);
  if (auto e = number(true, "04", &minute)) return Fail(*e);
  if (minute >= 60) return outOfRange("minute");
  if (auto e = literal(':', ":")) return Fail(*e);
  if (auto e = number(true, "05", &second)) return Fail(*e);
  if (second >= 60) return outOfRange("second");

  // A fraction the layout does not name is still read: up to nine digits
  // count, the rest are dropped.
  int32_t nanos = 0;
  if (v.size() >= 2 && (v[0] == '.' || v[0] == ',') && IsDigitAt(v, 1)) {
    size_t n = 2;
    while (IsDigitAt(v, n)) ++n;
    const size_t used = n > 10 ? 10 : n;
    for (size_t i = 1; i < used; ++i) nanos = nanos * 10 + (v[i] - '0');
    for (size_t i = used; i < 10; ++i) nanos *= 10;
    v.remove_prefix(n);
  }

  // Z07:00
  int32_t offset = 0;
  bool utc = false;
  if (!v.empty() && (v[0] == 'Z' || v[0] == 'z')) {
    utc = true;
    v.remove_prefix(1);
  } else {
    const std::string_view hold = v;
    if (v.size() < 6 || v[3] != ':') return Fail(ParseError(text, hold, "Z07:00"));
    const char sign = v[0];
    std::string_view hh = v.substr(1, 2), mm = v.substr(4, 2);
    v.remove_prefix(6);
    int offsetHours = 0, offsetMinutes = 0;
    bool ok = GetNumber(hh, true, &offsetHours);
    if (ok) ok = GetNumber(mm, true, &offsetMinutes);
    if (offsetHours > 23) return outOfRange("time zone offset hour");
    if (offsetMinutes > 59) return outOfRange("time zone offset minute");
    if (!ok || (sign != '+' && sign != '-')) return Fail(ParseError(text, hold, "Z07:00"));
    offset = (offsetHours * 60 + offsetMinutes) * 60;
    if (sign == '-') offset = -offset;
  }
  if (!v.empty()) return Fail(ParseRangeError(text, ": extra text: " + detail::TimeQuote(v)));
  if (day < 1 || day > DaysInMonth(month, year)) return Fail(ParseRangeError(text, ": day out of range"));

  Time t;
  t.seconds_ = DaysFromCivil(year, month, day) * kSecondsPerDay + hour * 3600 + minute * 60 + second +
               kUnixToInternal - offset;
  t.nanos_ = nanos;
  t.offset_ = offset;
  if (utc) {
    t.SetZone("UTC");
  } else {
    // Like Go, name the zone after the local one when that has this offset
    // at this instant.
    struct tm tm {};
    t.SetZone(LocalZone(t.Unix(), &tm) && tm.tm_gmtoff == offset ? tm.tm_zone : nullptr);
  }
  return t;
}

}  // namespace core
