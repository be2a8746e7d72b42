// The root command, the exit policy and the argument rules, run in-process.

#include <gtest/gtest.h>

#include <algorithm>

#include "client/libcurl.h"
#include "tests/fakes/control_plane.h"
#include "tests/cli/harness.h"

namespace {

using cli_test::Harness;

// Root help of the tree that Harness::Run executes, which has a widget group beside help and
// completion. Each command row pads its entry to the longest one: "help [command]" is 14 wide, so
// "widget" gets eight spaces plus the separating one.
const std::string kRootHelp =
    "halvon-ai talks to the Halvon AI API: order model placements,\n"
    "inspect their state, and tear them down - without kubectl.\n"
    "\n"
    "Usage:\n"
    "  halvon-ai [command]\n"
    "\n"
    "Available Commands:\n"
    "  completion     Generate the autocompletion script for the specified shell\n"
    "  help [command] Help about any command\n"
    "  widget         Manage widgets\n"
    "\n"
    "Flags:\n"
    "      --context string           named context from the config file\n"
    "  -h, --help                     help for halvon-ai\n"
    "      --idempotency-key string   Idempotency-Key for this command's create: running the SAME command again "
    "with the same key returns what the first run ordered instead of ordering twice (24 h)\n"
    "  -o, --output string            output format: table, json, yaml (default \"table\")\n"
    "      --server string            API server URL (default: active context)\n"
    "      --token string             API token (default: active context)\n"
    "  -v, --verbose                  log every API call (method, path, status, request ID) to stderr and show "
    "error codes\n"
    "\n"
    "Use \"halvon-ai [command] --help\" for more information about a command.\n";

// Help of the widget group, reached by the name or by its alias. The persistent root flags
// reappear under Global Flags, and "rename OLD NEW" sets the column, so "delete NAME" (11) is
// followed by three pad spaces and one separator.
const std::string kWidgetHelp =
    "Manage widgets\n"
    "\n"
    "Usage:\n"
    "  halvon-ai widget [command]\n"
    "\n"
    "Aliases:\n"
    "  widget, widgets\n"
    "\n"
    "Available Commands:\n"
    "  delete NAME    Delete a widget\n"
    "  exit CODE      End with CODE\n"
    "  get [NAME]     Get widgets\n"
    "  key            Print the idempotency key\n"
    "  list           List widgets\n"
    "  pick           Pick a widget\n"
    "  rename OLD NEW Rename a widget\n"
    "  show NAME      Show one widget\n"
    "\n"
    "Flags:\n"
    "  -h, --help   help for widget\n"
    "\n"
    "Global Flags:\n"
    "      --context string           named context from the config file\n"
    "      --idempotency-key string   Idempotency-Key for this command's create: running the SAME command again "
    "with the same key returns what the first run ordered instead of ordering twice (24 h)\n"
    "  -o, --output string            output format: table, json, yaml (default \"table\")\n"
    "      --server string            API server URL (default: active context)\n"
    "      --token string             API token (default: active context)\n"
    "  -v, --verbose                  log every API call (method, path, status, request ID) to stderr and show "
    "error codes\n"
    "\n"
    "Use \"halvon-ai widget [command] --help\" for more information about a command.\n";

// One end-to-end run: the arguments, plus the exit code and the exact stdout and stderr it must
// produce. The name becomes the parameterized test's suffix.
struct ExitCase {
  std::string name;
  std::vector<std::string> args;
  int code;
  std::string out;
  std::string err;
};

class ExitPolicyTest : public ::testing::TestWithParam<ExitCase> {};

// Each run gets a fresh Harness, so no output or state carries from one case to the next.
TEST_P(ExitPolicyTest, PrintsAndEndsAsPolicySays) {
  Harness h;
  const ExitCase& c = GetParam();
  auto r = h.Run(c.args);
  EXPECT_EQ(r.code, c.code);
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.err, c.err);
}

