#pragma once
// How a plain (unquoted) YAML scalar reads, and the order of mapping keys:
// shared by the YAML emitter, which quotes a text that would read back as
// something else, and the YAML reader, which types plain scalars.
//
// The rules are those of Go's gopkg.in/yaml.v3 (v3.0.1), whose files and
// output our users already have: YAML 1.2 core words for null and booleans,
// Go's integer syntax (0x, 0o, 0b, a leading 0 for octal, underscores), a
// decimal float syntax, and four timestamp forms. Internal to wire/.

#include <cstdint>
#include <optional>
#include <string_view>

namespace wire::yaml {

/// A calendar time as a YAML timestamp writes it; without an offset it is UTC.
struct Timestamp {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  int32_t nanos = 0;
  int32_t offsetSeconds = 0;
};

enum class PlainType { Null, Bool, Int, Float, Timestamp, String };

/// What a plain scalar stands for.
struct Plain {
  PlainType type = PlainType::String;
  bool boolean = false;
  // Int: `integer`, or `unsignedInteger` when the value is above INT64_MAX.
  bool aboveInt64 = false;
  int64_t integer = 0;
  uint64_t unsignedInteger = 0;
  double number = 0;  // Float
  Timestamp timestamp;
};

/// The meaning of the plain scalar `text`.
Plain ResolvePlain(std::string_view text);

/// The timestamp forms a plain scalar may take: "2006-1-2T15:4:5.999999999Z07:00"
/// (also with a lower-case t), "2006-1-2 15:4:5.999999999" and "2006-1-2", with
/// Go's field ranges.
std::optional<Timestamp> ParseTimestamp(std::string_view text);

/// True for the YAML 1.1 words y, yes, on, n, no, off (in three spellings
/// each); `value` receives their meaning.
bool IsYAML11Bool(std::string_view text, bool* value = nullptr);

/// True when `text` may be written plain without reading back as another
/// type: it resolves to a string and is neither a YAML 1.1 boolean nor a
/// sexagesimal number ("1:30").
bool PlainKeepsText(std::string_view text);

/// The order in which mapping keys are written: runs of digits compare as
/// numbers ("a2" before "a10"), letters after other characters except right
/// after a digit.
bool KeyLess(std::string_view a, std::string_view b);

}  // namespace wire::yaml
