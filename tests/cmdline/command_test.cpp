/*
 * Checks the command tree parser: argument rules, lookup of subcommands by name and alias, where
 * flags may appear, deferred commands, help and completion output, pre-run hooks, and the
 * inheritance of streams and context. Most tests run words through the fixture tree from
 * cmdline_fixture. Its run bodies record a line beginning with their command path in Values::ran,
 * and Fixture captures output so printed text can be compared exactly. Failures come back as
 * statuses.
 */
#include "internal/cmdline/command.h"

#include <gtest/gtest.h>

#include <sstream>

#include "tests/cmdline/fixture/tree.h"

namespace {

using cmdline::Command;
using cmdline::CommandInfo;
using Words = std::vector<std::string>;

// The fixture tree with its output and error streams captured.
struct Fixture {
  // v must be declared before root: members are initialised in declaration order, and root's
  // initialiser passes v to NewTree.
  cmdline_fixture::Values v;
  std::unique_ptr<Command> root = cmdline_fixture::NewTree(v);
  std::ostringstream out, err;
  Fixture() {
    root->SetOut(&out);
    root->SetErr(&err);
  }
  // ExecuteC returns the command that was reached along with the status, which Execute does not.
  cmdline::ExecuteResult Exec(const Words& words) { return root->ExecuteC(words); }
};

TEST(ArgRuleTest, BuiltInRulesAcceptAndRefuseWithCobraMessages) {
  struct Case {
    cmdline::ArgRule rule;
    Words args;
    const char* want;  // nullptr: accepted
  };
  // Each rule is run on a child "run" under a root "app", so messages name "app run". NoArgs given
  // words reports the first word as an unknown command instead of giving a count.
  const Case cases[] = {
      {cmdline::NoArgs(), {}, nullptr},
      {cmdline::NoArgs(), {"x", "y"}, "unknown command \"x\" for \"app run\""},
      {cmdline::ArbitraryArgs(), {"a", "b", "c"}, nullptr},
      {cmdline::ExactArgs(1), {"a"}, nullptr},
      {cmdline::ExactArgs(1), {}, "accepts 1 arg(s), received 0"},
      {cmdline::ExactArgs(2), {"a", "b", "c"}, "accepts 2 arg(s), received 3"},
      {cmdline::MinimumArgs(1), {"a", "b"}, nullptr},
      {cmdline::MinimumArgs(1), {}, "requires at least 1 arg(s), only received 0"},
      {cmdline::MaximumArgs(1), {"a"}, nullptr},
      {cmdline::MaximumArgs(1), {"a", "b"}, "accepts at most 1 arg(s), received 2"},
      {cmdline::RangeArgs(1, 2), {"a", "b"}, nullptr},
      {cmdline::RangeArgs(1, 2), {}, "accepts between 1 and 2 arg(s), received 0"},
      {cmdline::RangeArgs(1, 2), {"a", "b", "c"}, "accepts between 1 and 2 arg(s), received 3"},
      {[](const Command& cmd, const Words& args) -> core::Status {
         // A custom rule receives the command and can build its message from CommandPath.
         if (args.size() != 1) return core::Fail("missing NAME: " + cmd.CommandPath() + " needs it");
         return core::Ok();
       },
       {}, "missing NAME: app run needs it"},
  };
  for (const auto& c : cases) {
    bool ran = false;
    Command root("app", "app");
    auto run = std::make_unique<Command>("run", "run");
    // ran shows whether the body was reached; a refused rule must leave it false.
    run->SetArgs(c.rule).SetRun([&](Command&, const Words&) {
      ran = true;
      return core::Ok();
    });
    root.AddCommand(std::move(run));
    // The words start with "run", so Execute walks to the child before the rule sees the rest.
    Words words{"run"};
    words.insert(words.end(), c.args.begin(), c.args.end());
    auto st = root.Execute(words);
    if (c.want == nullptr) {
      EXPECT_TRUE(st) << st.error().message();
      EXPECT_TRUE(ran);
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().message(), c.want);
      EXPECT_FALSE(ran);
    }
  }
}