// Help in any form ends 0 on stdout. Parser and argument errors end 1 with a single "Error:" line,
// or with usage lines on stderr. The exit command's CODE becomes the process code unchanged, with
// no message, and -v adds nothing to it.
INSTANTIATE_TEST_SUITE_P(
    Root, ExitPolicyTest,
    ::testing::Values(
        ExitCase{"NoArguments", {}, 0, kRootHelp, ""},
        ExitCase{"HelpFlag", {"--help"}, 0, kRootHelp, ""},
        ExitCase{"HelpCommand", {"help"}, 0, kRootHelp, ""},
        ExitCase{"GroupWithoutRunBody", {"widget"}, 0, kWidgetHelp, ""},
        ExitCase{"HelpOfGroupByAlias", {"help", "widgets"}, 0, kWidgetHelp, ""},
        ExitCase{"UnknownCommand", {"bogus"}, 1, "", "Error: unknown command \"bogus\" for \"halvon-ai\"\n"},
        ExitCase{"UnknownSubcommand", {"widget", "bogus"}, 1, "",
                 "Error: unknown command \"bogus\" for \"halvon-ai widget\"\n"},
        ExitCase{"UnknownFlag", {"--bogus"}, 1, "", "Error: unknown flag: --bogus\n"},
        ExitCase{"UnknownShorthand", {"widget", "show", "x", "-z"}, 1, "",
                 "Error: unknown shorthand flag: 'z' in -z\n"},
        ExitCase{"ParserArgumentRule", {"widget", "rename", "a"}, 1, "", "Error: accepts 2 arg(s), received 1\n"},
        ExitCase{"MissingArgument", {"widget", "show"}, 1, "",
                 "Error: missing NAME: halvon-ai widget show needs it as its first argument\n"
                 "  usage: halvon-ai widget show NAME [flags]\n"
                 "  the names are in: halvon-ai widget list\n"},
        ExitCase{"TooManyArguments", {"widget", "show", "a", "b", "c"}, 1, "",
                 "Error: too many arguments: halvon-ai widget show takes exactly one NAME, got 3\n"
                 "  usage: halvon-ai widget show NAME [flags]\n"
                 "  the names are in: halvon-ai widget list\n"},
        ExitCase{"PlaceholderWithoutSecondWord", {"widget", "pick"}, 1, "",
                 "Error: missing NAME: halvon-ai widget pick needs it as its first argument\n"
                 "  usage: halvon-ai widget pick [flags]\n"
                 "  the names are in: halvon-ai widget list\n"},
        ExitCase{"AtMostOne", {"widget", "get", "a", "b"}, 1, "",
                 "Error: too many arguments: halvon-ai widget get takes at most one, got 2\n"
                 "  usage: halvon-ai widget get [NAME] [flags]\n"},
        ExitCase{"AtMostOneAcceptsOne", {"widget", "get", "a"}, 0, "", ""},
        ExitCase{"OneArgument", {"widget", "show", "a"}, 0, "widget a\n", ""},
        ExitCase{"ExitErrorTen", {"widget", "exit", "10"}, 10, "", ""},
        ExitCase{"ExitErrorZero", {"widget", "exit", "0"}, 0, "", ""},
        ExitCase{"ExitErrorUnderVerbose", {"-v", "widget", "exit", "3"}, 3, "", ""}),
    [](const auto& info) { return info.param.name; });

