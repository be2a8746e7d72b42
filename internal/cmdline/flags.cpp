/*
 * Defines flags bound to caller variables and stores command-line text into them, parsing each
 * kind into the variable that `target_` points to. The typed `FlagSet` definition methods set the
 * variable to its default and hand the default's text to `Define`, which keeps the first
 * definition error instead of failing. `Flag::Set` is called once per use on the command line and
 * sets `changed_`, which repeatable kinds read to replace their default on the first use.
 * `FlagUsages` builds the help listing from each flag's usage, value name and default text, using
 * `UnquoteUsage` and `DefaultIsZero`.
 */
#include "internal/cmdline/flags.h"

#include <algorithm>

#include "core/duration.h"
#include "core/quote.h"
#include "internal/cmdline/gotext.h"

namespace cmdline {
namespace {

// Gives the default text of the list kinds: the values written as one CSV record, wrapped in
// square brackets.
std::string ListText(const std::vector<std::string>& values) {
  std::string out = "[";
  out += gotext::WriteCSVRecord(values);
  out += ']';
  return out;
}

// pflag prints a default only when it differs from the zero value of its
// kind.
bool DefaultIsZero(const Flag& f) {
  // Compares text, not values: a default is zero only when `Define` received exactly one of the
  // texts below.
  const std::string& d = f.DefaultValue();
  switch (f.Kind()) {
    case FlagKind::Bool: return d == "false";
    // Both "0" and "0s" count as zero, whichever of the two the duration's text form gives.
    case FlagKind::Duration: return d == "0" || d == "0s";
    case FlagKind::Int32:
    case FlagKind::Int64:
    case FlagKind::Int: return d == "0";
    case FlagKind::String: return d.empty();
    case FlagKind::StringArray:
    case FlagKind::StringSlice: return d == "[]";
  }
  return false;
}

// The value name and usage text of a listing line: a name in backquotes
// inside the usage is taken out as the value name ("load `FILE`" lists as
// "--config FILE   load FILE"); otherwise the kind names it.
std::pair<std::string, std::string> UnquoteUsage(const Flag& f) {
  const std::string& usage = f.Usage();
  // Only the first pair of backquotes counts. With an unmatched backquote the usage stays as it is
  // and the kind names the value.
  size_t open = usage.find('`');
  if (open != std::string::npos) {
    size_t close = usage.find('`', open + 1);
    if (close != std::string::npos) {
      // For "load `FILE` now", open is 5 and close is 10, which gives the name "FILE" and the text
      // "load FILE now".
      std::string name = usage.substr(open + 1, close - open - 1);
      std::string text = usage.substr(0, open) + name + usage.substr(close + 1);
      return {name, text};
    }
  }
  std::string name;
  switch (f.Kind()) {
    // A switch takes no value when given bare, so its listing line shows no value name.
    case FlagKind::Bool: break;
    case FlagKind::Int64: name = "int"; break;
    case FlagKind::StringSlice: name = "strings"; break;
    default: name = std::string(f.TypeName()); break;
  }
  return {name, usage};
}

}  // namespace

std::string_view Flag::TypeName() const {
  switch (kind_) {
    case FlagKind::String: return "string";
    case FlagKind::Bool: return "bool";
    case FlagKind::Int32: return "int32";
    case FlagKind::Int64: return "int64";
    case FlagKind::Int: return "int";
    case FlagKind::Duration: return "duration";
    case FlagKind::StringArray: return "stringArray";
    case FlagKind::StringSlice: return "stringSlice";
  }
  // Reached only for a `kind_` outside the enumerators.
  return "";
}

core::Status Flag::Set(std::string_view value) {
  switch (kind_) {
    // Each cast relies on `target_` having the type `kind_` names, which the typed definition
    // methods ensure.
    case FlagKind::String:
      *static_cast<std::string*>(target_) = std::string(value);
      break;
    case FlagKind::Bool:
      *static_cast<bool*>(target_) = TRY(gotext::ParseBool(value));
      break;
    case FlagKind::Int32:
      *static_cast<int32_t*>(target_) = static_cast<int32_t>(TRY(gotext::ParseInt(value, 32)));
      break;
    case FlagKind::Int64:
    // Int and Int64 both bind an `int64_t` and parse with 64 bits.
    case FlagKind::Int:
      *static_cast<int64_t*>(target_) = TRY(gotext::ParseInt(value, 64));
      break;
    case FlagKind::Duration:
      *static_cast<core::Duration*>(target_) = TRY(core::ParseDuration(value));
      break;
    case FlagKind::StringArray: {
      auto* list = static_cast<std::vector<std::string>*>(target_);
      // `changed_` is still false on the first use, so that use drops the default and later uses
      // append. With a default of [x], "--f a --f b" gives [a b].
      if (!changed_) list->clear();
      list->emplace_back(value);
      break;
    }
    case FlagKind::StringSlice: {
      // With a StringSlice, one use can add several values: `a,"b,c"` adds a and b,c.
      auto values = TRY(gotext::ReadCSVRecord(value));
      auto* list = static_cast<std::vector<std::string>*>(target_);
      if (!changed_) list->clear();
      list->insert(list->end(), std::make_move_iterator(values.begin()),
                   std::make_move_iterator(values.end()));
      break;
    }
  }
  // This is set only after a successful store, so a parse error leaves the flag unchanged.
  changed_ = true;
  return core::Ok();
}

Flag& FlagSet::Define(FlagKind kind, void* target, std::string_view name,
                      std::string_view shorthand, std::string defaultText,
                      std::string_view usage) {
  // The constructor is private to `FlagSet`, hence the plain `new`. Holding flags through
  // `unique_ptr` keeps the returned references valid while `flags_` grows.
  auto flag = std::unique_ptr<Flag>(new Flag());
  flag->name_ = std::string(name);
  flag->shorthand_ = std::string(shorthand);
  flag->usage_ = std::string(usage);
  flag->defaultText_ = std::move(defaultText);
  flag->kind_ = kind;
  flag->target_ = target;
  // Only the first error is kept, and later definitions are not checked once one is recorded.
  if (!definitionError_) {
    if (name.empty()) {
      definitionError_ = core::Error("flag without a name");
    } else if (Lookup(name) != nullptr) {
      definitionError_ = core::Error("flag redefined: " + std::string(name));
    } else if (shorthand.size() > 1) {
      definitionError_ =
          core::Error(core::Quote(shorthand) + " shorthand is more than one ASCII character");
    } else if (shorthand.size() == 1 && LookupShorthand(shorthand[0]) != nullptr) {
      definitionError_ = core::Error("unable to redefine " + core::Quote(shorthand) +
                                     " shorthand: it's already used for " +
                                     core::Quote(LookupShorthand(shorthand[0])->Name()) + " flag");
    }
  }
  flags_.push_back(std::move(flag));
  return *flags_.back();
}

Flag& FlagSet::String(std::string* target, std::string_view name, std::string_view shorthand,
                      std::string_view value, std::string_view usage) {
  *target = std::string(value);
  return Define(FlagKind::String, target, name, shorthand, std::string(value), usage);
}

Flag& FlagSet::Bool(bool* target, std::string_view name, std::string_view shorthand, bool value,
                    std::string_view usage) {
  *target = value;
  return Define(FlagKind::Bool, target, name, shorthand, value ? "true" : "false", usage);
}

Flag& FlagSet::Int32(int32_t* target, std::string_view name, std::string_view shorthand,
                     int32_t value, std::string_view usage) {
  *target = value;
  return Define(FlagKind::Int32, target, name, shorthand, std::to_string(value), usage);
}

Flag& FlagSet::Int64(int64_t* target, std::string_view name, std::string_view shorthand,
                     int64_t value, std::string_view usage) {
  *target = value;
  return Define(FlagKind::Int64, target, name, shorthand, std::to_string(value), usage);
}

Flag& FlagSet::Int(int64_t* target, std::string_view name, std::string_view shorthand,
                   int64_t value, std::string_view usage) {
  *target = value;
  return Define(FlagKind::Int, target, name, shorthand, std::to_string(value), usage);
}

Flag& FlagSet::Duration(core::Duration* target, std::string_view name,
                        std::string_view shorthand, core::Duration value,
                        std::string_view usage) {
  *target = value;
  return Define(FlagKind::Duration, target, name, shorthand, core::FormatDuration(value), usage);
}

Flag& FlagSet::StringArray(std::vector<std::string>* target, std::string_view name,
                           std::string_view shorthand, std::vector<std::string> value,
                           std::string_view usage) {
  // The text is made before `value` is moved into the target.
  std::string text = ListText(value);
  *target = std::move(value);
  return Define(FlagKind::StringArray, target, name, shorthand, std::move(text), usage);
}

Flag& FlagSet::StringSlice(std::vector<std::string>* target, std::string_view name,
                           std::string_view shorthand, std::vector<std::string> value,
                           std::string_view usage) {
  std::string text = ListText(value);
  *target = std::move(value);
  return Define(FlagKind::StringSlice, target, name, shorthand, std::move(text), usage);
}

core::Status FlagSet::MarkHidden(std::string_view name) {
  Flag* f = Lookup(name);
  if (f == nullptr) return core::Fail("flag " + core::Quote(name) + " does not exist");
  f->hidden_ = true;
  return core::Ok();
}

core::Status FlagSet::MarkDeprecated(std::string_view name, std::string_view message) {
  Flag* f = Lookup(name);
  if (f == nullptr) return core::Fail("flag " + core::Quote(name) + " does not exist");
  if (message.empty()) return core::Fail("deprecated message for flag " + core::Quote(name) + " must be set");
  f->deprecated_ = std::string(message);
  // A deprecated flag is also hidden, so help and completion leave it out.
  f->hidden_ = true;
  return core::Ok();
}

core::Status FlagSet::MarkRequired(std::string_view name) {
  Flag* f = Lookup(name);
  if (f == nullptr) return core::Fail("flag " + core::Quote(name) + " does not exist");
  f->required_ = true;
  return core::Ok();
}

Flag* FlagSet::Lookup(std::string_view name) const {
  // A linear search, in the order of definition.
  for (const auto& f : flags_) {
    if (f->name_ == name) return f.get();
  }
  return nullptr;
}

Flag* FlagSet::LookupShorthand(char shorthand) const {
  for (const auto& f : flags_) {
    if (f->shorthand_.size() == 1 && f->shorthand_[0] == shorthand) return f.get();
  }
  return nullptr;
}

bool FlagSet::Changed(std::string_view name) const {
  const Flag* f = Lookup(name);
  return f != nullptr && f->Changed();
}

std::string FlagUsages(std::vector<const Flag*> flags) {
  // The sort is stable, so flags of equal name stay in the order they were given.
  std::stable_sort(flags.begin(), flags.end(),
                   [](const Flag* a, const Flag* b) { return a->Name() < b->Name(); });
  // Each line is built as "head\0usage"; the heads are then padded to the
  // longest one so that the usages line up in one column.
  std::vector<std::pair<std::string, std::string>> lines;
  size_t maxHead = 0;
  for (const Flag* f : flags) {
    if (f->Hidden()) continue;
    // Both head forms put "--" at the same column: "      --" and "  -o, --" are each eight
    // characters long.
    std::string head = f->Shorthand().empty() ? "      --" + f->Name()
                                              : "  -" + f->Shorthand() + ", --" + f->Name();
    auto [valueName, usage] = UnquoteUsage(*f);
    if (!valueName.empty()) head += " " + valueName;
    maxHead = std::max(maxHead, head.size());
    // Only String defaults are quoted, as in (default "table"). Other kinds show their text as is,
    // such as (default 5s) or (default [a]).
    if (!DefaultIsZero(*f)) {
      if (f->Kind() == FlagKind::String) {
        usage += " (default " + core::Quote(f->DefaultValue()) + ")";
      } else {
        usage += " (default " + f->DefaultValue() + ")";
      }
    }
    if (!f->Deprecated().empty()) usage += " (DEPRECATED: " + f->Deprecated() + ")";
    lines.emplace_back(std::move(head), std::move(usage));
  }
  std::string out;
  // The width matches the padding below. With heads of 10 and 20 characters, the usages start at
  // column 23, and continuation lines are indented by 23 spaces.
  const std::string indent = "\n" + std::string(maxHead + 3, ' ');
  for (auto& [head, usage] : lines) {
    out += head;
    // `maxHead` is at least `head.size()` for every line, so this count cannot underflow.
    out.append(maxHead - head.size() + 3, ' ');
    // Continuation lines of a usage text start under its first line.
    for (char c : usage) {
      if (c == '\n') {
        out += indent;
      } else {
        out += c;
      }
    }
    out += '\n';
  }
  return out;
}

}  // namespace cmdline