TEST(CommandTest, WordsFindCommandsByNameOrAliasExactly) {
  struct Case {
    Words words;
    const char* ran;      // the run body's record, or nullptr
    const char* failure;  // the error, or nullptr
  };
  // Aliases ("placements", "get", "mplace", "ls") lead to the same commands. Flags before, between
  // or joined to words ("-vo json", "-ojson") do not change the path. Words after "--" become
  // arguments, and "--file" takes "show" as its value. Matching is exact, so the prefix "plac" and
  // the capitalised "Placement" both fail.
  const Case cases[] = {
      {{"placement", "show", "a"}, "halvon-ai placement show a", nullptr},
      {{"placements", "get", "a"}, "halvon-ai placement show a", nullptr},
      {{"mplace", "ls"}, "halvon-ai placement list", nullptr},
      {{"-o", "json", "placement", "-v", "list"}, "halvon-ai placement list", nullptr},
      {{"-vo", "json", "placement", "-ojson", "list"}, "halvon-ai placement list", nullptr},
      {{"placement", "create", "x", "--", "show", "-a"}, "halvon-ai placement create x show -a", nullptr},
      {{"placement", "create", "--file", "show"}, "halvon-ai placement create", nullptr},
      {{"debug-dump"}, "halvon-ai debug-dump", nullptr},
      {{"plac"}, nullptr, "unknown command \"plac\" for \"halvon-ai\""},
      {{"Placement"}, nullptr, "unknown command \"Placement\" for \"halvon-ai\""},
      {{"placement", "bogus"}, nullptr, "unknown command \"bogus\" for \"halvon-ai placement\""},
      {{"placement", "-o", "json", "bogus", "--nope"}, nullptr,
       "unknown command \"bogus\" for \"halvon-ai placement\""},
      {{"--nope"}, nullptr, "unknown flag: --nope"},
      {{"placement", "list", "extra"}, nullptr, "unknown command \"extra\" for \"halvon-ai placement list\""},
      {{"placement", "show"}, nullptr, "accepts 1 arg(s), received 0"},
  };
  for (const auto& c : cases) {
    Fixture f;
    auto result = f.Exec(c.words);
    ASSERT_NE(result.command, nullptr);
    if (c.failure != nullptr) {
      ASSERT_FALSE(result.status) << c.failure;
      EXPECT_EQ(result.status.error().message(), c.failure);
      EXPECT_TRUE(f.v.ran.empty());
    } else {
      ASSERT_TRUE(result.status) << result.status.error().message();
      ASSERT_EQ(f.v.ran.size(), 1u);
      EXPECT_EQ(f.v.ran[0], c.ran);
      // The recorded line must begin with the path of the command ExecuteC returned, which ties
      // the result to the body that ran.
      EXPECT_EQ(f.v.ran[0].rfind(result.command->CommandPath(), 0), 0u);
    }
    EXPECT_EQ(f.err.str(), "") << "the parser prints no errors";
  }
}