// The program's own root, with whatever command families it has: its
// texts, and a command list padded to the longest entry.
TEST(RootTest, ProgramPrintsItsHelp) {
  // RunPlain runs the program's own root rather than the widget test tree. Its help text must
  // equal what --help prints.
  Harness h;
  auto r = h.RunPlain({});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "");
  const std::string longHelp =
      "halvon-ai talks to the Halvon AI API: order model placements,\n"
      "inspect their state, and tear them down - without kubectl.\n\n";
  ASSERT_TRUE(r.out.starts_with(longHelp)) << r.out;
  EXPECT_EQ(h.RunPlain({"--help"}).out, r.out);

  // A second, whole tree is built directly so its subcommands can be read. Running --help once
  // makes executeRoot add the help and completion commands, so SortedCommands lists them
  // afterwards.
  cli::RootCommand root = cli::NewRootCommand("v0.58.0", h.Runtime());
  std::ostringstream sink;
  root.command->SetOut(&sink);
  ASSERT_EQ(cli::executeRoot(root, {"--help"}), 0);  // adds help and completion
  // The width starts at 11 and grows to the longest listed entry. Each expected row is two spaces,
  // the entry padded to the width, one space and the short text.
  size_t width = 11;
  std::vector<std::string> want;
  for (const cmdline::Command* c : root.command->SortedCommands()) {
    // Help is listed even though it does not count as an available command. Every other
    // unavailable command, such as a hidden one, is skipped in both passes.
    if (!c->IsAvailableCommand() && c->Name() != "help") continue;
    width = std::max(width, cmdline::ListUse(*c).size());
  }
  for (const cmdline::Command* c : root.command->SortedCommands()) {
    if (!c->IsAvailableCommand() && c->Name() != "help") continue;
    std::string entry = cmdline::ListUse(*c);
    want.push_back("  " + entry + std::string(width - entry.size(), ' ') + " " + c->Short());
  }
  std::string list;
  for (const auto& line : want) list += line + "\n";
  // The block must sit exactly between the Available Commands heading and the blank line before
  // Flags. This way an extra, missing or misaligned row fails.
  EXPECT_NE(r.out.find("\nAvailable Commands:\n" + list + "\nFlags:\n"), std::string::npos) << r.out;

  r = h.RunPlain({"bogus"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: unknown command \"bogus\" for \"halvon-ai\"\n");
}

// The program builds a family only when a run walks into it; until then the
// root shows it by the facts of its table entry, which must be those of the
// command its constructor builds.
TEST(RootTest, FamilyTableMatchesTheBuiltFamilies) {
  Harness h;
  // newRootFrame gives the root and its options without building the families. Each family is then
  // built here from those options so its real command can be compared with its table facts.
  cli::RootCommand root = cli::newRootFrame("v0.58.0", h.Runtime());
  auto quoted = [](const std::string& s) { return "\"" + s + "\""; };
  for (const cli::commandFamily& family : cli::commandFamilies()) {
    std::unique_ptr<cmdline::Command> built = family.build(*root.options, "v0.58.0");
    std::string aliases;
    for (const auto& a : built->Aliases()) aliases += (aliases.empty() ? "" : ", ") + quoted(a);
    // The expected table entry, rendered in the table's own shape. It is printed on any mismatch
    // so the correct entry can be copied from the failure.
    const std::string want = "family(" + quoted(built->Use()) + ", " + quoted(built->Short()) +
                             (aliases.empty() ? "" : ", {" + aliases + "}") + ", ...)";
    const cmdline::CommandInfo info = family.info();
    EXPECT_EQ(info.use, built->Use()) << want;
    EXPECT_EQ(info.shortHelp, built->Short()) << want;
    EXPECT_EQ(info.aliases, built->Aliases()) << want;
    EXPECT_EQ(info.hidden, built->Hidden()) << want;
    // Table entries carry only the list facts; long help and examples come from the built command
    // alone.
    EXPECT_TRUE(info.longHelp.empty() && info.example.empty()) << built->Use();
    // A stand-in counts as available unless hidden, and never as a help topic.
    EXPECT_EQ(built->IsAvailableCommand(), !built->Hidden()) << built->Use();
    // A family must either run itself or lead to subcommands, otherwise it would list as a dead
    // end.
    EXPECT_TRUE(built->Runnable() || built->HasSubCommands()) << built->Use();
  }
}

