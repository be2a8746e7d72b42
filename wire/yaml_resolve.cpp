// Plain scalar resolution and key order of the YAML codec (see yaml_resolve.h).
//
// Numbers follow Go's strconv, which yaml.v3 uses: ParseInt and ParseUint
// with base 0 after every underscore is dropped, then a decimal float form.
// A float that overflows is no float at all there (ParseFloat fails), so
// "1e400" stays text; we keep that.

#include "wire/yaml_resolve.h"

#include <locale.h>
#include <stdlib.h>

#include <cmath>
#include <limits>
#include <string>

#include <utf8proc.h>

#include "core/ascii.h"
#include "core/numeric.h"
#include "core/time.h"
#include "core/utf8.h"

namespace wire::yaml {

namespace {

using core::IsDigitASCII;

// strtod in the C locale, so that a process locale with a decimal comma
// cannot change what a file means. Empty when `text` is not wholly a number
// or overflows.
std::optional<double> ParseDecimal(const std::string& text) {
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  char* end = nullptr;
  double value = c_locale ? strtod_l(text.c_str(), &end, c_locale) : strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size()) return std::nullopt;
  if (std::isinf(value)) return std::nullopt;
  return value;
}

// ^[-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?$
bool IsYAMLStyleFloat(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) i++;
  size_t digits = 0;
  while (i < s.size() && IsDigitASCII(s[i])) i++, digits++;
  if (i < s.size() && s[i] == '.') {
    i++;
    size_t fraction = 0;
    while (i < s.size() && IsDigitASCII(s[i])) i++, fraction++;
    if (digits == 0 && fraction == 0) return false;
  } else if (digits == 0) {
    return false;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    i++;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) i++;
    size_t exponent = 0;
    while (i < s.size() && IsDigitASCII(s[i])) i++, exponent++;
    if (exponent == 0) return false;
  }
  return i == s.size();
}

std::string WithoutUnderscores(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c != '_') out += c;
  }
  return out;
}

// Go's strconv.ParseFloat for a text that starts with '.': digits, an
// optional exponent, underscores between digits.
std::optional<double> ParseDotFloat(std::string_view s) {
  if (s.find('_') != std::string_view::npos && !core::GoUnderscoresOK(s)) return std::nullopt;
  std::string plain = WithoutUnderscores(s);
  if (plain.size() < 2 || plain[0] != '.' || !IsDigitASCII(plain[1]) || !IsYAMLStyleFloat(plain)) {
    return std::nullopt;
  }
  return ParseDecimal(plain);
}

// ^[-+]?[0-9][0-9_]*(?::[0-5]?[0-9])+(?:\.[0-9_]*)?$
bool IsBase60Float(std::string_view s) {
  if (s.empty() || !(s[0] == '+' || s[0] == '-' || IsDigitASCII(s[0])) || s.find(':') == std::string_view::npos) {
    return false;
  }
  size_t i = 0;
  if (s[i] == '+' || s[i] == '-') i++;
  if (i >= s.size() || !IsDigitASCII(s[i])) return false;
  while (i < s.size() && (IsDigitASCII(s[i]) || s[i] == '_')) i++;
  size_t groups = 0;
  while (i < s.size() && s[i] == ':') {
    i++;
    if (i + 1 < s.size() && s[i] >= '0' && s[i] <= '5' && IsDigitASCII(s[i + 1])) {
      i += 2;
    } else if (i < s.size() && IsDigitASCII(s[i])) {
      i++;
    } else {
      return false;
    }
    groups++;
  }
  if (groups == 0) return false;
  if (i < s.size() && s[i] == '.') {
    i++;
    while (i < s.size() && (IsDigitASCII(s[i]) || s[i] == '_')) i++;
  }
  return i == s.size();
}

// One or two digits, as Go's time parser reads a non-padded field.
bool TakeNumber(std::string_view& s, int* out) {
  if (s.empty() || !IsDigitASCII(s[0])) return false;
  if (s.size() < 2 || !IsDigitASCII(s[1])) {
    *out = s[0] - '0';
    s.remove_prefix(1);
    return true;
  }
  *out = (s[0] - '0') * 10 + (s[1] - '0');
  s.remove_prefix(2);
  return true;
}

bool IsLetterRune(char32_t r) {
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(r))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
      return true;
    default:
      return false;
  }
}

bool IsDigitRune(char32_t r) {
  if (r < 0x80) return r >= '0' && r <= '9';
  return utf8proc_category(static_cast<utf8proc_int32_t>(r)) == UTF8PROC_CATEGORY_ND;
}