// A deferred command is built when the parser walks into it by name or
// alias, in its place; until then help and completion show its stand-in.
TEST(CommandTest, DeferredCommandIsBuiltOnlyOnItsPath) {
  struct Case {
    Words words;
    int wantBuilt;  // 0: neither, 1: "alpha", 2: "beta"
    std::string wantOut;
  };
  // The root help lists the deferred entries' use and short help before they are built, next to
  // the built-in completion and help commands.
  const std::string rootHelp =
      "app\n\nUsage:\n  app [command]\n\nAvailable Commands:\n  alpha NAME     first\n  beta           second\n"
      "  completion     Generate the autocompletion script for the specified shell\n"
      "  help [command] Help about any command\n\n"
      "Flags:\n  -h, --help   help for app\n\nUse \"app [command] --help\" for more information about a command.\n";
  const Case cases[] = {
      {{}, 0, rootHelp},
      {{"--help"}, 0, rootHelp},
      {{"__complete", ""}, 0, "alpha\tfirst\nbeta\tsecond\ncompletion\tGenerate the autocompletion script for the "
                              "specified shell\nhelp\tHelp about any command\n:4\n"},
      {{"alpha", "x"}, 1, "ran x\n"},
      {{"a", "x"}, 1, "ran x\n"},
      {{"beta", "go"}, 2, "went\n"},
      {{"help", "beta"}, 2, "second\n\nUsage:\n  app beta [command]\n\nAvailable Commands:\n  go          go\n\n"
                            "Flags:\n  -h, --help   help for beta\n\nUse \"app beta [command] --help\" for more "
                            "information about a command.\n"},
      {{"__complete", "beta", ""}, 2, "go\tgo\n:4\n"},
  };
  for (const auto& c : cases) {
    int builtAlpha = 0, builtBeta = 0;
    Command root("app", "app");
    std::ostringstream out;
    root.SetOut(&out);
    root.AddDeferredCommand(CommandInfo{.use = "alpha NAME", .aliases = {"a"}, .shortHelp = "first"}, [&] {
      ++builtAlpha;
      auto alpha = std::make_unique<Command>(CommandInfo{.use = "alpha NAME", .aliases = {"a"}, .shortHelp = "first"});
      alpha->SetArgs(cmdline::ExactArgs(1)).SetRun([](Command& cmd, const Words& args) {
        cmd.OutOrStdout() << "ran " << args[0] << "\n";
        return core::Ok();
      });
      return alpha;
    });
    root.AddDeferredCommand(CommandInfo{.use = "beta", .shortHelp = "second"}, [&] {
      ++builtBeta;
      auto beta = std::make_unique<Command>("beta", "second");
      auto go = std::make_unique<Command>("go", "go");
      go->SetRun([](Command& cmd, const Words&) {
        cmd.OutOrStdout() << "went\n";
        return core::Ok();
      });
      beta->AddCommand(std::move(go));
      return beta;
    });
    const auto status = root.Execute(c.words);
    std::string line;
    for (const auto& w : c.words) line += " " + w;
    EXPECT_TRUE(status) << line;
    EXPECT_EQ(out.str(), c.wantOut) << line;
    // Only the command on the words' path is built, and at most once.
    EXPECT_EQ(builtAlpha, c.wantBuilt == 1 ? 1 : 0) << line;
    EXPECT_EQ(builtBeta, c.wantBuilt == 2 ? 1 : 0) << line;
    for (const auto& child : root.Commands()) {
      if (child->Name() == "alpha" || child->Name() == "beta") {
        EXPECT_EQ(child->Deferred(), child->Name() != (c.wantBuilt == 1 ? "alpha" : "beta") || c.wantBuilt == 0)
            << line;
        EXPECT_EQ(child->Parent(), &root);
      }
    }
  }
}

TEST(CommandTest, HiddenFlagStillWorks) {
  Fixture f;
  // Repeated values of the hidden flag are kept in order, and "b,c" stays one value rather than
  // being split at the comma.
  ASSERT_TRUE(f.root->Execute({"placement", "create", "--command", "a", "--command", "b,c"}));
  EXPECT_EQ(f.v.command, (Words{"a", "b,c"}));
}

TEST(CommandTest, RunnableRootWithSubcommandsRefusesUnknownWords) {
  Words seen;
  Command root("app", "app");
  root.SetRun([&](Command&, const Words& args) {
    seen = args;
    return core::Ok();
  });
  root.AddCommand(std::make_unique<Command>("sub", "sub"))
      .SetRun([](Command&, const Words&) { return core::Ok(); });
  // Even with "-h=false", "bogus" is refused because the root has subcommands, and its run body
  // never sees it. Execute({}) then runs the root with no arguments.
  auto st = root.Execute({"-h=false", "bogus"});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "unknown command \"bogus\" for \"app\"");
  ASSERT_TRUE(root.Execute({}));
  EXPECT_TRUE(seen.empty());
}

TEST(CommandTest, ExecuteReportsTheCommandThatRanOrFailed) {
  Fixture f;
  // "placement show" fails its argument rule, yet the result names show; "bogus" fails at lookup,
  // so the result names the group.
  auto result = f.Exec({"placement", "show"});
  EXPECT_EQ(result.command->CommandPath(), "halvon-ai placement show");
  Fixture g;
  result = g.Exec({"placement", "bogus"});
  EXPECT_EQ(result.command->CommandPath(), "halvon-ai placement");
}

