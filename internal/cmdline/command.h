#pragma once
// The command tree of the command-line parser.
//
// A `Command` has a use line ("show NAME": its name, then a synopsis of its
// arguments), aliases, help texts, annotations, flags and optionally a run
// body; subcommands hang below it to any depth. The root's `Execute` takes
// the words after the program name and
//   1. walks down the tree by command names and aliases (exact match), the
//      flags may stand before, between and after the names;
//   2. parses the flags of the chosen command: its own, its persistent ones
//      and the persistent ones of its ancestors, where an own flag hides an
//      inherited one of the same long name together with that one's
//      shorthand;
//   3. prints help for -h/--help, and for a command without a run body that
//      got no words (a group given a word it does not know fails with
//      "unknown command %q for %q");
//   4. checks the positional words with the command's argument rule, runs the
//      persistent pre-run hook of the nearest ancestor that has one, checks
//      the required flags and runs the command.
// Flag syntax: `--f v`, `--f=v`, `--f=`, `-f v`, `-fv`, `-f=v`, bundled
// switches `-abc`, switches as `--s`, `--s=false`; a flag's value may begin
// with a dash (`--n -5`); `--` ends the flags, and its position among the
// positional words is kept (`ArgsLenAtDash`). A flag takes exactly one value
// per use; repeatable flags are given once per value.
//
// Errors are returned, never printed: the caller prints "Error: %v". The
// parser itself prints only what it is asked for: help, the deprecation
// notice of a deprecated flag (on the command's error stream), completion
// scripts and candidates.
//
// Built in: when the root has subcommands, `Execute` adds `help [command]`,
// `completion bash|zsh|fish` and the hidden `__complete`, which prints the
// completion candidates for the words typed so far (one per line, a tab and
// a description after the candidate, and last a line ":N" with the
// `CompletionDirective` bits); the completion scripts call it.
//
// A tree is built once and executed once; flag values and "changed" marks
// are not reset between runs.
//
// Thread-safety: none; build and run a tree on one thread.

#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "internal/cmdline/flags.h"

namespace cmdline {

class Command;

/// A command's run body: the command and its positional words.
using RunFunc = std::function<core::Status(Command& cmd, const std::vector<std::string>& args)>;
/// A rule for the positional words; its error is the command's result.
using ArgRule = std::function<core::Status(const Command& cmd, const std::vector<std::string>& args)>;
/// The persistent pre-run hook: runs before the run body of the command it is
/// set on and of every command below it. Cannot fail.
using PreRunHook = std::function<void(Command& cmd, const std::vector<std::string>& args)>;

/// No words: "unknown command %q for %q" (the first word, the command path).
ArgRule NoArgs();
/// Any words.
ArgRule ArbitraryArgs();
/// Exactly `n`: "accepts %d arg(s), received %d".
ArgRule ExactArgs(int n);
/// At least `n`: "requires at least %d arg(s), only received %d".
ArgRule MinimumArgs(int n);
/// At most `n`: "accepts at most %d arg(s), received %d".
ArgRule MaximumArgs(int n);
/// From `min` to `max`: "accepts between %d and %d arg(s), received %d".
ArgRule RangeArgs(int min, int max);

/// What a command is, apart from its flags and behaviour.
struct CommandInfo {
  std::string use;  // "create [NAME] [flags] [-- ENGINE ARGS...]"
  std::vector<std::string> aliases;
  std::string shortHelp;
  std::string longHelp;
  std::string example;  // printed under "Examples:" as it stands
  bool hidden = false;  // left out of help and completion, still runs
};

/// The outcome of `ExecuteC`: the command that was run or that failed (the
/// deepest one found; never null after ExecuteC) and its result.
struct ExecuteResult {
  Command* command = nullptr;
  core::Status status;
};

/// Bits of the last line of a completion answer, for the shell scripts.
enum CompletionDirective : unsigned {
  kCompleteDefault = 0,  // candidates, or file names when there are none
  kCompleteError = 1,    // the words could not be read: offer nothing
  kCompleteNoSpace = 2,  // no blank after the completed word
  kCompleteNoFiles = 4,  // no file names, even without candidates
};

struct CompletionCandidate {
  std::string value;        // "--output", "create"
  std::string description;  // the short help or flag usage, one line
};

struct Completions {
  std::vector<CompletionCandidate> candidates;
  unsigned directive = kCompleteDefault;
};

class Command {
 public:
  explicit Command(CommandInfo info);
  Command(std::string use, std::string shortHelp, std::string longHelp = {});
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;
  ~Command();