std::u32string Runes(std::string_view s) {
  std::u32string out;
  // Invalid bytes read as U+FFFD, one byte each, as Go's conversion to
  // runes does.
  for (size_t i = 0; i < s.size();) {
    const core::DecodedRune rune = core::DecodeRune(s.substr(i));
    out += rune.codePoint;
    i += rune.length;
  }
  return out;
}

}  // namespace

std::optional<Timestamp> ParseTimestamp(std::string_view s) {
  // Every form starts with exactly four digits and a dash.
  size_t lead = 0;
  while (lead < s.size() && IsDigitASCII(s[lead])) lead++;
  if (lead != 4 || lead == s.size() || s[lead] != '-') return std::nullopt;

  Timestamp t;
  t.year = (s[0] - '0') * 1000 + (s[1] - '0') * 100 + (s[2] - '0') * 10 + (s[3] - '0');
  s.remove_prefix(5);
  if (!TakeNumber(s, &t.month) || t.month < 1 || t.month > 12) return std::nullopt;
  if (s.empty() || s[0] != '-') return std::nullopt;
  s.remove_prefix(1);
  if (!TakeNumber(s, &t.day) || t.day < 1 || t.day > core::DaysInMonth(t.month, t.year)) return std::nullopt;
  if (s.empty()) return t;  // date only

  bool zoned;
  if (s[0] == 'T' || s[0] == 't') {
    zoned = true;
    s.remove_prefix(1);
  } else if (s[0] == ' ') {
    zoned = false;
    while (!s.empty() && s[0] == ' ') s.remove_prefix(1);
  } else {
    return std::nullopt;
  }
  if (!TakeNumber(s, &t.hour) || t.hour > 23) return std::nullopt;
  if (s.empty() || s[0] != ':') return std::nullopt;
  s.remove_prefix(1);
  if (!TakeNumber(s, &t.minute) || t.minute > 59) return std::nullopt;
  if (s.empty() || s[0] != ':') return std::nullopt;
  s.remove_prefix(1);
  if (!TakeNumber(s, &t.second) || t.second > 59) return std::nullopt;

  // A fraction of any length; digits past the ninth are dropped.
  if (s.size() >= 2 && (s[0] == '.' || s[0] == ',') && IsDigitASCII(s[1])) {
    size_t n = 1;
    int32_t nanos = 0;
    int kept = 0;
    while (n < s.size() && IsDigitASCII(s[n])) {
      if (kept < 9) {
        nanos = nanos * 10 + (s[n] - '0');
        kept++;
      }
      n++;
    }
    for (; kept < 9; kept++) nanos *= 10;
    t.nanos = nanos;
    s.remove_prefix(n);
  }

  if (zoned) {
    if (!s.empty() && s[0] == 'Z') {
      s.remove_prefix(1);
    } else {
      if (s.size() < 6 || s[3] != ':' || !IsDigitASCII(s[1]) || !IsDigitASCII(s[2]) || !IsDigitASCII(s[4]) ||
          !IsDigitASCII(s[5])) {
        return std::nullopt;
      }
      int hours = (s[1] - '0') * 10 + (s[2] - '0');
      int minutes = (s[4] - '0') * 10 + (s[5] - '0');
      // An offset of 24 hours or 60 minutes, which Go would take, is text:
      // no RFC 3339 time could write it back.
      if (hours > 23 || minutes > 59) return std::nullopt;
      int offset = (hours * 60 + minutes) * 60;
      if (s[0] == '-') {
        offset = -offset;
      } else if (s[0] != '+') {
        return std::nullopt;
      }
      t.offsetSeconds = offset;
      s.remove_prefix(6);
    }
  }
  if (!s.empty()) return std::nullopt;
  return t;
}

bool IsYAML11Bool(std::string_view s, bool* value) {
  static constexpr std::string_view kTrue[] = {"y", "Y", "yes", "Yes", "YES", "on", "On", "ON"};
  static constexpr std::string_view kFalse[] = {"n", "N", "no", "No", "NO", "off", "Off", "OFF"};
  for (auto word : kTrue) {
    if (s == word) {
      if (value) *value = true;
      return true;
    }
  }
  for (auto word : kFalse) {
    if (s == word) {
      if (value) *value = false;
      return true;
    }
  }
  return false;
}

