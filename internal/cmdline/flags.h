#pragma once
// Flags of the command-line parser: one `Flag` per option, bound to a
// variable of the caller, and the `FlagSet` that a command keeps them in.
//
// Flag kinds and the texts they accept (the syntax of Go's pflag, which users
// of this program know):
//   String       any text; `--f=` gives the empty text
//   Bool         a switch: `--f` sets it, `--f=false` / `--f=true` (also 1, 0,
//                t, f, TRUE, False, ...); `--f false` does NOT take "false"
//   Int32/Int64  decimal, or 0x/0o/0b/0-prefixed, range checked
//   Int          like Int64; listed as "int" in help (Go's int)
//   Duration     Go duration text ("90s", "1h30m", "0")
//   StringArray  repeatable: every use appends its value whole
//   StringSlice  repeatable: every use appends its comma-separated values,
//                read as one CSV record (`a,"b,c"` gives a and b,c)
// The first use of a repeatable flag replaces its default.
//
// Definitions never fail on the spot: a second flag of the same name or
// shorthand, or a shorthand longer than one character, is remembered as a
// definition error and reported by `Command::Execute`.
//
// Thread-safety: none; a flag set belongs to the command tree of one thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/time.h"  // core::Duration

namespace cmdline {

enum class FlagKind { String, Bool, Int32, Int64, Int, Duration, StringArray, StringSlice };

class Flag {
 public:
  /// The long name, without dashes.
  const std::string& Name() const { return name_; }
  /// The one-letter form, or empty.
  const std::string& Shorthand() const { return shorthand_; }
  const std::string& Usage() const { return usage_; }
  FlagKind Kind() const { return kind_; }
  /// The kind as help names it: "string", "bool", "int32", "int64", "int",
  /// "duration", "stringArray", "stringSlice".
  std::string_view TypeName() const;
  /// The default value in text form, as help shows it ("table", "false",
  /// "0s", "[]").
  const std::string& DefaultValue() const { return defaultText_; }
  /// True once the flag was given on the command line.
  bool Changed() const { return changed_; }
  bool Hidden() const { return hidden_; }
  bool Required() const { return required_; }
  /// The deprecation note, empty when the flag is not deprecated.
  const std::string& Deprecated() const { return deprecated_; }
  /// True for flags that take no value when given bare (switches).
  bool IsSwitch() const { return kind_ == FlagKind::Bool; }
  /// True for flags that may be given more than once to collect values.
  bool IsRepeatable() const { return kind_ == FlagKind::StringArray || kind_ == FlagKind::StringSlice; }

  /// Stores `value` into the bound variable as one use of the flag on the
  /// command line, and marks the flag changed. The error is the bare reason
  /// (`strconv.ParseInt: parsing "x": invalid syntax`); the parser wraps it.
  core::Status Set(std::string_view value);

 private:
  friend class FlagSet;
  Flag() = default;

  std::string name_;
  std::string shorthand_;
  std::string usage_;
  std::string defaultText_;
  std::string deprecated_;
  FlagKind kind_ = FlagKind::String;
  void* target_ = nullptr;  // points to the variable of the type `kind_` names
  bool changed_ = false;
  bool hidden_ = false;
  bool required_ = false;
};

class FlagSet {
 public:
  FlagSet() = default;
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;

  // Definitions. Each binds `target`, sets it to `value` now, and returns the
  // new flag. `shorthand` is one character or empty.
  Flag& String(std::string* target, std::string_view name, std::string_view shorthand,
               std::string_view value, std::string_view usage);
  Flag& Bool(bool* target, std::string_view name, std::string_view shorthand, bool value,
             std::string_view usage);
  Flag& Int32(int32_t* target, std::string_view name, std::string_view shorthand, int32_t value,
              std::string_view usage);
  Flag& Int64(int64_t* target, std::string_view name, std::string_view shorthand, int64_t value,
              std::string_view usage);
  Flag& Int(int64_t* target, std::string_view name, std::string_view shorthand, int64_t value,
            std::string_view usage);
  Flag& Duration(core::Duration* target, std::string_view name, std::string_view shorthand,
                 core::Duration value, std::string_view usage);
  Flag& StringArray(std::vector<std::string>* target, std::string_view name,
                    std::string_view shorthand, std::vector<std::string> value,
                    std::string_view usage);
  Flag& StringSlice(std::vector<std::string>* target, std::string_view name,
                    std::string_view shorthand, std::vector<std::string> value,
                    std::string_view usage);

  /// Leaves the flag out of help and completion; it still works.
  core::Status MarkHidden(std::string_view name);
  /// Hides the flag; using it still works and prints
  /// "Flag --NAME has been deprecated, `message`" on the command's error stream.
  core::Status MarkDeprecated(std::string_view name, std::string_view message);
  /// The command fails with `required flag(s) "NAME" not set` without it.
  core::Status MarkRequired(std::string_view name);

  /// The flag of that long name, or nullptr.
  Flag* Lookup(std::string_view name) const;
  /// The flag of that one-letter form, or nullptr.
  Flag* LookupShorthand(char shorthand) const;
  /// True when the flag exists and was given.
  bool Changed(std::string_view name) const;

  /// The flags in the order of definition.
  const std::vector<std::unique_ptr<Flag>>& All() const { return flags_; }
  /// The first definition error, if any ("flag redefined: output").
  const std::optional<core::Error>& DefinitionError() const { return definitionError_; }

 private:
  Flag& Define(FlagKind kind, void* target, std::string_view name, std::string_view shorthand,
               std::string defaultText, std::string_view usage);

  std::vector<std::unique_ptr<Flag>> flags_;
  std::optional<core::Error> definitionError_;
};

/// The two-column listing of `flags` that help prints under "Flags:":
/// sorted by name, hidden flags left out, one line each, such as
/// `  -o, --output string   output format (default "table")`. Every line
/// ends with a line break.
std::string FlagUsages(std::vector<const Flag*> flags);

}  // namespace cmdline