  // --- building ---

  /// Adds `child` below this command and returns it.
  Command& AddCommand(std::unique_ptr<Command> child);
  /// Adds a stand-in below this command that carries only `info` and is
  /// replaced by `build()` (in its place) when the parser walks into it by
  /// name or alias, so that a run builds only the commands on its path.
  /// Until then it shows in help and completion by its use line, short help
  /// and hidden mark, as available unless hidden. The built command must
  /// have the same use line, aliases, short help and hidden mark, and be
  /// available unless hidden.
  void AddDeferredCommand(CommandInfo info, std::function<std::unique_ptr<Command>()> build);
  Command& SetRun(RunFunc run);
  Command& SetArgs(ArgRule rule);
  Command& SetPersistentPreRun(PreRunHook hook);
  Command& SetAliases(std::vector<std::string> aliases);
  Command& SetShort(std::string text);
  Command& SetLong(std::string text);
  Command& SetExample(std::string text);
  Command& SetHidden(bool hidden);
  Command& SetAnnotation(std::string key, std::string value);

  /// The flags of this command alone.
  FlagSet& Flags() { return flags_; }
  /// The flags of this command that every command below it has too.
  FlagSet& PersistentFlags() { return persistentFlags_; }

  // --- streams and context, inherited from the parent when unset ---

  void SetIn(std::istream* in) { in_ = in; }
  void SetOut(std::ostream* out) { out_ = out; }
  void SetErr(std::ostream* err) { err_ = err; }
  void SetContext(core::Context ctx) { context_ = std::move(ctx); }
  /// The input of this command or its nearest ancestor that has one, else std::cin.
  std::istream& InOrStdin() const;
  /// Likewise for output, else std::cout.
  std::ostream& OutOrStdout() const;
  /// Likewise for errors, else std::cerr.
  std::ostream& ErrOrStderr() const;
  /// The output stream when one is set here or above, else the error stream.
  std::ostream& OutOrStderr() const;
  /// The context set here or above, else a background context.
  core::Context Context() const;

  // --- what it is ---

  /// The first word of the use line.
  std::string_view Name() const;
  const std::string& Use() const { return info_.use; }
  const std::vector<std::string>& Aliases() const { return info_.aliases; }
  const std::string& Short() const { return info_.shortHelp; }
  const std::string& Long() const { return info_.longHelp; }
  const std::string& Example() const { return info_.example; }
  bool Hidden() const { return info_.hidden; }
  const std::map<std::string, std::string>& Annotations() const { return annotations_; }
  /// The annotation's value, or nullptr.
  const std::string* Annotation(std::string_view key) const;
  /// True when the command has a run body.
  bool Runnable() const { return static_cast<bool>(run_); }
  /// True for a stand-in of AddDeferredCommand that is not built yet.
  bool Deferred() const { return static_cast<bool>(build_); }
  Command* Parent() const { return parent_; }
  Command& Root();
  const Command& Root() const;
  /// The subcommands in the order they were added.
  const std::vector<std::unique_ptr<Command>>& Commands() const { return commands_; }
  bool HasSubCommands() const { return !commands_.empty(); }
  /// The subcommands sorted by name.
  std::vector<Command*> SortedCommands() const;
  /// Not hidden, and runnable or with such a subcommand.
  bool IsAvailableCommand() const;
  /// The names from the root down: "halvon-ai placement create".
  std::string CommandPath() const;
  /// The parent's path and the use line, with " [flags]" added when the
  /// command has visible flags and the use line does not say "[flags]".
  std::string UseLine() const;

  // --- flags after parsing ---

