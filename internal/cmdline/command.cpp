// The command tree, command lookup, flag parsing and the run of one command.
//
// Lookup works as users of Go's cobra expect: at each level the words that
// are neither flags nor flag values are the candidates for the next command
// name. Whether a flag swallows the next word is decided with the flags
// known at that level (a value-taking flag does, a switch does not); the
// flags themselves stay in the word list and are parsed by the command that
// is finally chosen, which knows the inherited ones too.

#include "internal/cmdline/command.h"

#include <algorithm>
#include <iostream>

#include "core/quote.h"
#include "internal/cmdline/detail.h"
#include "internal/cmdline/gotext.h"

namespace cmdline {

// --- argument rules ---

ArgRule NoArgs() {
  // Fails only when at least one word is left, and names just the first of them; for example
  // ["a","b"] on "app show" gives `unknown command "a" for "app show"`.
  return [](const Command& cmd, const std::vector<std::string>& args) -> core::Status {
    if (!args.empty()) {
      return core::Fail("unknown command " + core::Quote(args[0]) + " for " +
                        core::Quote(cmd.CommandPath()));
    }
    return core::Ok();
  };
}

ArgRule ArbitraryArgs() {
  return [](const Command&, const std::vector<std::string>&) -> core::Status { return core::Ok(); };
}

// Compares the word count with `n` exactly; for example ExactArgs(2) given three words fails with
// "accepts 2 arg(s), received 3".
ArgRule ExactArgs(int n) {
  return [n](const Command&, const std::vector<std::string>& args) -> core::Status {
    const int got = static_cast<int>(args.size());
    if (got != n) {
      return core::Fail("accepts " + std::to_string(n) + " arg(s), received " + std::to_string(got));
    }
    return core::Ok();
  };
}

ArgRule MinimumArgs(int n) {
  return [n](const Command&, const std::vector<std::string>& args) -> core::Status {
    const int got = static_cast<int>(args.size());
    if (got < n) {
      return core::Fail("requires at least " + std::to_string(n) + " arg(s), only received " +
                        std::to_string(got));
    }
    return core::Ok();
  };
}

ArgRule MaximumArgs(int n) {
  return [n](const Command&, const std::vector<std::string>& args) -> core::Status {
    const int got = static_cast<int>(args.size());
    if (got > n) {
      return core::Fail("accepts at most " + std::to_string(n) + " arg(s), received " +
                        std::to_string(got));
    }
    return core::Ok();
  };
}

// Both bounds are inclusive: RangeArgs(1, 3) accepts one to three words. When `min` is greater
// than `max`, every count fails.
ArgRule RangeArgs(int min, int max) {
  return [min, max](const Command&, const std::vector<std::string>& args) -> core::Status {
    const int got = static_cast<int>(args.size());
    if (got < min || got > max) {
      return core::Fail("accepts between " + std::to_string(min) + " and " + std::to_string(max) +
                        " arg(s), received " + std::to_string(got));
    }
    return core::Ok();
  };
}

// --- building ---

Command::Command(CommandInfo info) : info_(std::move(info)) {}

// Delegates to the CommandInfo constructor, so the aliases and example stay empty and hidden stays
// false until the setters change them.
Command::Command(std::string use, std::string shortHelp, std::string longHelp)
    : Command(CommandInfo{.use = std::move(use), .shortHelp = std::move(shortHelp),
                          .longHelp = std::move(longHelp)}) {}

Command::~Command() = default;

// Sets the parent before the move, because `child` is empty afterwards. `child` must not be null.
// The returned reference stays valid when the vector grows, because the command itself lives on
// the heap. Duplicate names are not checked; FindChild returns the first one added.
Command& Command::AddCommand(std::unique_ptr<Command> child) {
  child->parent_ = this;
  commands_.push_back(std::move(child));
  return *commands_.back();
}

void Command::AddDeferredCommand(CommandInfo info, std::function<std::unique_ptr<Command>()> build) {
  auto standIn = std::make_unique<Command>(std::move(info));
  standIn->build_ = std::move(build);
  AddCommand(std::move(standIn));
}

// Each setter returns *this, so calls can be chained on one command.
Command& Command::SetRun(RunFunc run) {
  run_ = std::move(run);
  return *this;
}

Command& Command::SetArgs(ArgRule rule) {
  args_ = std::move(rule);
  return *this;
}

Command& Command::SetPersistentPreRun(PreRunHook hook) {
  preRun_ = std::move(hook);
  return *this;
}

Command& Command::SetAliases(std::vector<std::string> aliases) {
  info_.aliases = std::move(aliases);
  return *this;
}

Command& Command::SetShort(std::string text) {
  info_.shortHelp = std::move(text);
  return *this;
}

Command& Command::SetLong(std::string text) {
  info_.longHelp = std::move(text);
  return *this;
}

Command& Command::SetExample(std::string text) {
  info_.example = std::move(text);
  return *this;
}

Command& Command::SetHidden(bool hidden) {
  info_.hidden = hidden;
  return *this;
}

// Setting an existing key overwrites its value.
Command& Command::SetAnnotation(std::string key, std::string value) {
  annotations_[std::move(key)] = std::move(value);
  return *this;
}

// --- streams ---

template <class T>
const T* Command::nearestSet(T Command::*member) const {
  // Walks from this command up to the root and stops at the first member that tests true: a
  // non-null stream pointer or an engaged context. It returns the member's address, so callers
  // dereference twice.
  for (const Command* c = this; c != nullptr; c = c->parent_) {
    if (c->*member) return &(c->*member);
  }
  return nullptr;
}

std::istream& Command::InOrStdin() const {
  if (auto in = nearestSet(&Command::in_)) return **in;
  return std::cin;
}

std::ostream& Command::OutOrStdout() const {
  if (auto out = nearestSet(&Command::out_)) return **out;
  return std::cout;
}

std::ostream& Command::ErrOrStderr() const {
  if (auto err = nearestSet(&Command::err_)) return **err;
  return std::cerr;
}

// Without an output stream anywhere up the tree, this falls back to the error-stream chain, which
// itself ends at std::cerr.
std::ostream& Command::OutOrStderr() const {
  if (auto out = nearestSet(&Command::out_)) return **out;
  return ErrOrStderr();
}

core::Context Command::Context() const {
  if (auto ctx = nearestSet(&Command::context_)) return **ctx;
  return core::Context::Background();
}

// --- what it is ---

std::string_view Command::Name() const {
  // Takes the text before the first space: "show NAME" gives "show". A use line without a space
  // gives the whole line; an empty one gives an empty name.
  std::string_view use = info_.use;
  return use.substr(0, use.find(' '));
}

// The map's comparator is not transparent, so the key is copied into a std::string for the search.
const std::string* Command::Annotation(std::string_view key) const {
  auto it = annotations_.find(std::string(key));
  return it == annotations_.end() ? nullptr : &it->second;
}

Command& Command::Root() {
  Command* c = this;
  while (c->parent_ != nullptr) c = c->parent_;
  return *c;
}

const Command& Command::Root() const {
  const Command* c = this;
  while (c->parent_ != nullptr) c = c->parent_;
  return *c;
}

// The stable sort keeps the insertion order of commands that share a name.
std::vector<Command*> Command::SortedCommands() const {
  std::vector<Command*> out;
  out.reserve(commands_.size());
  for (const auto& c : commands_) out.push_back(c.get());
  std::stable_sort(out.begin(), out.end(),
                   [](const Command* a, const Command* b) { return a->Name() < b->Name(); });
  return out;
}

bool Command::IsAvailableCommand() const {
  if (info_.hidden || builtin_ == Builtin::Help) return false;
  if (Runnable() || Deferred()) return true;
  for (const auto& c : commands_) {
    if (c->IsAvailableCommand()) return true;
  }
  return false;
}

std::string Command::CommandPath() const {
  if (parent_ == nullptr) return std::string(Name());
  return parent_->CommandPath() + " " + std::string(Name());
}

std::string Command::UseLine() const {
  // Uses the whole use line, not just the name; for example a parent path "app placement" and the
  // use line "create [NAME]" give "app placement create [NAME]".
  std::string line = parent_ != nullptr ? parent_->CommandPath() + " " + info_.use : info_.use;
  if (disableFlagsInUseLine_) return line;
  // Before the first run there is no help flag yet, but Run adds one through EnsureHelpFlag, so
  // the use line counts it as visible in advance.
  bool visibleFlags = FindEffective("help") == nullptr;  // -h/--help comes with every run
  for (const Flag* f : EffectiveFlags()) visibleFlags = visibleFlags || !f->Hidden();
  if (visibleFlags && line.find("[flags]") == std::string::npos) line += " [flags]";
  return line;
}

// --- flags ---

std::vector<Flag*> Command::EffectiveFlags() const {
  // Adds flags in precedence order: own flags, own persistent flags, then each ancestor's
  // persistent flags from nearest to root. The first flag with a given long name wins. The
  // shadowed flag's shorthand also drops out, because its Flag is not in the list. Hidden flags
  // are included.
  std::vector<Flag*> out;
  auto add = [&](const FlagSet& set) {
    for (const auto& f : set.All()) {
      bool shadowed = std::any_of(out.begin(), out.end(),
                                  [&](const Flag* o) { return o->Name() == f->Name(); });
      if (!shadowed) out.push_back(f.get());
    }
  };
  add(flags_);
  add(persistentFlags_);
  for (const Command* c = parent_; c != nullptr; c = c->parent_) add(c->persistentFlags_);
  return out;
}

// Uses the same precedence as EffectiveFlags but stops at the first set that knows the name,
// without building the list.
Flag* Command::FindEffective(std::string_view name) const {
  if (Flag* f = flags_.Lookup(name)) return f;
  if (Flag* f = persistentFlags_.Lookup(name)) return f;
  for (const Command* c = parent_; c != nullptr; c = c->parent_) {
    if (Flag* f = c->persistentFlags_.Lookup(name)) return f;
  }
  return nullptr;
}

// Searches only the effective list, so a shorthand of a flag shadowed by long name is not found.
// Shorthands longer than one character are ignored, and the first match wins.
Flag* Command::FindEffectiveShorthand(char shorthand) const {
  for (Flag* f : EffectiveFlags()) {
    if (f->Shorthand().size() == 1 && f->Shorthand()[0] == shorthand) return f;
  }
  return nullptr;
}

const Flag* Command::LookupFlag(std::string_view name) const { return FindEffective(name); }

bool Command::Changed(std::string_view name) const {
  const Flag* f = FindEffective(name);
  return f != nullptr && f->Changed();
}

// Own local flags come first, then the own persistent flags whose long names the local set does
// not already have.
std::vector<const Flag*> Command::LocalFlags() const {
  std::vector<const Flag*> out;
  for (const auto& f : flags_.All()) out.push_back(f.get());
  for (const auto& f : persistentFlags_.All()) {
    if (flags_.Lookup(f->Name()) == nullptr) out.push_back(f.get());
  }
  return out;
}

// Visits ancestors from nearest to root. A name that this command defines itself is skipped, and a
// name already collected from a nearer ancestor is kept only once.
std::vector<const Flag*> Command::InheritedFlags() const {
  std::vector<const Flag*> out;
  for (const Command* c = parent_; c != nullptr; c = c->parent_) {
    for (const auto& f : c->persistentFlags_.All()) {
      const std::string& name = f->Name();
      if (flags_.Lookup(name) != nullptr || persistentFlags_.Lookup(name) != nullptr) continue;
      if (std::any_of(out.begin(), out.end(), [&](const Flag* o) { return o->Name() == name; })) continue;
      out.push_back(f.get());
    }
  }
  return out;
}

// Does nothing when any effective flag, own or inherited, is already named "help". The shorthand
// "h" is given only when no effective flag already uses -h. The value lands in helpFlagValue_,
// which Run checks after parsing.
void Command::EnsureHelpFlag() {
  if (FindEffective("help") != nullptr) return;
  std::string usage = "help for ";
  usage += Name().empty() ? std::string_view("this command") : Name();
  flags_.Bool(&helpFlagValue_, "help", FindEffectiveShorthand('h') == nullptr ? "h" : "", false, usage);
}

// Reports the own local set's definition error first, then the persistent-set errors of this
// command and each ancestor. Last, it rejects an own persistent flag whose long name the local set
// also defines.
core::Status Command::CheckDefinitions() const {
  if (flags_.DefinitionError()) return core::Fail(*flags_.DefinitionError());
  for (const Command* c = this; c != nullptr; c = c->parent_) {
    if (c->persistentFlags_.DefinitionError()) return core::Fail(*c->persistentFlags_.DefinitionError());
  }
  for (const auto& f : persistentFlags_.All()) {
    if (flags_.Lookup(f->Name()) != nullptr) return core::Fail("flag redefined: " + f->Name());
  }
  return core::Ok();
}

// Sorts the missing names before joining them; for example, required flags b and a that were both
// left out give `required flag(s) "a", "b" not set`.
core::Status Command::CheckRequiredFlags() const {
  std::vector<std::string> missing;
  for (const Flag* f : EffectiveFlags()) {
    if (f->Required() && !f->Changed()) missing.push_back(f->Name());
  }
  if (missing.empty()) return core::Ok();
  std::sort(missing.begin(), missing.end());
  std::string msg = "required flag(s) ";
  for (size_t i = 0; i < missing.size(); ++i) {
    if (i > 0) msg += ", ";
    msg += "\"" + missing[i] + "\"";
  }
  return core::Fail(msg + " not set");
}

core::Status Command::ParseFlags(const std::vector<std::string>& args,
                                 std::vector<std::string>* positional, bool quiet) {
  // Reset on every parse, so a parse without "--" reports -1.
  argsLenAtDash_ = -1;
  // Wraps the flag's own error with its display name, "-o, --output" or "--output". A deprecation
  // notice follows each successful set unless `quiet` is true.
  auto set = [&](Flag* flag, std::string_view value) -> core::Status {
    if (auto st = flag->Set(value); !st) {
      std::string name = flag->Shorthand().empty() ? "--" + flag->Name()
                                                   : "-" + flag->Shorthand() + ", --" + flag->Name();
      return core::Fail("invalid argument " + core::Quote(value) + " for " + core::Quote(name) +
                        " flag: " + st.error().message());
    }
    if (!flag->Deprecated().empty() && !quiet) {
      ErrOrStderr() << "Flag --" << flag->Name() << " has been deprecated, " << flag->Deprecated()
                    << "\n";
    }
    return core::Ok();
  };

  size_t i = 0;
  while (i < args.size()) {
    const std::string& s = args[i++];
    // A lone "-" and an empty word are positional.
    if (s.size() < 2 || s[0] != '-') {
      positional->push_back(s);
      continue;
    }
    if (s[1] == '-') {
      // Records how many positional words came before the dash; for example "a --f=1 b -- c d"
      // gives positional [a, b, c, d] and ArgsLenAtDash 2.
      if (s.size() == 2) {  // "--": everything after it is positional
        argsLenAtDash_ = static_cast<int>(positional->size());
        positional->insert(positional->end(), args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
        break;
      }
      std::string_view name = std::string_view(s).substr(2);
      // Rejects "---x" and "--=x". The name here is never empty, because `s` has more than two
      // characters.
      if (name[0] == '-' || name[0] == '=') return core::Fail("bad flag syntax: " + s);
      std::optional<std::string_view> value;
      // Splits at the first '=', so "--f=" sets an empty value and "--f=a=b" sets "a=b".
      if (size_t eq = name.find('='); eq != std::string_view::npos) {
        value = name.substr(eq + 1);
        name = name.substr(0, eq);
      }
      Flag* flag = FindEffective(name);
      if (flag == nullptr) return core::Fail("unknown flag: --" + std::string(name));
      if (value) {
        TRY(set(flag, *value));
      } else if (flag->IsSwitch()) {
        TRY(set(flag, "true"));
      } else if (i < args.size()) {
        TRY(set(flag, args[i++]));
      } else {
        return core::Fail("flag needs an argument: " + s);
      }
      continue;
    }
    // One or more shorthands after a single dash.
    std::string_view shorthands = std::string_view(s).substr(1);
    while (!shorthands.empty()) {
      const char c = shorthands[0];
      Flag* flag = FindEffectiveShorthand(c);
      if (flag == nullptr) {
        return core::Fail("unknown shorthand flag: " + gotext::QuoteByte(static_cast<unsigned char>(c)) +
                          " in -" + std::string(shorthands));
      }
      std::string_view rest;
      // Needs at least one character after '=': "-o=v" sets "v", while "-o=" falls through to the
      // branches below.
      if (shorthands.size() > 2 && shorthands[1] == '=') {
        TRY(set(flag, shorthands.substr(2)));
      } else if (flag->IsSwitch()) {
        TRY(set(flag, "true"));
        rest = shorthands.substr(1);
      } else if (shorthands.size() > 1) {
        TRY(set(flag, shorthands.substr(1)));
      } else if (i < args.size()) {
        TRY(set(flag, args[i++]));
      } else {
        return core::Fail("flag needs an argument: " + gotext::QuoteByte(static_cast<unsigned char>(c)) +
                          " in -" + std::string(shorthands));
      }
      shorthands = rest;
    }
  }
  return core::Ok();
}

// --- lookup ---

namespace detail {

// True when the flag word `s` ("--name", "-n" or "-abn") is followed by its
// value as the next word, judged with the flags of `cmd`.
bool TakesNextWord(const Command& cmd, std::string_view s) {
  // Any '=' in the word means the value is inline.
  if (s.find('=') != std::string_view::npos) return false;
  if (s.starts_with("--")) {
    const Flag* f = cmd.LookupFlag(s.substr(2));
    // An unknown long flag is treated as taking the next word.
    return f == nullptr || !f->IsSwitch();
  }
  // A bundle of shorthands ("-vo"): switches take nothing, the first flag
  // that takes a value takes the rest of the word, or the next word when it
  // stands last.
  for (size_t i = 1; i < s.size(); ++i) {
    const Flag* f = cmd.LookupShorthand(s[i]);
    // An unknown shorthand swallows the next word only when it stands alone as "-x"; inside a
    // bundle it does not.
    if (f == nullptr) return s.size() == 2;  // an unknown flag: the parse reports it
    // For example, with v a switch and o value-taking, "-vo" takes the next word, while "-ov" does
    // not, because "v" is o's value.
    if (!f->IsSwitch()) return i + 1 == s.size();
  }
  return false;
}

// Stops at "--", so the words after it are never taken as command names. Empty words, flag words
// and the values those flags swallow are all left out.
std::vector<std::string> StripFlags(const std::vector<std::string>& args, const Command& cmd) {
  std::vector<std::string> words;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& s = args[i];
    if (s == "--") break;
    if (s.starts_with("-") && TakesNextWord(cmd, s)) {
      ++i;
      continue;
    }
    if (!s.empty() && s[0] != '-') words.push_back(s);
  }
  return words;
}

std::string UnknownCommandMessage(const Command& cmd, std::string_view word) {
  return "unknown command " + core::Quote(word) + " for " + core::Quote(cmd.CommandPath());
}

}  // namespace detail

namespace {

// `args` without the first word that is `name` and neither a flag nor a
// flag's value.
std::vector<std::string> WithoutWord(const std::vector<std::string>& args, const Command& cmd,
                                     const std::string& name) {
  // Applies the same skipping as StripFlags, so a flag value equal to `name` is kept. For example,
  // with --output value-taking, "--output create create" loses only the second "create". When no
  // match is found, `args` comes back unchanged.
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& s = args[i];
    if (s == "--") break;
    if (s.starts_with("-")) {
      if (detail::TakesNextWord(cmd, s)) ++i;
      continue;
    }
    if (s == name) {
      std::vector<std::string> out(args.begin(), args.begin() + static_cast<std::ptrdiff_t>(i));
      out.insert(out.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      return out;
    }
  }
  return args;
}

}  // namespace

// Matches the name or an alias exactly; the first child in insertion order wins.
Command* Command::FindChild(std::string_view word) {
  for (auto& c : commands_) {
    bool match = c->Name() == word;
    for (const auto& alias : c->info_.aliases) match = match || alias == word;
    if (!match) continue;
    if (c->build_) {
      std::function<std::unique_ptr<Command>()> build = std::move(c->build_);
      c = build();
      c->parent_ = this;
    }
    return c.get();
  }
  return nullptr;
}

// At each level the flags are stripped with that level's flags, and only the first remaining word
// may name a child; otherwise the walk stops there. For example, with a root switch --v, "--v a
// create" stops at the root because "a" is no child. Flags stay in `rest` for the chosen command
// to parse.
std::pair<Command*, std::vector<std::string>> Command::Find(const std::vector<std::string>& args) {
  Command* cmd = this;
  std::vector<std::string> rest = args;
  for (;;) {
    std::vector<std::string> words = detail::StripFlags(rest, *cmd);
    if (words.empty()) break;
    Command* next = cmd->FindChild(words[0]);
    if (next == nullptr) break;
    rest = WithoutWord(rest, *cmd, words[0]);
    cmd = next;
  }
  return {cmd, std::move(rest)};
}

// --- running ---

ExecuteResult Command::ExecuteC(const std::vector<std::string>& args) {
  // Always runs from the root, so the default commands and the lookup start at the top of the
  // tree.
  if (parent_ != nullptr) return Root().ExecuteC(args);
  AddDefaultCommands();
  auto [cmd, rest] = Find(args);
  return ExecuteResult{cmd, cmd->Run(rest)};
}

// The order is: definition checks, the help flag, the stray-word check, flag parsing, help, the
// argument rule, the pre-run hook, the required-flag check and finally the run body.
core::Status Command::Run(const std::vector<std::string>& args) {
  TRY(CheckDefinitions());
  // The help flag must exist before parsing, or -h and --help would be unknown flags.
  EnsureHelpFlag();
  // A group has no use for words: a word that named no subcommand is an
  // unknown command, reported before any flag error. The same holds for a
  // runnable root with subcommands, unless it has an argument rule.
  if (!Runnable() || (parent_ == nullptr && HasSubCommands() && !args_)) {
    std::vector<std::string> words = detail::StripFlags(args, *this);
    if (!words.empty()) {
      if (args_) TRY(args_(*this, words));
      if (!args_) return core::Fail(detail::UnknownCommandMessage(*this, words[0]));
    }
  }
  std::vector<std::string> positional;
  if (disableFlagParsing_) {
    // With flag parsing disabled, every word, including -h, is positional, so help can only be
    // shown for a command that is not runnable.
    positional = args;
  } else {
    TRY(ParseFlags(args, &positional, false));
  }
  // Returns before the argument rule, the pre-run hook and the required-flag check, so -h works
  // even when required flags are missing.
  if (helpFlagValue_ || !Runnable()) {
    OutOrStdout() << HelpText();
    return core::Ok();
  }
  if (args_) TRY(args_(*this, positional));
  // Only the nearest hook runs, and it receives the command being run, not the command the hook
  // was set on.
  for (Command* c = this; c != nullptr; c = c->parent_) {
    if (c->preRun_) {
      c->preRun_(*this, positional);
      break;
    }
  }
  TRY(CheckRequiredFlags());
  // `run_` is set here, because a non-runnable command returned from the help branch above.
  return run_(*this, positional);
}

}  // namespace cmdline
