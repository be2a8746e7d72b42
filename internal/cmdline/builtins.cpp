// The commands every tree gets from the parser: `help [command]`,
// `completion bash|zsh|fish|powershell` and the hidden `__complete` that the completion
// scripts call.

#include <ostream>

#include "core/quote.h"
#include "core/text.h"
#include "internal/cmdline/command.h"
#include "internal/cmdline/detail.h"

namespace cmdline {
namespace {

// Go's %#q of a list of words: each in backquotes when it can stand in them,
// else double-quoted; the whole in brackets.
std::string TopicText(const std::vector<std::string>& words) {
  // Builds the bracketed list word by word, one blank between words; an empty list gives "[]", and
  // {"get", "pods"} gives "[`get` `pods`]".
  std::string out = "[";
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out += ' ';
    const std::string& w = words[i];
    bool backquote = true;
    for (unsigned char c : w) {
      // A single backquote, DEL or control byte other than tab sends the whole word to
      // core::Quote; bytes of 0x80 and above leave it in backquotes.
      if (c == '`' || c == 0x7F || (c < 0x20 && c != '\t')) backquote = false;
    }
    out += backquote ? "`" + w + "`" : core::Quote(w);
  }
  return out + "]";
}

// Returns the long help of one shell's subcommand, with the program name spliced into each example
// command and file path; any shell other than bash, zsh and powershell gets the fish text.
std::string ShellLong(std::string_view program, std::string_view shell) {
  std::string p(program);
  if (shell == "bash") {
    return "Generate the autocompletion script for the bash shell.\n\n"
           "To load completions in your current shell session:\n\n"
           "\tsource <(" + p + " completion bash)\n\n"
           "To load completions for every new session, add that line to ~/.bashrc, or execute once:\n\n"
           "\t" + p + " completion bash > /etc/bash_completion.d/" + p + "\n\n"
           "You will need to start a new shell for this setup to take effect.\n";
  }
  if (shell == "zsh") {
    return "Generate the autocompletion script for the zsh shell.\n\n"
           "If shell completion is not already enabled in your environment you will need\n"
           "to enable it.  You can execute the following once:\n\n"
           "\techo \"autoload -U compinit; compinit\" >> ~/.zshrc\n\n"
           "To load completions in your current shell session:\n\n"
           "\tsource <(" + p + " completion zsh)\n\n"
           "To load completions for every new session, execute once:\n\n"
           "\t" + p + " completion zsh > \"${fpath[1]}/_" + p + "\"\n\n"
           "You will need to start a new shell for this setup to take effect.\n";
  }
  if (shell == "powershell") {
    return "Generate the autocompletion script for powershell.\n\n"
           "To load completions in your current shell session:\n\n"
           "\t" + p + " completion powershell | Out-String | Invoke-Expression\n\n"
           "To load completions for every new session, add the output of the above command\n"
           "to your powershell profile.\n";
  }
  return "Generate the autocompletion script for the fish shell.\n\n"
         "To load completions in your current shell session:\n\n"
         "\t" + p + " completion fish | source\n\n"
         "To load completions for every new session, execute once:\n\n"
         "\t" + p + " completion fish > ~/.config/fish/completions/" + p + ".fish\n\n"
         "You will need to start a new shell for this setup to take effect.\n";
}

// Writes the answer for the completion scripts: one line per candidate, its value and, when not
// empty, a tab and its description, then a last line of ":" and the directive.
void PrintCompletions(std::ostream& out, const Completions& result) {
  for (const auto& c : result.candidates) {
    out << c.value;
    // The shells read one candidate per line: only the first line of a
    // description can go along.
    const std::string_view desc =
        core::TrimRightASCIISpace(std::string_view(c.description).substr(0, c.description.find('\n')));
    // When the description has no line feed, find gives npos and substr keeps the whole text; a
    // first line of only blanks is trimmed to empty and leaves no tab.
    if (!desc.empty()) out << '\t' << desc;
    out << '\n';
  }
  out << ':' << result.directive << '\n';
}

}  // namespace