  /// The flag `name` as this command sees it (own first, then inherited), or nullptr.
  const Flag* LookupFlag(std::string_view name) const;
  /// The flag of that one-letter form as this command sees it, or nullptr.
  const Flag* LookupShorthand(char shorthand) const { return FindEffectiveShorthand(shorthand); }
  /// True when the flag `name` (own or inherited) was given; false for a
  /// name the command does not have.
  bool Changed(std::string_view name) const;
  /// The number of positional words before `--`, or -1 without `--`.
  int ArgsLenAtDash() const { return argsLenAtDash_; }
  /// The own flags (including own persistent ones), as help lists them under "Flags:".
  std::vector<const Flag*> LocalFlags() const;
  /// The persistent flags of the ancestors that no own flag hides.
  std::vector<const Flag*> InheritedFlags() const;

  // --- help ---

  /// The long help (or the short one) and the usage text, as -h prints it.
  std::string HelpText();
  /// The usage text alone ("Usage:\n  ...").
  std::string UsageText();

  // --- running ---

  /// Runs the tree over `args` (the words after the program name); on a
  /// command that is not the root, runs the root.
  ExecuteResult ExecuteC(const std::vector<std::string>& args);
  core::Status Execute(const std::vector<std::string>& args) { return ExecuteC(args).status; }

  /// The completion candidates for `args`, whose last word is the one being
  /// completed (empty for a new word); what `__complete` prints.
  Completions Complete(const std::vector<std::string>& args);

 private:
  enum class Builtin { None, Help, Completion, CompleteRequest };

  void EnsureHelpFlag();
  void AddDefaultCommands();
  static std::unique_ptr<Command> NewCompletionCommand(const std::string& program);
  // The flags this command parses: own, then inherited ones not hidden.
  std::vector<Flag*> EffectiveFlags() const;
  Flag* FindEffective(std::string_view name) const;
  Flag* FindEffectiveShorthand(char shorthand) const;
  // The subcommand named or aliased `word` (built when it was deferred), or nullptr.
  Command* FindChild(std::string_view word);
  // Walks down from this command along `args`; returns the command and the
  // words left for it.
  std::pair<Command*, std::vector<std::string>> Find(const std::vector<std::string>& args);
  // Parses `args` with the effective flags; the other words go to
  // `positional`. `quiet` keeps deprecation notices back (completion).
  core::Status ParseFlags(const std::vector<std::string>& args, std::vector<std::string>* positional,
                          bool quiet);
  core::Status Run(const std::vector<std::string>& args);
  core::Status CheckDefinitions() const;
  core::Status CheckRequiredFlags() const;
  // `member` of the nearest of this command and its ancestors that set it
  // (streams, context), or null.
  template <class T>
  const T* nearestSet(T Command::*member) const;

  CommandInfo info_;
  std::map<std::string, std::string> annotations_;
  RunFunc run_;
  std::function<std::unique_ptr<Command>()> build_;  // set on a deferred stand-in only
  ArgRule args_;
  PreRunHook preRun_;
  Command* parent_ = nullptr;
  std::vector<std::unique_ptr<Command>> commands_;
  FlagSet flags_;
  FlagSet persistentFlags_;
  std::istream* in_ = nullptr;
  std::ostream* out_ = nullptr;
  std::ostream* err_ = nullptr;
  std::optional<core::Context> context_;
  int argsLenAtDash_ = -1;
  bool helpFlagValue_ = false;
  bool defaultsAdded_ = false;
  // Set on the built-in commands only.
  Builtin builtin_ = Builtin::None;
  bool disableFlagParsing_ = false;
  bool disableFlagsInUseLine_ = false;
};

/// The command's entry in its parent's command list: the words of its use
/// line up to the first "[flags]", "[--..." or "--" word, or its name.
std::string ListUse(const Command& cmd);
/// The width to which `ListUse` is padded in the parent's command list: the
/// longest `ListUse` among the visible siblings and `help`, at least 11.
size_t UsePad(const Command& cmd);

/// The completion scripts for the root's program name.
std::string BashCompletionScript(const Command& root);
std::string ZshCompletionScript(const Command& root);
std::string FishCompletionScript(const Command& root);
std::string PowerShellCompletionScript(const Command& root);

}  // namespace cmdline
