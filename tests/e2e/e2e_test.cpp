// The built program and the fixture program (the same frame with a test
// command family) run as separate processes: exit codes, what lands on which
// stream, the configuration they read and shell completion.

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/program.h"
#include "tests/fakes/control_plane.h"

namespace {

namespace fs = std::filesystem;

using e2e::Outcome;

// A fresh directory for HOME and XDG_CONFIG_HOME, removed at the end.
class Home {
 public:
  Home() {
    std::string pattern = (fs::temp_directory_path() / "e2e_home_XXXXXX").string();
    // mkdtemp rewrites the trailing XXXXXX of pattern's own buffer in place, so on success pattern
    // holds the created directory's name; on failure path_ stays empty.
    path_ = mkdtemp(pattern.data()) != nullptr ? pattern : "";
  }
  ~Home() {
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    fs::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }
  // Env points XDG_CONFIG_HOME at path_ + "/config", so this is the file the program looks for
  // under that directory.
  std::string config() const { return path_ + "/config/halvon-ai/config.yaml"; }

 private:
  std::string path_;
};

// Runs `program` with `args` and an environment of only `env` (plus PATH),
// standard input from /dev/null; collects both output streams.
Outcome RunProcess(const std::string& program, const std::vector<std::string>& args,
                   const std::map<std::string, std::string>& env) {
  e2e::Program child(program);
  child.env = env;
  // Set after the copy, so any PATH in env is replaced by these two directories.
  child.env["PATH"] = "/usr/bin:/bin";
  return child.Run(args);
}

class ProgramTest : public ::testing::Test {
 protected:
  std::map<std::string, std::string> Env() const {
    // Each test gets its own Home, so no run sees another's configuration file.
    return {{"HOME", home.path()}, {"XDG_CONFIG_HOME", home.path() + "/config"}};
  }
  Outcome Program(const std::vector<std::string>& args) { return RunProcess(HALVON_BINARY, args, Env()); }
  Outcome Fixture(const std::vector<std::string>& args, std::map<std::string, std::string> extra = {}) {
    auto env = Env();
    // insert keeps existing keys, so extra can add variables but not replace HOME or
    // XDG_CONFIG_HOME; for example, {"HOME", "/x"} in extra is dropped.
    env.insert(extra.begin(), extra.end());
    return RunProcess(HALVON_FIXTURE, args, env);
  }
  void WriteConfig(const std::string& text) {
    // A fresh home has no config directory yet, and the stream below would fail to open without
    // it.
    fs::create_directories(fs::path(home.config()).parent_path());
    // The temporary stream is flushed and closed at the end of this statement, before any process
    // is started.
    std::ofstream(home.config()) << text;
  }
  Home home;
};

// Shared by both help tests: the fixture's help begins with the same text as the program's.
const char* const kLongHelp =
    "halvon-ai talks to the Halvon AI API: order model placements,\n"
    "inspect their state, and tear them down - without kubectl.\n\n";

TEST_F(ProgramTest, HelpWithoutArgumentsAndWithFlag) {
  // A broken configuration file does not matter: help reads none.
  WriteConfig("contexts: [\n");
  // The three ways to ask for help: no arguments, --help and -h.
  for (const auto& args : {std::vector<std::string>{}, std::vector<std::string>{"--help"},
                           std::vector<std::string>{"-h"}}) {
    Outcome r = Program(args);
    EXPECT_EQ(r.code, 0);
    // Only the beginning is fixed here; the rest of the help text may change.
    EXPECT_TRUE(r.out.starts_with(kLongHelp)) << r.out;
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(ProgramTest, ParserErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"bogus"}, "Error: unknown command \"bogus\" for \"halvon-ai\"\n"},
      {{"--bogus"}, "Error: unknown flag: --bogus\n"},
      {{"-o"}, "Error: flag needs an argument: 'o' in -o\n"},
      {{"--verbose=maybe"},
       "Error: invalid argument \"maybe\" for \"-v, --verbose\" flag: strconv.ParseBool: parsing \"maybe\": "
       "invalid syntax\n"},
  };
  for (const Case& c : cases) {
    Outcome r = Program(c.args);
    // The first argument labels the failing case, since the loop runs four of them.
    EXPECT_EQ(r.code, 1) << c.args[0];
    EXPECT_EQ(r.out, "") << c.args[0];
    EXPECT_EQ(r.err, c.err);
  }
}

TEST_F(ProgramTest, FixtureHelpListsItsCommands) {
  Outcome r = Fixture({});
  EXPECT_EQ(r.code, 0);
  EXPECT_TRUE(r.out.starts_with(std::string(kLongHelp) +
                                "Usage:\n"
                                "  halvon-ai [command]\n"
                                "\n"
                                "Available Commands:\n"
                                "  completion     Generate the autocompletion script for the specified shell\n"
                                "  help [command] Help about any command\n"
                                "  widget         Manage widgets\n"
                                "\n"
                                "Flags:\n"))
      << r.out;
  EXPECT_TRUE(r.out.ends_with("\nUse \"halvon-ai [command] --help\" for more information about a command.\n"));
}