TEST(CommandTest, GroupWithoutWordsAndHelpFlagPrintHelpAndSucceed) {
  // Groups reached with no words (flags only) and any -h or --help print the help of the command
  // reached and succeed. With --help, apply's required-flag check is skipped too.
  for (const Words& words : {Words{}, Words{"placement"}, Words{"placement", "-o", "json"},
                             Words{"placement", "create", "-h"}, Words{"placement", "create", "x", "--help"},
                             Words{"apply", "--help"}}) {
    Fixture f;
    auto result = f.Exec(words);
    ASSERT_TRUE(result.status) << result.status.error().message();
    EXPECT_EQ(f.out.str(), result.command->HelpText());
    EXPECT_TRUE(f.v.ran.empty()) << "neither run body nor required-flag check";
  }
}

TEST(CommandTest, HelpCommandPrintsTheNamedCommandsHelp) {
  Fixture f, g;
  ASSERT_TRUE(f.root->Execute({"help", "placement", "create"}));
  ASSERT_TRUE(g.root->Execute({"placement", "create", "--help"}));
  EXPECT_EQ(f.out.str(), g.out.str());
  EXPECT_NE(f.out.str().find("halvon-ai placement create [NAME] [flags] [-- ENGINE ARGS...]"), std::string::npos);

  Fixture h;
  ASSERT_TRUE(h.root->Execute({"help"}));
  EXPECT_EQ(h.out.str(), h.root->HelpText());
}

TEST(CommandTest, HelpForAnUnknownTopicPrintsTheRootUsage) {
  Fixture f;
  ASSERT_TRUE(f.root->Execute({"help", "bogus", "x"}));
  // An unknown topic prints its words in backticks, then the root usage.
  EXPECT_EQ(f.out.str(), "Unknown help topic [`bogus` `x`]\n" + f.root->UsageText());
  // Without an output stream of its own, this goes to the error stream.
  cmdline_fixture::Values v;
  auto root = cmdline_fixture::NewTree(v);
  std::ostringstream err;
  root->SetErr(&err);
  ASSERT_TRUE(root->Execute({"help", "bogus"}));
  // 29 is the length of the topic line: 28 characters plus the newline.
  EXPECT_EQ(err.str().substr(0, 29), "Unknown help topic [`bogus`]\n");
}

TEST(CommandTest, PreRunHookSeesTheCommandBeforeItRuns) {
  Fixture f;
  std::vector<std::string> seen;
  // The hook records the path, the argument count and how many run bodies had recorded so far.
  // "ran=0" for show therefore shows the hook ran before the body, and later entries show ran=1
  // from that earlier run.
  f.root->SetPersistentPreRun([&](Command& cmd, const Words& args) {
    seen.push_back(cmd.CommandPath() + " " + std::to_string(args.size()) + " ran=" +
                   std::to_string(f.v.ran.size()));
  });
  ASSERT_TRUE(f.root->Execute({"placement", "show", "a"}));
  ASSERT_FALSE(f.root->Execute({"apply"}));  // the hook runs before the required-flag check
  ASSERT_FALSE(f.root->Execute({"placement", "show"}));  // not when the argument rule fails
  ASSERT_TRUE(f.root->Execute({"placement", "create", "-h"}));  // not for help
  ASSERT_TRUE(f.root->Execute({"placement"}));
  ASSERT_TRUE(f.root->Execute({"help"}));
  EXPECT_EQ(seen, (Words{"halvon-ai placement show 1 ran=0", "halvon-ai apply 0 ran=1", "halvon-ai help 0 ran=1"}));
}

TEST(CommandTest, NearestHookWins) {
  std::vector<std::string> seen;
  Command root("app", "app");
  root.SetPersistentPreRun([&](Command&, const Words&) { seen.push_back("root"); });
  auto group = std::make_unique<Command>("group", "group");
  group->SetPersistentPreRun([&](Command& c, const Words&) { seen.push_back("group:" + std::string(c.Name())); });
  auto leaf = std::make_unique<Command>("leaf", "leaf");
  leaf->SetRun([](Command&, const Words&) { return core::Ok(); });
  group->AddCommand(std::move(leaf));
  root.AddCommand(std::move(group));
  auto other = std::make_unique<Command>("other", "other");
  other->SetRun([](Command&, const Words&) { return core::Ok(); });
  root.AddCommand(std::move(other));
  ASSERT_TRUE(root.Execute({"group", "leaf"}));
  ASSERT_TRUE(root.Execute({"other"}));
  // The group's hook runs for leaf instead of the root's, and other falls back to the root's; only
  // one hook runs per Execute.
  EXPECT_EQ(seen, (Words{"group:leaf", "root"}));
}