// The `completion` command with a subcommand per shell.
std::unique_ptr<Command> Command::NewCompletionCommand(const std::string& program) {
  auto completion = std::make_unique<Command>(CommandInfo{
      .use = "completion",
      .shortHelp = "Generate the autocompletion script for the specified shell",
      .longHelp = "Generate the autocompletion script for " + program +
                  " for the specified shell.\n"
                  "See each sub-command's help for details on how to use the generated script.\n",
  });
  // The builtin mark and NoArgs go on the parent as well as on each shell below it.
  completion->builtin_ = Builtin::Completion;
  completion->SetArgs(NoArgs());
  // The run lambda keeps `shell` as a view of these string literals, which live for the whole
  // program.
  for (std::string_view shell : {"bash", "zsh", "fish", "powershell"}) {
    auto sub = std::make_unique<Command>(CommandInfo{
        .use = std::string(shell),
        .shortHelp = "Generate the autocompletion script for " + std::string(shell),
        .longHelp = ShellLong(program, shell),
    });
    sub->builtin_ = Builtin::Completion;
    sub->disableFlagsInUseLine_ = true;
    sub->SetArgs(NoArgs());
    sub->SetRun([shell](Command& cmd, const std::vector<std::string>&) -> core::Status {
      // Every script is built from the root, so it covers the whole tree whichever command the
      // shell subcommand hangs under.
      const Command& root = cmd.Root();
      if (shell == "bash") {
        cmd.OutOrStdout() << BashCompletionScript(root);
      } else if (shell == "zsh") {
        cmd.OutOrStdout() << ZshCompletionScript(root);
      } else if (shell == "fish") {
        cmd.OutOrStdout() << FishCompletionScript(root);
      } else {
        cmd.OutOrStdout() << PowerShellCompletionScript(root);
      }
      return core::Ok();
    });
    completion->AddCommand(std::move(sub));
  }
  return completion;
}

void Command::AddDefaultCommands() {
  // Only the root takes defaults, and only once: defaultsAdded_ is set before the subcommand
  // check, so a tree that had no subcommands at the first call never gets them, even if
  // subcommands are added later.
  if (defaultsAdded_ || parent_ != nullptr) return;
  defaultsAdded_ = true;
  if (!HasSubCommands()) return;
  const std::string program(Name());

  // A child the program already named "help", "completion" or "__complete" is kept and no builtin
  // is added in its place.
  if (FindChild("help") == nullptr) {
    auto help = std::make_unique<Command>(CommandInfo{
        .use = "help [command]",
        .shortHelp = "Help about any command",
        .longHelp = "Help provides help for any command in the application.\n"
                    "Simply type " + program + " help [path to command] for full details.",
    });
    help->builtin_ = Builtin::Help;
    help->SetRun([](Command& helpCmd, const std::vector<std::string>& args) -> core::Status {
      Command& root = helpCmd.Root();
      // Find walks the arguments down to the deepest matching command and returns the arguments it
      // could not use.
      auto [target, rest] = root.Find(args);
      // Example: "help nosuch" on a root that cannot run stops at the root with rest ["nosuch"],
      // so it prints "Unknown help topic [`nosuch`]" and the root's usage; the command still
      // returns Ok.
      if (!target->Runnable() && !detail::StripFlags(rest, *target).empty()) {
        helpCmd.OutOrStderr() << "Unknown help topic " << TopicText(args) << "\n";
        root.OutOrStderr() << root.UsageText();
        return core::Ok();
      }
      target->OutOrStdout() << target->HelpText();
      return core::Ok();
    });
    AddCommand(std::move(help));
  }

  // The completion command and its four shells are built only when a run
  // walks into them, as the root's command families are.
  if (FindChild("completion") == nullptr) {
    AddDeferredCommand(CommandInfo{.use = "completion",
                                   .shortHelp = "Generate the autocompletion script for the specified shell"},
                       [program] { return NewCompletionCommand(program); });
  }

  if (FindChild("__complete") == nullptr) {
    auto request = std::make_unique<Command>(CommandInfo{
        .use = "__complete [command-line]",
        .shortHelp = "Request shell completion choices for the specified command-line",
        .hidden = true,
    });
    request->builtin_ = Builtin::CompleteRequest;
    // Without flag parsing, the command line being completed, flags included, reaches Complete
    // unchanged as plain arguments.
    request->disableFlagParsing_ = true;
    request->SetRun([](Command& cmd, const std::vector<std::string>& args) -> core::Status {
      PrintCompletions(cmd.OutOrStdout(), cmd.Root().Complete(args));
      return core::Ok();
    });
    AddCommand(std::move(request));
  }
}

}  // namespace cmdline