TEST_F(ProgramTest, MissingArgument) {
  Outcome r = Fixture({"widget", "show"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  // The error names the missing argument, the usage line and the command that lists valid names,
  // all on stderr.
  EXPECT_EQ(r.err,
            "Error: missing NAME: halvon-ai widget show needs it as its first argument\n"
            "  usage: halvon-ai widget show NAME [flags]\n"
            "  the names are in: halvon-ai widget list\n");
}

TEST_F(ProgramTest, ExitErrorEndsSilentlyWithItsCode) {
  // The fixture's exit command turns its argument into the exit code with no message; 10 becomes
  // the process status.
  Outcome r = Fixture({"widget", "exit", "10"});
  EXPECT_EQ(r.code, 10);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}

TEST_F(ProgramTest, APIError) {
  fakes::ControlPlane cp;
  cp.On("GET", "/v1/secrets").Reply(500, R"({"error":"database down","code":"internal","requestId":"req-9"})");
  // The server address comes from the environment, and no config file is written.
  Outcome r = Fixture({"widget", "list"}, {{"HALVON_AI_SERVER", cp.URL()}});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: database down (HTTP 500)\n  request ID: req-9 (name it when reporting this)\n");

  // The verbose run names the server through HALVON_SERVER; it still reaches cp, since the request
  // line is printed. Verbose output adds the error's code line and drops the reporting hint.
  r = Fixture({"widget", "list", "-v"}, {{"HALVON_SERVER", cp.URL()}});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(r.err.starts_with("GET /v1/secrets -> 500 (")) << r.err;
  EXPECT_TRUE(r.err.ends_with("Error: database down (HTTP 500)\n  code: internal\n  request ID: req-9\n")) << r.err;
}

TEST_F(ProgramTest, ContextOfTheConfigurationFile) {
  fakes::ControlPlane cp;
  cp.On("GET", "/v1/secrets").Reply(200, R"({"items":[{"name":"s1"}]})");
  // A config whose current context points at cp with its own token, so the request below needs no
  // server flag.
  WriteConfig("currentContext: main\ncontexts:\n    main:\n        server: " + cp.URL() +
              "\n        token: file-token\n");
  Outcome r = Fixture({"widget", "list", "-o", "json"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "{\n  \"items\": [\n    {\n      \"name\": \"s1\"\n    }\n  ]\n}\n");
  EXPECT_EQ(r.err, "");
  // The token comes from the file, which proves the file's context was used.
  EXPECT_EQ(cp.Last().Header("Authorization"), "Bearer file-token");

  // A context absent from the file is an error even though the file itself is valid.
  r = Fixture({"widget", "list", "--context", "ghost"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "Error: context \"ghost\" not found in config\n");
}

std::string RunBash(const std::string& script, const std::map<std::string, std::string>& env) {
  // mkstemp needs a writable buffer, which it rewrites in place with the file's name.
  char path[] = "/tmp/e2e_bash_XXXXXX";
  int fd = mkstemp(path);
  // The returned text never matches an expected completion, so the test fails showing it.
  if (fd < 0) return "mkstemp failed";
  // The descriptor is closed because the script is written through a stream opened by name.
  close(fd);
  std::ofstream(path) << script;
  Outcome r = RunProcess("/bin/bash", {"--norc", "--noprofile", path}, env);
  std::remove(path);
  // Both streams are joined so that errors from bash appear in the compared text.
  return r.out + r.err;
}

// Sources the program's bash completion script and completes through the
// hidden completion command, as bash does on a tab.
std::string Complete(const std::string& program, const std::vector<std::string>& lines,
                     const std::map<std::string, std::string>& env) {
  // t fakes bash's completion state: for "t 'halvon-ai wid' halvon-ai wid", COMP_WORDS is
  // (halvon-ai wid), COMP_CWORD is 1 and COMP_POINT is 13, the end of the line. The halvon-ai
  // function lets the sourced script call the program under test by that name.
  std::string script = R"(
set -u
program=')" + program + R"('
source <("$program" completion bash) || echo "sourcing failed"
halvon-ai() { "$program" "$@"; }
t() {
    COMP_LINE=$1; COMP_POINT=${#1}; shift
    COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMPREPLY=()
    __halvon_ai_complete
    echo "${COMPREPLY[*]}"
}
)";
  // Each line calls t once, which prints one line of replies.
  for (const auto& line : lines) script += line + "\n";
  // Prints how the name is registered, checked as the last line of output.
  script += "complete -p halvon-ai\n";
  return RunBash(script, env);
}

TEST_F(ProgramTest, BashCompletionOfTheFixture) {
  // The empty last word completes to every widget subcommand.
  EXPECT_EQ(Complete(HALVON_FIXTURE, {"t 'halvon-ai wid' halvon-ai wid",
                                      "t 'halvon-ai widget ' halvon-ai widget ''",
                                      "t 'halvon-ai --ser' halvon-ai --ser",
                                      "t 'halvon-ai widget list --li' halvon-ai widget list --li"},
                     Env()),
            "widget\n"
            "delete exit get key list pick rename show\n"
            "--server\n"
            "--limit\n"
            "complete -F __halvon_ai_complete halvon-ai\n");
}

TEST_F(ProgramTest, BashCompletionOfTheProgram) {
  // The completion command comes with the first top-level command family.
  if (Program({"--help"}).out.find("\nAvailable Commands:\n") == std::string::npos) {
    GTEST_SKIP() << "the program has no command families yet";
  }
  EXPECT_EQ(Complete(HALVON_BINARY, {"t 'halvon-ai --ser' halvon-ai --ser", "t 'halvon-ai compl' halvon-ai compl"}, Env()),
            "--server\n"
            "completion\n"
            "complete -F __halvon_ai_complete halvon-ai\n");
}

}  // namespace
