// The configuration file, its places and modes, the environment lookup and
// the resolution of server and token.

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "core/duration.h"
#include "tests/cli/harness.h"
#include "tests/fakes/control_plane.h"

namespace {

namespace fs = std::filesystem;
using cli_test::Harness;
using cli_test::TempDir;

// Creates any missing parent directories first, so a test can place a file deep under a fresh
// temporary home; the stream is a temporary, so the text is flushed and closed before the function
// returns.
void WriteFile(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path) << text;
}

// Reads the whole file through stream iterators; a missing file gives an empty string, not an
// error, so a test can compare contents directly.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Keeps only the low twelve mode bits (permissions plus setuid, setgid and sticky), so 0700 or
// 0600 compares directly; a failed stat gives 0, which no expectation here matches.
unsigned Mode(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// An absolute XDG_CONFIG_HOME is used as is, while an empty or relative one falls back to
// HOME/.config, as the "relative/dir" case shows.
TEST(ConfigPathTest, ConfigurationDirectory) {
  struct Case {
    std::string xdg, home, want;
  };
  const Case cases[] = {
      {"/xdg", "/home/u", "/xdg/halvon-ai/config.yaml"},
      {"", "/home/u", "/home/u/.config/halvon-ai/config.yaml"},
      {"relative/dir", "/home/u", "/home/u/.config/halvon-ai/config.yaml"},
  };
  for (const Case& c : cases) {
    // A fresh harness per case, so no environment from the previous case carries over.
    Harness h;
    h.env = {{"XDG_CONFIG_HOME", c.xdg}, {"HOME", c.home}};
    cli::Runtime rt = h.Runtime();
    // value_or("error") turns a failed lookup into a string that never equals a wanted path, so a
    // failing case still prints a readable value.
    EXPECT_EQ(cli::configPath(rt).value_or("error"), c.want) << c.xdg;
  }
  Harness h;
  h.env = {{"HOME", "/home/u"}};
  // The former place is derived from HOME the same way as the current one, under a directory of
  // another name.
  EXPECT_EQ(cli::formerConfigPath(h.Runtime()).value_or("error"), "/home/u/.config/halvon/config.yaml");

  // With neither variable set, configPath must fail rather than guess a directory.
  h.env.clear();
  auto path = cli::configPath(h.Runtime());
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error().message(), "no configuration directory: neither $XDG_CONFIG_HOME nor $HOME is set");
  // resolve reports it too, so a command without configuration directory
  // fails with it instead of guessing one.
  auto opts = h.Options();
  ASSERT_FALSE(opts->resolve());
}

// The exact text saveConfig must produce: four-space indentation, dev before prod though prod was
// set first, no token line for prod's empty token, and the time format quoted so it stays a
// string.
const char* const kTwoContexts =
    "currentContext: prod\n"
    "contexts:\n"
    "    dev:\n"
    "        server: https://dev.example\n"
    "        token: dev-token\n"
    "    prod:\n"
    "        server: https://api.example\n"
    "logTimeFormat: \"15:04:05\"\n";

// Saving where no directory exists yet creates it with mode 0700 and the file with 0600, and the
// file then loads back field for field.
TEST(ConfigFileTest, SaveWritesTheFormatAndModes) {
  Harness h;
  cli::Runtime rt = h.Runtime();
  cli::Config config;
  config.CurrentContext = "prod";
  config.Contexts["prod"] = {"https://api.example", ""};
  config.Contexts["dev"] = {"https://dev.example", "dev-token"};
  config.LogTimeFormat = "15:04:05";
  ASSERT_TRUE(cli::saveConfig(rt, config));

  const std::string dir = h.home.path() + "/.config/halvon-ai";
  const std::string path = dir + "/config.yaml";
  EXPECT_EQ(ReadFile(path), kTwoContexts);
  EXPECT_EQ(Mode(dir), 0700u);
  EXPECT_EQ(Mode(path), 0600u);
  // Nothing else is left in the directory (no temporary file).
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);

  auto loaded = cli::loadConfig(rt);
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(loaded->CurrentContext, "prod");
  EXPECT_EQ(loaded->Contexts.at("dev").Token, "dev-token");
  EXPECT_EQ(loaded->Contexts.at("prod").Server, "https://api.example");
  EXPECT_EQ(loaded->LogTimeFormat, "15:04:05");
}

