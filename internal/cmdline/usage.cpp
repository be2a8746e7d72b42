// Help and usage texts. The layout is cobra's standard usage template, except
// that the command list shows `ListUse` of each subcommand padded to
// `UsePad` instead of the bare name.

#include <algorithm>

#include "core/text.h"
#include "internal/cmdline/command.h"
#include "internal/cmdline/detail.h"

namespace cmdline {
namespace {

// Any child that passes IsAvailableCommand switches on the "[command]" usage line, the Available
// Commands list and the closing hint.
bool HasAvailableSubCommands(const Command& cmd) {
  return std::any_of(cmd.Commands().begin(), cmd.Commands().end(),
                     [](const auto& c) { return c->IsAvailableCommand(); });
}

// A command that only carries help text: not runnable, not hidden, and with
// nothing below it but such commands.
bool IsAdditionalHelpTopic(const Command& cmd) {
  // Deferred commands are excluded as well. Because all_of holds on an empty list, a non-runnable,
  // visible command with no children counts as a topic.
  if (cmd.Runnable() || cmd.Hidden() || cmd.Deferred()) return false;
  return std::all_of(cmd.Commands().begin(), cmd.Commands().end(),
                     [](const auto& c) { return IsAdditionalHelpTopic(*c); });
}

bool AnyVisible(const std::vector<const Flag*>& flags) {
  return std::any_of(flags.begin(), flags.end(), [](const Flag* f) { return !f->Hidden(); });
}

// Never truncates: text already at or beyond `width` is written whole, with no padding.
void PadRight(std::string& out, std::string_view text, size_t width) {
  out += text;
  if (text.size() < width) out.append(width - text.size(), ' ');
}

}  // namespace

std::string ListUse(const Command& cmd) {
  std::string out;
  for (std::string_view word : core::SplitAtASCIISpace(cmd.Use())) {
    // Use words are kept up to the first flag placeholder. "get NAME [flags]" gives "get NAME",
    // and a Use that starts with "[flags]" falls back to Name().
    if (word == "[flags]" || word == "--" || word.substr(0, 3) == "[--") break;
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out.empty() ? std::string(cmd.Name()) : out;
}

size_t UsePad(const Command& cmd) {
  constexpr size_t kMinimum = 11;
  const Command* parent = cmd.Parent();
  // Computes a shared column width: at least 11, or else the longest ListUse among the siblings
  // that the command list shows. It uses the same filter as that list, so every row pads to one
  // width.
  if (parent == nullptr) return kMinimum;
  size_t width = kMinimum;
  for (const auto& sibling : parent->Commands()) {
    if (sibling->IsAvailableCommand() || sibling->Name() == "help") {
      width = std::max(width, ListUse(*sibling).size());
    }
  }
  return width;
}

std::string Command::HelpText() {
  EnsureHelpFlag();
  std::string out;
  // The long help is preferred, and the short one is used only when it is empty. Trailing space is
  // trimmed before the blank line.
  const std::string& text = info_.longHelp.empty() ? info_.shortHelp : info_.longHelp;
  if (!text.empty()) out = std::string(core::TrimRightASCIISpace(text)) + "\n\n";
  // A command that neither runs nor has subcommands prints only its help text.
  if (Runnable() || HasSubCommands()) out += UsageText();
  return out;
}

std::string Command::UsageText() {
  EnsureHelpFlag();
  const bool subcommands = HasAvailableSubCommands(*this);
  const std::string path = CommandPath();
  std::string out = "Usage:";
  if (Runnable()) out += "\n  " + UseLine();
  if (subcommands) out += "\n  " + path + " [command]";
  if (!info_.aliases.empty()) {
    out += "\n\nAliases:\n  ";
    out += Name();
    for (const auto& alias : info_.aliases) out += ", " + alias;
  }
  if (!info_.example.empty()) out += "\n\nExamples:\n" + info_.example;
  const std::vector<Command*> sorted = SortedCommands();
  if (subcommands) {
    out += "\n\nAvailable Commands:";
    for (const Command* c : sorted) {
      // The help command is listed even when it is not available.
      if (!c->IsAvailableCommand() && c->Name() != "help") continue;
      out += "\n  ";
      PadRight(out, ListUse(*c), UsePad(*c));
      out += " " + c->Short();
    }
  }
  if (std::vector<const Flag*> local = LocalFlags(); AnyVisible(local)) {
    out += "\n\nFlags:\n";
    // Trailing whitespace is trimmed so that each section ends without a line break, and the
    // single final "\n" below ends the text.
    out += core::TrimRightASCIISpace(FlagUsages(std::move(local)));
  }
  if (std::vector<const Flag*> inherited = InheritedFlags(); AnyVisible(inherited)) {
    out += "\n\nGlobal Flags:\n";
    out += core::TrimRightASCIISpace(FlagUsages(std::move(inherited)));
  }
  std::vector<const Command*> topics;
  size_t topicWidth = 0;
  for (const Command* c : sorted) {
    if (!IsAdditionalHelpTopic(*c)) continue;
    topics.push_back(c);
    // The topic column width is the longest CommandPath among the topics, with no minimum.
    topicWidth = std::max(topicWidth, c->CommandPath().size());
  }
  if (!topics.empty()) {
    out += "\n\nAdditional help topics:";
    for (const Command* c : topics) {
      out += "\n  ";
      PadRight(out, c->CommandPath(), topicWidth);
      out += " " + c->Short();
    }
  }
  if (subcommands) {
    out += "\n\nUse \"" + path + " [command] --help\" for more information about a command.";
  }
  out += "\n";
  return out;
}

}  // namespace cmdline