// Runs that walk into a family see the same tree as the whole one: help and
// completion at the root and below, parse errors, and a family's own help.
TEST(RootTest, DeferredFamiliesAnswerAsTheWholeTree) {
  // Root help, help topics, nested help with a leading flag, unknown commands, hidden __complete
  // queries at several depths, a completion script and a flag error of a deferred family.
  const std::vector<std::vector<std::string>> runs = {
      {"--help"},
      {"help"},
      {"help", "placement", "list"},
      {"-o", "json", "placement", "--help"},
      {"flavor", "list", "--help"},
      {"bogus"},
      {"placement", "bogus"},
      {"__complete", ""},
      {"__complete", "pl"},
      {"__complete", "placement", ""},
      {"__complete", "--server", "x", "flavor", "list", "--"},
      {"__complete", "help", "pla"},
      {"completion", "bash"},
      {"version", "--bogus"},
  };
  // Every run goes once through RunPlain, which defers families, and once through executeRoot on a
  // fully built tree. Code, stdout and stderr must be identical.
  for (const auto& args : runs) {
    // Separate harnesses keep the two runs' streams from mixing.
    Harness deferred, whole;
    const auto got = deferred.RunPlain(args);
    cli::RootCommand root = cli::NewRootCommand("v0.58.0", whole.Runtime());
    const int code = cli::executeRoot(root, args);
    std::string line;
    for (const auto& a : args) line += " " + a;
    EXPECT_EQ(got.code, code) << line;
    EXPECT_EQ(got.out, whole.out.str()) << line;
    EXPECT_EQ(got.err, whole.err.str()) << line;
  }
}

// The persistent flags are declared on the root, so every subcommand inherits them. Only output
// and verbose have shorthands, and only those two have non-empty defaults.
TEST(RootTest, PersistentFlagsAndDefaults) {
  cli::RootCommand root = cli::NewRootCommand("v0.58.0", Harness().Runtime());
  struct Want {
    std::string name, shorthand, defaultValue;
  };
  for (const Want& w : {Want{"server", "", ""}, Want{"token", "", ""}, Want{"context", "", ""},
                        Want{"output", "o", "table"}, Want{"verbose", "v", "false"},
                        Want{"idempotency-key", "", ""}}) {
    const cmdline::Flag* f = root.command->PersistentFlags().Lookup(w.name);
    ASSERT_NE(f, nullptr) << w.name;
    EXPECT_EQ(f->Shorthand(), w.shorthand) << w.name;
    EXPECT_EQ(f->DefaultValue(), w.defaultValue) << w.name;
  }
  // The output option holds its default before any argument is parsed.
  EXPECT_EQ(root.options->output, "table");
  EXPECT_EQ(root.command->Short(), "Halvon AI command line client");
}

// Before a run, errStream is unset and errorStream() falls back to the runtime's stderr, which is
// the harness's err. After the run, the pre-run hook has stored the running command's own error
// stream, as the probe's body observes.
TEST(RootTest, PreRunHookStoresTheCommandsErrorStream) {
  Harness h;
  cli::RootCommand root = cli::NewRootCommand("v0.58.0", h.Runtime());
  std::ostringstream own;
  std::ostream* seen = nullptr;
  auto cmd = std::make_unique<cmdline::Command>("probe", "probe");
  cmd->SetErr(&own);
  cmd->SetRun([&](cmdline::Command&, const std::vector<std::string>&) -> core::Status {
    seen = root.options->errStream;
    return core::Ok();
  });
  root.command->AddCommand(std::move(cmd));
  EXPECT_EQ(root.options->errStream, nullptr);
  EXPECT_EQ(&root.options->errorStream(), &h.err);
  EXPECT_EQ(cli::executeRoot(root, {"probe"}), 0);
  EXPECT_EQ(seen, &own);
}