// An empty Config is written as "{}"; a context whose server is empty keeps a quoted empty server
// key while its empty token is dropped, so the context is not lost.
TEST(ConfigFileTest, EmptyConfigAndServerWithoutToken) {
  Harness h;
  cli::Runtime rt = h.Runtime();
  ASSERT_TRUE(cli::saveConfig(rt, cli::Config{}));
  EXPECT_EQ(ReadFile(h.home.path() + "/.config/halvon-ai/config.yaml"), "{}\n");

  cli::Config config;
  config.Contexts["a"] = {"", ""};
  ASSERT_TRUE(cli::saveConfig(rt, config));
  EXPECT_EQ(ReadFile(h.home.path() + "/.config/halvon-ai/config.yaml"),
            "contexts:\n"
            "    a:\n"
            "        server: \"\"\n");
}

// The replaced file gets 0600 even though the old one was 0644, while the existing directory keeps
// 0755.
TEST(ConfigFileTest, SaveReplacesAWiderFileAndKeepsTheDirectory) {
  Harness h;
  const std::string dir = h.home.path() + "/.config/halvon-ai";
  const std::string path = dir + "/config.yaml";
  WriteFile(path, "currentContext: old\n");
  fs::permissions(path, fs::perms(0644));
  fs::permissions(dir, fs::perms(0755));
  cli::Config config;
  config.CurrentContext = "new";
  ASSERT_TRUE(cli::saveConfig(h.Runtime(), config));
  EXPECT_EQ(ReadFile(path), "currentContext: new\n");
  EXPECT_EQ(Mode(path), 0600u);
  EXPECT_EQ(Mode(dir), 0755u);  // an existing directory is the user's business
}

// A write that fails half-way (here: the file size limit) leaves the old
// file whole and no temporary file behind.
TEST(ConfigFileTest, FailedSaveLeavesTheOldFile) {
  Harness h;
  const std::string dir = h.home.path() + "/.config/halvon-ai";
  const std::string path = dir + "/config.yaml";
  WriteFile(path, kTwoContexts);
  cli::Config config;
  // A 4096-byte current context makes the written text far exceed the 100-byte limit set below, so
  // the write fails part way.
  config.CurrentContext = std::string(4096, 'x');

  struct rlimit saved {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // SIGXFSZ is ignored so that passing the limit makes write fail with "file too large" instead of
  // killing the test process.
  auto previous = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  small.rlim_cur = 100;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  auto st = cli::saveConfig(h.Runtime(), config);
  // Limit and handler are restored before any assertion, since a failing ASSERT returns at once
  // and would leave them in place for later tests.
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, previous);

  ASSERT_FALSE(st);
  // The error names a sibling file, the target path plus ".tmp-" and a suffix, so the text is
  // written there and the original is only replaced afterwards.
  EXPECT_TRUE(st.error().message().starts_with("write " + path + ".tmp-")) << st.error().message();
  EXPECT_TRUE(st.error().message().ends_with(": file too large")) << st.error().message();
  EXPECT_EQ(ReadFile(path), kTwoContexts);
  // Exactly one entry is left: the half-written temporary file was removed.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

// Loading falls back to the former place when the current file is absent; saving writes the
// current place and leaves the former file byte for byte as it was.
TEST(ConfigFileTest, FormerPlaceIsReadButNeverWritten) {
  Harness h;
  const std::string former = h.home.path() + "/.config/halvon/config.yaml";
  const std::string current = h.home.path() + "/.config/halvon-ai/config.yaml";
  WriteFile(former, "currentContext: legacy\ncontexts:\n  legacy:\n    server: https://legacy.example\n");
  cli::Runtime rt = h.Runtime();

  auto loaded = cli::loadConfig(rt);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->Contexts.at("legacy").Server, "https://legacy.example");

  loaded->CurrentContext = "legacy";
  loaded->Contexts["legacy"].Token = "t";
  ASSERT_TRUE(cli::saveConfig(rt, *loaded));
  EXPECT_EQ(ReadFile(former), "currentContext: legacy\ncontexts:\n  legacy:\n    server: https://legacy.example\n");
  EXPECT_TRUE(fs::exists(current));

  // With both present the current one wins.
  WriteFile(current, "currentContext: fresh\n");
  // With both files present loadConfig reads the current one; "fresh" can only come from it.
  EXPECT_EQ(cli::loadConfig(rt)->CurrentContext, "fresh");
}

