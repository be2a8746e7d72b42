/*
 * Checks the help text that the command tree prints, comparing the whole output so any change of
 * spacing, order or wording in the usage renderer shows up here. Each test runs a tree through
 * Execute with output captured in string streams. HelpOf builds a fresh fixture tree for every
 * call, so no run sees flag state left by another. The last two tests build small trees by hand to
 * pin down ListUse, which shortens a use line for listing, and UsePad, which picks the width of
 * the command column.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "internal/cmdline/command.h"
#include "tests/cmdline/fixture/tree.h"

namespace {

using cmdline::Command;
using cmdline::CommandInfo;
using Words = std::vector<std::string>;

// Builds a new fixture tree on each call so parsed flags cannot carry over between runs. It fails
// the test if Execute reports an error or writes anything to the error stream, and returns only
// what went to the output stream.
std::string HelpOf(const Words& words) {
  cmdline_fixture::Values v;
  auto root = cmdline_fixture::NewTree(v);
  std::ostringstream out, err;
  root->SetOut(&out);
  root->SetErr(&err);
  auto st = root->Execute(words);
  EXPECT_TRUE(st) << st.error().message();
  EXPECT_EQ(err.str(), "");
  return out.str();
}

// The command column is padded to the longest listed entry, "apply -f STACK.yaml" at 19
// characters, plus one space, so "login --server URL" (18) gets two spaces before its text. Flag
// lines sort by long name, and their column is the longest flag entry plus three spaces. The
// root's own flags stay under Flags, since there is no parent to inherit from.
TEST(UsageTest, RootHelpListsUseLinesPaddedToTheLongest) {
  EXPECT_EQ(HelpOf({"--help"}),
            "halvon-ai talks to the Halvon AI API: order model placements,\n"
            "inspect their state, and tear them down - without kubectl.\n"
            "\n"
            "Usage:\n"
            "  halvon-ai [command]\n"
            "\n"
            "Available Commands:\n"
            "  apply -f STACK.yaml Create or update every object of a stack file\n"
            "  completion          Generate the autocompletion script for the specified shell\n"
            "  help [command]      Help about any command\n"
            "  login --server URL  Log in and store the server and token as a context\n"
            "  placement           Order, inspect and tear down model placements\n"
            "  train               Manage training jobs\n"
            "  version             Print client (and, if reachable, server) version\n"
            "\n"
            "Flags:\n"
            "  -h, --help            help for halvon-ai\n"
            "  -o, --output string   output format: table, json, yaml (default \"table\")\n"
            "      --server string   API server URL (default: active context)\n"
            "  -v, --verbose         log every API call to stderr\n"
            "\n"
            "Use \"halvon-ai [command] --help\" for more information about a command.\n");
  // A bare invocation is treated as a help request, not an error, and the help command with no
  // argument prints the same text as -h.
  EXPECT_EQ(HelpOf({}), HelpOf({"--help"}));
  EXPECT_EQ(HelpOf({"help"}), HelpOf({"-h"}));
}

// A group with subcommands but no run function prints its help when named alone. Aliases print
// with the canonical name first. Flags inherited from the root move to Global Flags, while --help,
// which each command has for itself, stays under Flags. The subcommand column is 13 wide, set by
// "create [NAME]".
TEST(UsageTest, GroupHelpShowsAliasesAndGlobalFlags) {
  EXPECT_EQ(HelpOf({"placement"}),
            "Order, inspect and tear down model placements\n"
            "\n"
            "Usage:\n"
            "  halvon-ai placement [command]\n"
            "\n"
            "Aliases:\n"
            "  placement, placements, mplace\n"
            "\n"
            "Available Commands:\n"
            "  create [NAME] Order a placement\n"
            "  list          List placements\n"
            "  show NAME     Show one placement\n"
            "\n"
            "Flags:\n"
            "  -h, --help   help for placement\n"
            "\n"
            "Global Flags:\n"
            "  -o, --output string   output format: table, json, yaml (default \"table\")\n"
            "      --server string   API server URL (default: active context)\n"
            "  -v, --verbose         log every API call to stderr\n"
            "\n"
            "Use \"halvon-ai placement [command] --help\" for more information about a command.\n");
}

// A runnable leaf prints its full use line, including "[flags]" and the part after "--", then its
// examples indented by two spaces. The Flags column here is set by "--startup-deadline duration"
// plus three spaces, independent of the Global Flags column. A duration default prints in Go form
// (30m0s). With no subcommands there is no closing "Use ..." line.
TEST(UsageTest, LeafHelpShowsUseLineExamplesAndVisibleFlagsOnly) {
  EXPECT_EQ(HelpOf({"placement", "create", "--help"}),
            "Order a placement\n"
            "\n"
            "Usage:\n"
            "  halvon-ai placement create [NAME] [flags] [-- ENGINE ARGS...]\n"
            "\n"
            "Examples:\n"
            "  halvon-ai placement create chat --flavor h100 -- --max-model-len 8192\n"
            "\n"
            "Flags:\n"
            "      --dry-run                     validate and render server-side, create nothing\n"
            "      --env stringArray             plain environment variable KEY=VALUE (repeatable)\n"
            "  -f, --file string                 placement spec file (YAML)\n"
            "  -h, --help                        help for create\n"
            "      --replicas int32              engine instances behind the endpoint\n"
            "      --startup-deadline duration   start budget (default 30m0s)\n"
            "\n"
            "Global Flags:\n"
            "  -o, --output string   output format: table, json, yaml (default \"table\")\n"
            "      --server string   API server URL (default: active context)\n"
            "  -v, --verbose         log every API call to stderr\n");
  // Reached through its alias ls, the command still prints its canonical name in the use line. It
  // has no examples, so that section is left out entirely.
  EXPECT_EQ(HelpOf({"placement", "ls", "-h"}),
            "List placements\n"
            "\n"
            "Usage:\n"
            "  halvon-ai placement list [flags]\n"
            "\n"
            "Aliases:\n"
            "  list, ls\n"
            "\n"
            "Flags:\n"
            "      --all             with -o json|yaml: every page\n"
            "      --cursor string   with -o json|yaml: continue after this cursor\n"
            "  -h, --help            help for list\n"
            "      --limit int       with -o json|yaml: at most this many items\n"
            "\n"
            "Global Flags:\n"
            "  -o, --output string   output format: table, json, yaml (default \"table\")\n"
            "      --server string   API server URL (default: active context)\n"
            "  -v, --verbose         log every API call to stderr\n");
}

// submit defines its own --output, so the root's persistent --output that it would inherit is
// dropped from Global Flags rather than listed twice. The local flag, which has no -o short form,
// shows under Flags.
TEST(UsageTest, ShadowedGlobalFlagLeavesTheGlobalList) {
  EXPECT_EQ(HelpOf({"train", "submit", "-h"}),
            "Submit a training job\n"
            "\n"
            "Usage:\n"
            "  halvon-ai train submit [NAME] [flags] [-- CONTAINER ARGS...]\n"
            "\n"
            "Flags:\n"
            "  -h, --help             help for submit\n"
            "      --models strings   only these models\n"
            "      --output string    publish the artifact to one of your stores: STORE:PATH\n"
            "\n"
            "Global Flags:\n"
            "      --server string   API server URL (default: active context)\n"
            "  -v, --verbose         log every API call to stderr\n");
}

// A command with neither a run function nor subcommands, like environment, is listed with its full
// path under Additional help topics instead of Available Commands. A hidden command appears in
// neither list. help and completion are listed even on this hand-built tree, and with no other
// flags the Flags section holds only --help.
TEST(UsageTest, HelpTopicsHiddenCommandsAndNoFlags) {
  Command root("tool", "A tool\n\n");  // trailing white space of the help text is dropped
  auto run = std::make_unique<Command>("run", "Run it");
  run->SetRun([](Command&, const Words&) { return core::Ok(); });
  root.AddCommand(std::move(run));
  root.AddCommand(std::make_unique<Command>("environment", "Environment variables that tool reads"));
  auto hidden = std::make_unique<Command>(CommandInfo{.use = "secret", .shortHelp = "not shown", .hidden = true});
  hidden->SetRun([](Command&, const Words&) { return core::Ok(); });
  root.AddCommand(std::move(hidden));
  std::ostringstream out;
  root.SetOut(&out);
  // The root has no run function, so an empty word list prints its help and still succeeds.
  ASSERT_TRUE(root.Execute({}));
  EXPECT_EQ(out.str(),
            "A tool\n"
            "\n"
            "Usage:\n"
            "  tool [command]\n"
            "\n"
            "Available Commands:\n"
            "  completion     Generate the autocompletion script for the specified shell\n"
            "  help [command] Help about any command\n"
            "  run            Run it\n"
            "\n"
            "Flags:\n"
            "  -h, --help   help for tool\n"
            "\n"
            "Additional help topics:\n"
            "  tool environment Environment variables that tool reads\n"
            "\n"
            "Use \"tool [command] --help\" for more information about a command.\n");
}

// ListUse keeps the leading words of a use string and stops at the first word that opens a flag
// part: a bracketed flag such as "[--from" or "[--token", "[flags]", or a bare "--". Flags written
// without brackets ("--server URL", "-f STACK.yaml") and bracketed positional arguments stay, and
// runs of spaces collapse to one.
TEST(UsageTest, ListUseStopsAtTheFlagsPart) {
  struct Case {
    const char* use;
    const char* want;
  };
  const Case cases[] = {
      {"login --server URL [--token TOKEN | --sso]", "login --server URL"},
      {"history [NAME]", "history [NAME]"},
      {"apply -f STACK.yaml", "apply -f STACK.yaml"},
      {"usage [--from YYYY-MM-DD] [--to YYYY-MM-DD]", "usage"},
      {"create [NAME] [flags] [-- ENGINE ARGS...]", "create [NAME]"},
      {"exec POD -- COMMAND", "exec POD"},
      {"show   NAME", "show NAME"},
      {"list", "list"},
  };
  for (const auto& c : cases) {
    Command cmd(c.use, "x");
    EXPECT_EQ(cmdline::ListUse(cmd), c.want) << c.use;
  }
}

// UsePad gives the width of the column in which a command is listed: the longest ListUse among its
// visible siblings, never below 11.
TEST(UsageTest, UsePadIsTheLongestVisibleSiblingAtLeastEleven) {
  Command root("app", "app");
  // A root with no parent and no children still gets the minimum of 11.
  EXPECT_EQ(cmdline::UsePad(root), 11u);
  Command& a = root.AddCommand(std::make_unique<Command>("a", "a"));
  a.SetRun([](Command&, const Words&) { return core::Ok(); });
  EXPECT_EQ(cmdline::UsePad(a), 11u);
  // This sibling is hidden, so its 23-character name must leave the pad at 11.
  auto longHidden = std::make_unique<Command>(CommandInfo{.use = "a-very-long-hidden-name", .hidden = true});
  longHidden->SetRun([](Command&, const Words&) { return core::Ok(); });
  root.AddCommand(std::move(longHidden));
  EXPECT_EQ(cmdline::UsePad(a), 11u);
  // "bundle -f FILE.yaml [flags]" lists as "bundle -f FILE.yaml", 19 characters, which now sets
  // the pad for every sibling, b included.
  Command& b = root.AddCommand(std::make_unique<Command>("bundle -f FILE.yaml [flags]", "b"));
  b.SetRun([](Command&, const Words&) { return core::Ok(); });
  EXPECT_EQ(cmdline::UsePad(a), 19u);
  EXPECT_EQ(cmdline::UsePad(b), 19u);
}

}  // namespace