// The failing command's message embeds an OSC title sequence, a BEL and a CSI clear. The exit code
// is 1, and stderr must show ESC and BEL as text escapes.
TEST(RootTest, ErrorLinesGoThroughTheTerminalFilter) {
  Harness h;
  cli::RootCommand root = cli::NewRootCommand("v0.58.0", h.Runtime());
  auto cmd = std::make_unique<cmdline::Command>("probe", "probe");
  cmd->SetRun([](cmdline::Command&, const std::vector<std::string>&) -> core::Status {
    return core::Fail("websocket closed: 1011 \x1b]0;owned\x07\nsecond line \x1b[2J");
  });
  root.command->AddCommand(std::move(cmd));
  EXPECT_EQ(cli::executeRoot(root, {"probe"}), 1);
  // The message's own line break stays; the peer's controls are shown.
  EXPECT_EQ(h.err.str(), "Error: websocket closed: 1011 \\x1b]0;owned\\x07\nsecond line \\x1b[2J\n");
}

// The key reaches the widget key command through its context. It is empty when the flag is absent
// or explicitly empty, and the --flag=value form passes "order-7" through.
TEST(RootTest, IdempotencyKeyTravelsInTheCommandContext) {
  Harness h;
  EXPECT_EQ(h.Run({"widget", "key"}).out, "key=\n");
  EXPECT_EQ(h.Run({"widget", "key", "--idempotency-key", ""}).out, "key=\n");
  EXPECT_EQ(h.Run({"widget", "key", "--idempotency-key=order-7"}).out, "key=order-7\n");
}

// markLocal writes "true" under the halvon.ai/local annotation. isLocalCommand then holds for the
// marked command and its descendants but not for a sibling, and any other annotation value, such
// as "yes", does not count.
TEST(RootTest, LocalAnnotationCoversDescendants) {
  cmdline::Command root("halvon-ai", "");
  auto& admin = root.AddCommand(std::make_unique<cmdline::Command>("admin", ""));
  auto& token = admin.AddCommand(std::make_unique<cmdline::Command>("token", ""));
  auto& other = root.AddCommand(std::make_unique<cmdline::Command>("placement", ""));
  EXPECT_FALSE(cli::isLocalCommand(token));
  cli::markLocal(admin);
  EXPECT_EQ(*admin.Annotation("halvon.ai/local"), "true");
  EXPECT_TRUE(cli::isLocalCommand(admin));
  EXPECT_TRUE(cli::isLocalCommand(token));
  EXPECT_FALSE(cli::isLocalCommand(other));
  other.SetAnnotation("halvon.ai/local", "yes");
  EXPECT_FALSE(cli::isLocalCommand(other));
}

// The same API failure with varying status and request ID. It has a message, a code and two field
// details, so each case shows which of them the description prints.
client::Error ApiError(int status, std::string requestID) {
  client::Error e;
  e.StatusCode = status;
  e.Message = "boom";
  e.Code = "quota_exceeded";
  e.RequestID = std::move(requestID);
  e.Details = {{"replicas", "max", "at most 4"}, {"name", "format", "lower case only"}};
  return e;
}

// Without verbose, only a 500 or 503 that has a request ID prints one line asking for it, even
// through a wrapping error. With verbose, the code, each field detail and the ID print in that
// order whatever the status. A bare API error or a non-API error prints nothing.
TEST(DescribeAPIErrorTest, LinesByStatusAndVerbosity) {
  struct Case {
    std::string name;
    core::Error err;
    bool verbose;
    std::string want;
  };
  const std::string verboseLines =
      "  code: quota_exceeded\n"
      "  field replicas: max at most 4\n"
      "  field name: format lower case only\n"
      "  request ID: r-1\n";
  const Case cases[] = {
      {"ServerFailure", client::ToError(ApiError(503, "r-1")), false,
       "  request ID: r-1 (name it when reporting this)\n"},
      {"ServerFailureWrapped", core::Error::Wrap("listing", client::ToError(ApiError(500, "r-1"))), false,
       "  request ID: r-1 (name it when reporting this)\n"},
      {"ServerFailureWithoutID", client::ToError(ApiError(500, "")), false, ""},
      {"ClientFailure", client::ToError(ApiError(404, "r-1")), false, ""},
      {"Verbose", client::ToError(ApiError(404, "r-1")), true, verboseLines},
      {"VerboseServerFailure", client::ToError(ApiError(503, "r-1")), true, verboseLines},
      {"VerboseBare", client::ToError(client::Error{.StatusCode = 400, .Message = "no"}), true, ""},
      {"NotAnAPIError", core::Error("plain"), true, ""},
  };
  for (const Case& c : cases) {
    std::ostringstream out;
    cli::describeAPIError(out, c.err, c.verbose);
    EXPECT_EQ(out.str(), c.want) << c.name;
  }
}