Plain ResolvePlain(std::string_view in) {
  Plain out;
  if (in.empty()) {
    out.type = PlainType::Null;
    return out;
  }
  // The first byte tells what the scalar may be.
  char hint = 0;
  char c = in[0];
  if (c == '+' || c == '-') {
    hint = 'S';
  } else if (IsDigitASCII(c)) {
    hint = 'D';
  } else if (std::string_view("yYnNtTfFoO~").find(c) != std::string_view::npos) {
    hint = 'M';
  } else if (c == '.') {
    hint = '.';
  }
  if (hint == 0) return out;

  static constexpr std::string_view kTrue[] = {"true", "True", "TRUE"};
  static constexpr std::string_view kFalse[] = {"false", "False", "FALSE"};
  static constexpr std::string_view kNull[] = {"~", "null", "Null", "NULL"};
  static constexpr std::string_view kNaN[] = {".nan", ".NaN", ".NAN"};
  static constexpr std::string_view kInf[] = {".inf", ".Inf", ".INF", "+.inf", "+.Inf", "+.INF"};
  static constexpr std::string_view kNegInf[] = {"-.inf", "-.Inf", "-.INF"};
  auto among = [&](const auto& words) {
    for (auto w : words) {
      if (in == w) return true;
    }
    return false;
  };
  if (among(kTrue) || among(kFalse)) {
    out.type = PlainType::Bool;
    out.boolean = among(kTrue);
    return out;
  }
  if (among(kNull)) {
    out.type = PlainType::Null;
    return out;
  }
  if (among(kNaN) || among(kInf) || among(kNegInf)) {
    out.type = PlainType::Float;
    out.number = among(kNaN) ? std::numeric_limits<double>::quiet_NaN()
                 : among(kInf) ? std::numeric_limits<double>::infinity()
                               : -std::numeric_limits<double>::infinity();
    return out;
  }

  switch (hint) {
    case 'M':
      return out;
    case '.':
      if (auto f = ParseDotFloat(in)) {
        out.type = PlainType::Float;
        out.number = *f;
      }
      return out;
    default:
      break;
  }

  if (auto t = ParseTimestamp(in)) {
    out.type = PlainType::Timestamp;
    out.timestamp = *t;
    return out;
  }
  std::string plain = WithoutUnderscores(in);
  if (auto i = core::ParseGoInt(plain, 64); i.status == core::IntParseStatus::kOk) {
    out.type = PlainType::Int;
    out.integer = i.value;
    return out;
  }
  if (auto u = core::ParseGoUint(plain, 64); u.status == core::IntParseStatus::kOk) {
    out.type = PlainType::Int;
    out.aboveInt64 = true;
    out.unsignedInteger = u.value;
    return out;
  }
  if (IsYAMLStyleFloat(plain)) {
    if (auto f = ParseDecimal(plain)) {
      out.type = PlainType::Float;
      out.number = *f;
    }
  }
  return out;
}

bool PlainKeepsText(std::string_view text) {
  return ResolvePlain(text).type == PlainType::String && !IsYAML11Bool(text) && !IsBase60Float(text);
}

bool KeyLess(std::string_view a, std::string_view b) {
  std::u32string ar = Runes(a), br = Runes(b);
  bool digits = false;
  for (size_t i = 0; i < ar.size() && i < br.size(); i++) {
    if (ar[i] == br[i]) {
      digits = IsDigitRune(ar[i]);
      continue;
    }
    bool al = IsLetterRune(ar[i]);
    bool bl = IsLetterRune(br[i]);
    if (al && bl) return ar[i] < br[i];
    if (al || bl) return digits ? al : bl;
    // Two non-letters: compare the digit runs that start here as numbers.
    // A run that continues a number with a non-zero digit keeps its
    // leading zeros significant. Wrapping arithmetic, as in Go.
    uint64_t an = 0, bn = 0;
    if (ar[i] == '0' || br[i] == '0') {
      for (size_t j = i; j-- > 0 && IsDigitRune(ar[j]);) {
        if (ar[j] != '0') {
          an = 1;
          bn = 1;
          break;
        }
      }
    }
    size_t ai = i, bi = i;
    for (; ai < ar.size() && IsDigitRune(ar[ai]); ai++) an = an * 10 + (uint64_t{ar[ai]} - '0');
    for (; bi < br.size() && IsDigitRune(br[bi]); bi++) bn = bn * 10 + (uint64_t{br[bi]} - '0');
    if (an != bn) return static_cast<int64_t>(an) < static_cast<int64_t>(bn);
    if (ai != bi) return ai < bi;
    return ar[i] < br[i];
  }
  return ar.size() < br.size();
}

}  // namespace wire::yaml