TEST(CommandTest, RunErrorIsReturnedUnprinted) {
  Command root("app", "app");
  std::ostringstream out, err;
  root.SetOut(&out);
  root.SetErr(&err);
  auto run = std::make_unique<Command>("run", "run");
  run->SetRun([](Command&, const Words&) -> core::Status { return core::Fail("boom"); });
  root.AddCommand(std::move(run));
  auto st = root.Execute({"run"});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "boom");
  // A run body's error is returned and written to neither stream.
  EXPECT_EQ(out.str() + err.str(), "");
}

TEST(CommandTest, StreamsAndContextAreInheritedUnlessSet) {
  Command root("app", "app");
  std::istringstream in("line\n");
  std::ostringstream out, childOut;
  root.SetIn(&in);
  root.SetOut(&out);
  Command& child = root.AddCommand(std::make_unique<Command>("child", "child"));
  Command& grandchild = child.AddCommand(std::make_unique<Command>("grandchild", "grandchild"));
  // Each stream comes from the nearest ancestor that set one; the error stream falls back to
  // std::cerr. OutOrStderr uses an inherited output stream if there is one and std::cerr
  // otherwise, as with lone below.
  EXPECT_EQ(&grandchild.InOrStdin(), &in);
  EXPECT_EQ(&grandchild.OutOrStdout(), &out);
  EXPECT_EQ(&grandchild.ErrOrStderr(), &std::cerr);
  EXPECT_EQ(&grandchild.OutOrStderr(), &out);
  child.SetOut(&childOut);
  // Setting the child's output changes what the grandchild inherits but leaves the root as it was.
  EXPECT_EQ(&grandchild.OutOrStdout(), &childOut);
  EXPECT_EQ(&root.OutOrStdout(), &out);

  Command lone("lone", "lone");
  EXPECT_EQ(&lone.OutOrStderr(), &std::cerr);
  EXPECT_FALSE(lone.Context().Done());
  auto [ctx, cancel] = core::WithCancel(core::Context::Background());
  // A context set on the root after the children were added still reaches the grandchild, and its
  // cancel shows there.
  root.SetContext(ctx);
  cancel();
  EXPECT_TRUE(grandchild.Context().Done());
}

TEST(CommandTest, ExecuteOnASubcommandRunsTheRoot) {
  Fixture f;
  // The index follows the fixture tree's order. Execute on a subcommand starts from the root, so
  // "version" is matched as a child of the root.
  Command* placement = f.root->Commands()[1].get();
  ASSERT_EQ(placement->Name(), "placement");
  ASSERT_TRUE(placement->Execute({"version"}));
  EXPECT_EQ(f.v.ran, Words{"halvon-ai version"});
}

TEST(CommandTest, DescribesItself) {
  Fixture f;
  ASSERT_TRUE(f.root->Execute({"version"}));
  const Command* version = f.root->Commands()[4].get();
  ASSERT_EQ(version->Name(), "version");
  // Annotation returns a pointer to the value, or nullptr when the key is absent.
  ASSERT_NE(version->Annotation("halvon.ai/local"), nullptr);
  EXPECT_EQ(*version->Annotation("halvon.ai/local"), "true");
  EXPECT_EQ(version->Annotation("other"), nullptr);
  EXPECT_EQ(&version->Root(), f.root.get());
  EXPECT_EQ(version->UseLine(), "halvon-ai version [flags]");

  const Command* placement = f.root->Commands()[1].get();
  const Command* create = placement->Commands()[0].get();
  EXPECT_EQ(create->CommandPath(), "halvon-ai placement create");
  EXPECT_EQ(create->UseLine(), "halvon-ai placement create [NAME] [flags] [-- ENGINE ARGS...]");
  EXPECT_FALSE(placement->Runnable());
  EXPECT_TRUE(placement->IsAvailableCommand());
  // The child at index 5 is hidden, so it is not listed as available.
  EXPECT_FALSE(f.root->Commands()[5]->IsAvailableCommand());  // hidden
}

}  // namespace