// An API failure through a whole run: the message of the typed error, then
// its details by the presentation rule.
TEST(APIErrorTest, FailedCallOfACommand) {
  // The JSON body's error, code, requestId and details feed the typed error that the run reports.
  fakes::ControlPlane cp;
  cp.On("GET", "/v1/secrets")
      .Reply(500, R"({"error":"database down","code":"internal","requestId":"req-9",)"
                  R"("details":[{"field":"name","reason":"invalid","message":"too long"}]})");
  Harness h;
  // The server comes from the environment, so no --server flag is needed.
  h.env["HALVON_SERVER"] = cp.URL();

  auto r = h.Run({"widget", "list"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: database down (HTTP 500)\n  request ID: req-9 (name it when reporting this)\n");

  // The -v after the subcommand still switches on verbose, since the flag is persistent.
  r = h.Run({"widget", "list", "-v"});
  EXPECT_EQ(r.code, 1);
  // The debug line of the call comes first, on the same stream.
  EXPECT_TRUE(r.err.starts_with("GET /v1/secrets -> 500 (")) << r.err;
  EXPECT_TRUE(r.err.ends_with("Error: database down (HTTP 500)\n"
                              "  code: internal\n"
                              "  field name: invalid too long\n"
                              "  request ID: req-9\n"))
      << r.err;

  // Re-scripting the route makes the next call answer 404. A client failure prints no request ID
  // line, even though the body has one.
  cp.On("GET", "/v1/secrets").Reply(404, R"({"error":"no such workspace","requestId":"req-4"})");
  r = h.Run({"widget", "list"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "Error: no such workspace (HTTP 404)\n");
}

// Without libcurl a network command fails with the load error, the way any
// other failure of a run ends; nothing reaches the server.
TEST(APIErrorTest, NetworkCommandWithoutLibcurl) {
  fakes::ControlPlane cp;
  cp.On("GET", "/v1/secrets").Reply(200, R"({"items":[]})");
  Harness h;
  h.env["HALVON_SERVER"] = cp.URL();
  // For this scope the loader opens a library name that does not exist, so loading libcurl fails
  // before any request is built.
  client::ScopedCurlLoader missing([] { return client::OpenCurl("libhalvon-no-such-curl.so.4"); });
  auto r = h.Run({"widget", "list"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("Error: cannot load libhalvon-no-such-curl.so.4 (Debian package libcurl4), "
                                "which network commands need: "))
      << r.err;
  // A single newline means the whole load error stays on the one Error line.
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_TRUE(cp.Requests().empty());
}

// Neither the environment nor a flag names a server, so the run stops before any request.
TEST(APIErrorTest, NoServerAnywhere) {
  Harness h;
  auto r = h.Run({"widget", "list"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "Error: no server configured - run 'halvon-ai login' or pass --server\n");
}

TEST(APIErrorTest, VerboseIsReadAsParsed) {
  // -v is parsed before the unknown flag stops the parser.
  Harness h;
  // A server is set so the run could reach a request, but the unknown flag ends it first. The
  // error is the only stderr line and there is no debug line.
  h.env["HALVON_SERVER"] = "http://127.0.0.1:1";
  auto r = h.Run({"-v", "widget", "list", "--bogus"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "Error: unknown flag: --bogus\n");
}

}  // namespace