// Missing files in both places are no error and yield an empty Config; a parse failure or a
// directory in the file's place is an error naming the operation and the path.
TEST(ConfigFileTest, ReadFailures) {
  Harness h;
  const std::string path = h.home.path() + "/.config/halvon-ai/config.yaml";
  cli::Runtime rt = h.Runtime();

  // Nothing in either place.
  auto empty = cli::loadConfig(rt);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->Contexts.empty());

  // The unclosed flow sequence makes the YAML unparsable.
  WriteFile(path, "contexts: [1, 2\n");
  auto bad = cli::loadConfig(rt);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with("parsing " + path + ": ")) << bad.error().message();

  // Unknown keys are ignored.
  WriteFile(path, "currentContext: a\ntheme: dark\ncontexts:\n  a:\n    server: s\n    colour: red\n");
  auto lenient = cli::loadConfig(rt);
  ASSERT_TRUE(lenient) << lenient.error().message();
  EXPECT_EQ(lenient->Contexts.at("a").Server, "s");

  // A directory where the file should be is no "does not exist".
  fs::remove(path);
  // Creating directories on the file's own path leaves a directory named config.yaml.
  fs::create_directories(path);
  auto dir = cli::loadConfig(rt);
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().message(), "read " + path + ": is a directory");
}

// env tries HALVON_AI_ then HALVON_ before the name; an empty value under the first prefix counts
// as unset, and the bare name alone is never read, so SERVER by itself gives "".
TEST(EnvTest, TwoPrefixes) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string want;
  };
  const Case cases[] = {
      {{}, ""},
      {{{"HALVON_SERVER", "b"}}, "b"},
      {{{"HALVON_AI_SERVER", "a"}}, "a"},
      {{{"HALVON_AI_SERVER", "a"}, {"HALVON_SERVER", "b"}}, "a"},
      {{{"HALVON_AI_SERVER", ""}, {"HALVON_SERVER", "b"}}, "b"},
      {{{"SERVER", "c"}}, ""},
  };
  for (const Case& c : cases) {
    Harness h;
    h.env = c.env;
    EXPECT_EQ(cli::env(h.Runtime(), "SERVER"), c.want);
  }
}

// Each test starts from a file with two contexts, prod being current, each with its own server and
// token.
class ResolveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(h.home.path() + "/.config/halvon-ai/config.yaml",
              "currentContext: prod\n"
              "contexts:\n"
              "    prod:\n"
              "        server: https://prod.example\n"
              "        token: prod-token\n"
              "    dev:\n"
              "        server: https://dev.example\n"
              "        token: dev-token\n");
  }
  Harness h;
};

// A flag beats the environment, which beats the selected context's entry; the context comes from
// --context, then the CONTEXT variable, then currentContext. In ServerFlagKeepsContextToken,
// --context dev supplies dev-token while --server replaces only the server.
TEST_F(ResolveTest, OrderOfSources) {
  struct Case {
    std::string name;
    std::string server, token, context;  // flags
    std::map<std::string, std::string> env;
    std::string wantServer, wantToken;
  };
  const Case cases[] = {
      {"CurrentContext", "", "", "", {}, "https://prod.example", "prod-token"},
      {"ContextFlag", "", "", "dev", {}, "https://dev.example", "dev-token"},
      {"ContextEnv", "", "", "", {{"HALVON_CONTEXT", "dev"}}, "https://dev.example", "dev-token"},
      {"ContextFlagBeatsEnv", "", "", "prod", {{"HALVON_AI_CONTEXT", "dev"}}, "https://prod.example", "prod-token"},
      {"ServerEnvSecondPrefix", "", "", "", {{"HALVON_SERVER", "https://b"}}, "https://b", "prod-token"},
      {"ServerEnvFirstPrefixWins",
       "",
       "",
       "",
       {{"HALVON_AI_SERVER", "https://a"}, {"HALVON_SERVER", "https://b"}},
       "https://a",
       "prod-token"},
      {"EmptyFirstPrefixIsUnset",
       "",
       "",
       "",
       {{"HALVON_AI_SERVER", ""}, {"HALVON_SERVER", "https://b"}},
       "https://b",
       "prod-token"},
      {"ServerFlagBeatsEnv", "https://flag", "", "", {{"HALVON_AI_SERVER", "https://a"}}, "https://flag", "prod-token"},
      {"TokenEnv", "", "", "", {{"HALVON_AI_TOKEN", "env-token"}}, "https://prod.example", "env-token"},
      {"TokenFlagBeatsEnv", "", "flag-token", "", {{"HALVON_TOKEN", "env-token"}}, "https://prod.example", "flag-token"},
      {"ServerFlagKeepsContextToken", "https://other", "", "dev", {}, "https://other", "dev-token"},
  };
  for (const Case& c : cases) {
    h.env = c.env;
    // The case's map replaces h.env whole, so HOME is set again to keep the file written in SetUp
    // findable.
    h.env["HOME"] = h.home.path();
    // New Options per case, so flags from the previous case do not carry over.
    auto opts = h.Options();
    opts->server = c.server;
    opts->token = c.token;
    opts->context = c.context;
    auto got = opts->resolve();
    ASSERT_TRUE(got) << c.name << ": " << got.error().message();
    EXPECT_EQ(got->server, c.wantServer) << c.name;
    EXPECT_EQ(got->token, c.wantToken) << c.name;
  }
}

// A context named by flag or environment that is absent is an error; a currentContext naming
// nothing resolves to empty server and token, and the failure moves to client(), which needs a
// server.
TEST_F(ResolveTest, MissingContexts) {
  auto opts = h.Options();
  opts->context = "ghost";
  auto flag = opts->resolve();
  ASSERT_FALSE(flag);
  EXPECT_EQ(flag.error().message(), "context \"ghost\" not found in config");

  // New Options are taken after changing the environment, and the environment alone now names the
  // missing context.
  h.env["HALVON_AI_CONTEXT"] = "ghost";
  opts = h.Options();
  auto fromEnv = opts->resolve();
  ASSERT_FALSE(fromEnv);
  EXPECT_EQ(fromEnv.error().message(), "context \"ghost\" not found in config");

  // A current context that names no entry is no error.
  h.env.erase("HALVON_AI_CONTEXT");
  WriteFile(h.home.path() + "/.config/halvon-ai/config.yaml", "currentContext: ghost\n");
  opts = h.Options();
  auto current = opts->resolve();
  ASSERT_TRUE(current) << current.error().message();
  EXPECT_EQ(current->server, "");
  EXPECT_EQ(current->token, "");
  auto c = opts->client();
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().message(), "no server configured - run 'halvon-ai login' or pass --server");
}

// A file that does not parse fails resolve even when flags give both server and token, and client
// fails as well.
TEST_F(ResolveTest, BrokenFileFailsEveryResolve) {
  const std::string path = h.home.path() + "/.config/halvon-ai/config.yaml";
  WriteFile(path, "contexts: [\n");
  auto opts = h.Options();
  opts->server = "https://flag";
  opts->token = "t";
  auto got = opts->resolve();
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().message().starts_with("parsing " + path + ": "));
  EXPECT_FALSE(opts->client());
}

// The token of the selected context goes to the server of --server, and -v
// logs each call on the running command's error stream.
TEST_F(ResolveTest, ClientSendsTheResolvedTokenAndLogsUnderVerbose) {
  // The fake answers with an empty list and a request id, which the verbose log line must repeat.
  fakes::ControlPlane cp;
  cp.On("GET", "/v1/secrets").Reply(200, R"({"items":[]})", {{"X-Request-Id", "r-5"}});
  // --server and --context dev together: the request goes to the fake server yet must carry dev's
  // token.
  auto r = h.Run({"widget", "list", "--server", cp.URL(), "--context", "dev", "-v"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(cp.Last().Header("Authorization"), "Bearer dev-token");
  const std::string head = "GET /v1/secrets -> 200 (", tail = ", request r-5)\n";
  ASSERT_TRUE(r.err.starts_with(head) && r.err.ends_with(tail)) << r.err;
  // A loopback answer may come in under half a millisecond and round to 0s.
  auto took = core::ParseDuration(std::string_view(r.err).substr(head.size(), r.err.size() - head.size() - tail.size()));
  ASSERT_TRUE(took) << r.err;
  // The logged duration must be a whole number of milliseconds; zero passes too.
  EXPECT_EQ(*took % std::chrono::milliseconds(1), core::Duration::zero()) << r.err;

  // Without -v nothing is written to the error stream, and without --context the current context
  // prod supplies the token.
  r = h.Run({"widget", "list", "--server", cp.URL()});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(cp.Last().Header("Authorization"), "Bearer prod-token");
}

// One listing call yields exactly one notification, carrying the value of the response's
// X-Halvon-Version header.
TEST_F(ResolveTest, ClientHandsServerVersionsToTheNotifier) {
  fakes::ControlPlane cp;
  cp.On("GET", "/v1/secrets").Reply(200, R"({"items":[]})", {{"X-Halvon-Version", "v0.59.0"}});
  auto opts = h.Options();
  opts->server = cp.URL();
  std::vector<std::string> seen;
  // The lambda captures seen by reference; both it and the client live until the end of the test.
  opts->notifier = [&](std::string_view v) { seen.emplace_back(v); };
  auto c = opts->client();
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->ListSecretsPage(core::Context::Background(), {}));
  EXPECT_EQ(seen, std::vector<std::string>{"v0.59.0"});
}

}  // namespace
