// The demo platform as a new user meets it: the built halvon-demo-server on
// a free loopback port, as the README starts it, and the built program
// against it, one main command of every command family, their JSON read
// back, the live screen on a terminal, exec and tunnel sessions, a
// datastore sync, a stack applied twice, the MCP server and the browser
// login.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "tests/e2e/program.h"
#include "tests/support/signals.h"
#include "tests/support/wait.h"
#include "tests/temp_dir.h"

extern char** environ;

namespace {

using nlohmann::json;

// A socket on 127.0.0.1 of a port the kernel picks, closed at the end;
// `listening` makes it listen, otherwise it only keeps its port: bound
// with SO_REUSEADDR, which the demo's own bind (with SO_REUSEADDR too) may
// share while nothing listens there, and which no bind to port 0 is given
// meanwhile.
class LoopbackSocket {
 public:
  explicit LoopbackSocket(bool listening) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    int one = 1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ >= 0 && ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) == 0 &&
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && (!listening || ::listen(fd_, 1) == 0) &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
      port_ = ntohs(addr.sin_port);
    }
  }
  ~LoopbackSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  LoopbackSocket(const LoopbackSocket&) = delete;
  LoopbackSocket& operator=(const LoopbackSocket&) = delete;

  /// 0 when it could not be had.
  int port() const { return port_; }

 private:
  int fd_;
  int port_ = 0;
};

// A halvon-demo-server started with `args`, its standard error going to
// the file `errPath`: its process and the first line of its standard
// output, the URL it listens on ("" should it end or stay silent for as
// long as a test waits for an event).
struct StartedDemo {
  pid_t pid = -1;
  std::string firstLine;
  std::string errPath;

  /// What it has written to its standard error so far.
  std::string Err() const {
    std::ifstream in(errPath);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }
  /// Terminates it, unless it has ended already, and reaps it: its wait
  /// status; -1 when it was never started.
  int Stop() {
    if (pid <= 0) return -1;
    kill(pid, SIGTERM);  // an ended one is not reaped yet: its ID is still its own
    int status = 0;
    waitpid(pid, &status, 0);
    pid = -1;
    return status;
  }
};

StartedDemo StartDemo(const std::vector<std::string>& args, const std::string& errPath) {
  StartedDemo demo;
  demo.errPath = errPath;
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return demo;
  std::string path = HALVON_DEMO_SERVER;
  std::vector<std::string> words = args;
  std::vector<char*> argv = {path.data()};
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  // Forked from the suite's thread, the main one, which outlives it: the
  // demo ends with the test binary, also when that is killed.
  const pid_t test = getpid();
  demo.pid = fork();
  if (demo.pid == 0) {
    test_support::BeginAsTheTestsChild(test);
    const int in = open("/dev/null", O_RDONLY);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out[1], 1) < 0 || dup2(err, 2) < 0) _exit(120);
    for (const int fd : {in, err}) {
      if (fd > 2) close(fd);
    }
    execve(path.c_str(), argv.data(), environ);
    _exit(121);
  }
  close(out[1]);
  std::string line;
  pollfd p{out[0], POLLIN, 0};
  const int limit = static_cast<int>(std::chrono::milliseconds(test_support::kEventLimit).count());
  while (demo.pid > 0 && line.find('\n') == std::string::npos && poll(&p, 1, limit) > 0) {
    char buf[256];
    ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<size_t>(n));
  }
  close(out[0]);
  demo.firstLine = line.substr(0, line.find('\n'));
  return demo;
}

// The port of "http://127.0.0.1:PORT"; 0 for any other text.
int LoopbackPort(const std::string& url) {
  const std::string prefix = "http://127.0.0.1:";
  int port = 0;
  if (!url.starts_with(prefix)) return 0;
  const auto [end, error] = std::from_chars(url.data() + prefix.size(), url.data() + url.size(), port);
  return error == std::errc() && end == url.data() + url.size() && port > 0 && port <= 65535 ? port : 0;
}

// Single-quotes `word` for /bin/sh.
std::string Quoted(const std::string& word) {
  std::string out = "'";
  for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// A line of /bin/sh that waits until the command `condition` succeeds, or
// as long as a test waits for an event.
std::string ShellWaitUntil(const std::string& condition) {
  return "for i in $(seq " + std::to_string(test_support::kEventLimit.count() * 10) + "); do " + condition +
         " && break; sleep 0.1; done\n";
}

class DemoServerTest : public ::testing::Test {
 protected:
  // One demo for the whole suite, started as the README says but without a
  // port: it takes a free one and prints its URL first. (A port picked
  // here and handed over could be another's by the time the demo, which
  // starts its datastore and inner servers first, gets to listen on it.)
  static void SetUpTestSuite() {
    demoDir_ = std::make_unique<test_support::TempDir>();
    demo_ = StartDemo({}, demoDir_->Path("demo.err"));
    ASSERT_GT(demo_.pid, 0) << "could not start " << HALVON_DEMO_SERVER;
    url_ = demo_.firstLine;
    const int port = LoopbackPort(url_);
    ASSERT_EQ(url_, "http://127.0.0.1:" + std::to_string(port))
        << "the demo's first line is not its URL; its standard error:\n"
        << demo_.Err();
  }

  static void TearDownTestSuite() {
    demo_.Stop();
    demoDir_.reset();
  }

  e2e::Program program;
  test_support::TempDir dir;

  // Runs the program against the demo (its flags before any "--").
  e2e::Outcome Run(std::vector<std::string> args) const {
    args.insert(std::find(args.begin(), args.end(), "--"), {"--server", url_, "--token", "T"});
    return program.Run(args);
  }

  // The command's -o json output, parsed; null (and a failure) when it does not run or parse.
  json Json(std::vector<std::string> args) const {
    args.insert(args.end(), {"-o", "json"});
    const e2e::Outcome r = Run(args);
    EXPECT_EQ(r.code, 0) << args[0] << " " << args[1] << ": " << r.err;
    const json parsed = json::parse(r.out, nullptr, false);
    EXPECT_FALSE(parsed.is_discarded()) << args[0] << " " << args[1] << ": " << r.out;
    return parsed.is_discarded() ? json() : parsed;
  }

  // A shell command line run with the program's environment, the demo
  // configured through the environment; HALVON stands for the program.
  e2e::Outcome Shell(const std::string& line) const {
    e2e::Program sh("/bin/sh");
    sh.env = program.env;
    sh.env["HALVON_SERVER"] = url_;
    sh.env["HALVON_TOKEN"] = "T";
    sh.env["HALVON"] = HALVON_BINARY;
    return sh.Run({"-c", line});
  }

  static inline std::unique_ptr<test_support::TempDir> demoDir_;  // its standard error's file
  static inline StartedDemo demo_;
  static inline std::string url_;
};

bool Mentions(const json& j, const std::string& name) { return j.dump().find("\"" + name + "\"") != std::string::npos; }

TEST_F(DemoServerTest, HelpSaysWhatItServes) {
  e2e::Program demo(HALVON_DEMO_SERVER);
  const e2e::Outcome r = demo.Run({"--help"});
  EXPECT_EQ(r.code, 0);
  for (const char* what : {"usage: halvon-demo-server [PORT]", "127.0.0.1", "placement status", "pod logs",
                           "exec", "training jobs", "datastore", "login by browser", "update"}) {
    EXPECT_NE(r.out.find(what), std::string::npos) << what << " in\n" << r.out;
  }
}

// `halvon-demo-server 8089` of the README: a port given is the one it
// listens on, and one that is taken is said to be in use.
TEST_F(DemoServerTest, AGivenPortIsTheOneItListensOnOrIsSaidToBeInUse) {
  const LoopbackSocket kept(/*listening=*/false);
  ASSERT_NE(kept.port(), 0);
  StartedDemo given = StartDemo({std::to_string(kept.port())}, dir.Path("given.err"));
  EXPECT_EQ(given.firstLine, "http://127.0.0.1:" + std::to_string(kept.port())) << given.Err();
  if (!given.firstLine.empty()) {
    const e2e::Outcome r = program.Run({"version", "--server", given.firstLine, "--token", "T"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("server: v"), std::string::npos) << r.out;
  }
  given.Stop();

  const LoopbackSocket taken(/*listening=*/true);
  ASSERT_NE(taken.port(), 0);
  StartedDemo refused = StartDemo({std::to_string(taken.port())}, dir.Path("refused.err"));
  EXPECT_EQ(refused.firstLine, "");
  const int status = refused.Stop();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "wait status " << status;
  EXPECT_EQ(refused.Err(), "halvon-demo-server: 127.0.0.1:" + std::to_string(taken.port()) + " is in use\n");
}

TEST_F(DemoServerTest, EveryFamilyListsAndShowsItsSeededRecordsAsJson) {
  const struct {
    std::vector<std::string> args;
    std::string name;  // a seeded record the answer names
  } cases[] = {
      {{"placement", "list"}, "chat"},
      {{"placement", "show", "chat"}, "qwen3-32b"},
      {{"pod", "list"}, "chat-0"},
      {{"pod", "metrics", "chat-0"}, "gpu0"},
      {{"train", "list"}, "support-lora"},
      {{"train", "show", "contracts-lora"}, "OOMKilled"},
      {{"train", "artifact", "support-lora"}, "training-output"},
      {{"reservation", "list"}, "lab"},
      {{"adapter", "show", "support-lora"}, "Live"},
      {{"agent", "list"}, "helpdesk"},
      {{"key", "list"}, "sales-bot"},
      {{"control-token", "list"}, "ci-deploy"},
      {{"model", "list"}, "Qwen/Qwen3-32B"},
      {{"model", "show", "qwen3-32b-awq"}, "Ready"},
      {{"model-store", "list"}, "team-models"},
      {{"credential", "list"}, "team-bucket"},
      {{"secret", "list"}, "hf-token"},
      {{"domain", "get", "api.acme.example"}, "inference"},
      {{"access", "show"}, "203.0.113.0/24"},
      {{"workspace", "show"}, "acme-ml"},
      {{"batch", "list"}, "batch_51d0e2"},
      {{"batch", "summary"}, "completed"},
      {{"usage"}, "qwen3-32b"},
      {{"history"}, "ModelPlacement"},
      {{"flavor", "list"}, "h100-80g"},
      {{"gpu-class", "list"}, "h100"},
      {{"engine", "list"}, "vllm"},
      {{"examples", "list"}, "qwen3-32b-h100"},
  };
  for (const auto& c : cases) {
    const json j = Json(c.args);
    EXPECT_TRUE(Mentions(j, c.name)) << c.args[0] << ": " << c.name << " not in " << j.dump();
  }
}

TEST_F(DemoServerTest, SecretValuesAreKeptButNeverAnswered) {
  ASSERT_EQ(Run({"secret", "create", "e2e-secret", "--from-literal", "TOKEN=s3cr3t-value"}).code, 0);
  const json got = Json({"secret", "get", "e2e-secret"});
  EXPECT_EQ(got["keys"], json::array({"TOKEN"}));
  EXPECT_EQ(got.dump().find("s3cr3t-value"), std::string::npos);
  EXPECT_EQ(Json({"secret", "list"}).dump().find("s3cr3t-value"), std::string::npos);
  EXPECT_EQ(Run({"secret", "delete", "e2e-secret"}).code, 0);
  EXPECT_EQ(Run({"secret", "get", "e2e-secret"}).code, 1);
}

// One family's create (after a dry run that keeps nothing, where the
// family has dry runs), the new record in its list, its delete, the record
// gone, and both changes in the history.
struct OrderCase {
  std::string family;
  std::vector<std::string> create;
  std::vector<std::string> list;
  std::vector<std::string> remove;
  std::string name;
  bool dryRun = false;
};

const OrderCase kOrders[] = {
    {"placement",
     {"placement", "create", "e2e-place", "--model", "Qwen/Qwen3-8B", "--flavor", "h100-40g", "--image",
      "vllm/vllm-openai:v0.11.0"},
     {"placement", "list"},
     {"placement", "delete", "e2e-place", "--yes"},
     "e2e-place",
     true},
    {"reservation",
     {"reservation", "create", "e2e-room", "--flavor", "h100-80g"},
     {"reservation", "list"},
     {"reservation", "delete", "e2e-room"},
     "e2e-room",
     true},
    {"train",
     {"train", "submit", "e2e-run", "--base-model", "Qwen/Qwen3-32B", "--flavor", "h100-80g", "--data",
      "datasets/support/", "--dest", "artifacts/e2e-run.tar", "--detach"},
     {"train", "list"},
     {"train", "cancel", "e2e-run", "--yes"},
     "e2e-run",
     true},
    {"adapter",
     {"adapter", "create", "e2e-adapter", "--from-training", "support-lora", "--placement", "chat"},
     {"adapter", "list"},
     {"adapter", "delete", "e2e-adapter", "--yes"},
     "e2e-adapter",
     true},
    {"agent",
     {"agent", "create", "e2e-agent", "--model", "chat"},
     {"agent", "list"},
     {"agent", "delete", "e2e-agent", "--yes"},
     "e2e-agent",
     true},
    {"model",
     {"model", "import", "e2e-model", "--from", "hf://Qwen/Qwen3-0.6B"},
     {"model", "list", "--own"},
     {"model", "delete", "e2e-model"},
     "e2e-model"},
    {"model_store",
     {"model-store", "create", "e2e-store", "--type", "s3", "--endpoint", "https://s3.example.com", "--bucket",
      "models", "--credential", "team-bucket"},
     {"model-store", "list"},
     {"model-store", "delete", "e2e-store"},
     "e2e-store"},
    {"key", {"key", "create", "e2e-key"}, {"key", "list"}, {"key", "delete", "e2e-key"}, "e2e-key"},
    {"control_token",
     {"control-token", "create", "e2e-token"},
     {"control-token", "list"},
     {"control-token", "delete", "e2e-token"},
     "e2e-token"},
    {"domain",
     {"domain", "bind", "E2E.Acme.Example."},
     {"domain", "list"},
     {"domain", "unbind", "e2e.acme.example"},
     "e2e.acme.example"},
};

class DemoOrderTest : public DemoServerTest, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(DemoOrderTest, IsCreatedListedAndDeleted) {
  const OrderCase& c = GetParam();
  if (c.dryRun) {
    std::vector<std::string> dry = c.create;
    dry.push_back("--dry-run");
    const e2e::Outcome r = Run(dry);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_FALSE(Mentions(Json(c.list), c.name)) << "the dry run kept a record";
  }
  e2e::Outcome r = Run(c.create);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(Mentions(Json(c.list), c.name));
  r = Run(c.remove);
  EXPECT_EQ(r.code, 0) << r.err;
  if (c.family == "train") {
    // A cancelled run stays listed, ended.
    EXPECT_EQ(Json({"train", "show", c.name})["status"]["phase"], "Failed");
  } else {
    EXPECT_FALSE(Mentions(Json(c.list), c.name)) << "still there after the delete";
  }
  const std::string history = Json({"history", c.name}).dump();
  EXPECT_NE(history.find("\"create\""), std::string::npos) << history;
  EXPECT_NE(history.find("\"delete\""), std::string::npos) << history;
}

INSTANTIATE_TEST_SUITE_P(Families, DemoOrderTest, ::testing::ValuesIn(kOrders),
                         [](const ::testing::TestParamInfo<OrderCase>& info) { return info.param.family; });

TEST_F(DemoServerTest, CredentialsTakeTheirSecretFromStandardInputAndNeverShowIt) {
  const e2e::Outcome r = Shell("printf 'hf_e2e_secret\\n' | \"$HALVON\" credential create huggingface e2e-cred --token-stdin");
  ASSERT_EQ(r.code, 0) << r.err;
  const json list = Json({"credential", "list"});
  EXPECT_TRUE(Mentions(list, "e2e-cred"));
  EXPECT_EQ(list.dump().find("hf_e2e_secret"), std::string::npos);
  EXPECT_EQ(Run({"credential", "delete", "e2e-cred"}).code, 0);
}

TEST_F(DemoServerTest, TheAllowlistTakesAndGivesBackARange) {
  ASSERT_EQ(Run({"access", "add", "192.0.2.0/24"}).code, 0);
  EXPECT_TRUE(Mentions(Json({"access", "show"}), "192.0.2.0/24"));
  ASSERT_EQ(Run({"access", "remove", "192.0.2.0/24"}).code, 0);
  EXPECT_FALSE(Mentions(Json({"access", "show"}), "192.0.2.0/24"));
}

TEST_F(DemoServerTest, BatchCancelGoesThroughTheWorkspaceGateway) {
  program.env["HALVON_AI_API_KEY"] = "sk-halvon-e2e";
  e2e::Outcome r = Run({"batch", "cancel", "batch_7f3a9c", "--yes"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "batch batch_7f3a9c: cancelling\n");
  EXPECT_EQ(Json({"batch", "show", "batch_7f3a9c"})["status"], "cancelling");
  // A finished one cannot be cancelled.
  r = Run({"batch", "cancel", "batch_51d0e2", "--yes"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("has already ended"), std::string::npos) << r.err;
}

TEST_F(DemoServerTest, AnIdempotencyKeyAnswersTheFirstCreateAgain) {
  const std::vector<std::string> create = {"key", "create", "e2e-once", "--idempotency-key", "e2e-k1"};
  const e2e::Outcome first = Run(create);
  ASSERT_EQ(first.code, 0) << first.err;
  const e2e::Outcome again = Run(create);
  EXPECT_EQ(again.code, 0) << again.err;
  EXPECT_EQ(again.out, first.out);  // the same new key, not a second one
  const json list = Json({"key", "list"});
  const json& keys = list.is_object() ? list["items"] : list;
  EXPECT_EQ(std::count_if(keys.begin(), keys.end(), [](const json& k) { return k.value("name", "") == "e2e-once"; }),
            1)
      << list.dump();
  // The same key for another request is refused.
  const e2e::Outcome other = Run({"key", "create", "e2e-twice", "--idempotency-key", "e2e-k1"});
  EXPECT_EQ(other.code, 1);
  EXPECT_NE(other.err.find("idempotency key"), std::string::npos) << other.err;
  EXPECT_EQ(Run({"key", "delete", "e2e-once"}).code, 0);
}

TEST_F(DemoServerTest, PlacementStatusDrawsGaugesOnATerminal) {
  // timeout guards the test should the screen never show what it waits for.
  e2e::Program screen("/usr/bin/timeout");
  screen.env = program.env;
  screen.env["TERM"] = "xterm-256color";
  screen.terminalReplies = {{"\x1b]11;?\x1b\\\x1b[c", "\x1b]11;rgb:0000/0000/0000\x1b\\\x1b[?62c"},
                            {"gpu0 mem", "q"}};
  const e2e::Outcome r = screen.RunOnTerminal(
      {"--foreground", "20", HALVON_BINARY, "placement", "status", "chat", "--server", url_, "--token", "T"}, 40, 120);
  EXPECT_EQ(r.code, 0) << r.err;
  for (const char* part : {"PODS", "gpu0 mem", "compute", "cpu", "memory", "network", "ENGINE LOG"}) {
    EXPECT_NE(r.out.find(part), std::string::npos) << part;
  }
  EXPECT_NE(r.out.find("█"), std::string::npos) << "no gauge drawn";
}

TEST_F(DemoServerTest, PodLogsHaveLevelsAndTimesAndFollowMoves) {
  const e2e::Outcome r = Run({"pod", "logs", "chat-0", "--tail", "5"});
  ASSERT_EQ(r.code, 0) << r.err;
  std::istringstream lines(r.out);
  int count = 0;
  for (std::string line; std::getline(lines, line);) {
    ++count;
    EXPECT_TRUE(line.find(" INFO ") != std::string::npos || line.find(" WARNING ") != std::string::npos ||
                line.find(" ERROR ") != std::string::npos)
        << line;
  }
  EXPECT_EQ(count, 5) << r.out;
  // Followed, a new line comes about every second: the last one, then
  // another.
  const e2e::Outcome followed = Shell(
      "out=" + Quoted(dir.Path("followed")) + "\n"
      "\"$HALVON\" pod logs chat-0 -f --tail 1 >\"$out\" & pid=$!\n" +
      ShellWaitUntil("[ \"$(wc -l <\"$out\" 2>/dev/null)\" -ge 2 ]") +
      "kill $pid; wait $pid; cat \"$out\"");
  const auto got = std::count(followed.out.begin(), followed.out.end(), '\n');
  EXPECT_GE(got, 2) << followed.out;
}

TEST_F(DemoServerTest, ExecRunsTheDemoCommandSetAndTunnelsEcho) {
  e2e::Outcome r = Run({"pod", "exec", "chat-0", "--", "echo", "hello", "demo"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "hello demo\n");
  r = Run({"pod", "exec", "chat-0", "--", "hostname"});
  EXPECT_EQ(r.out, "chat-0\n");
  r = Run({"pod", "exec", "chat-0", "--", "exit", "3"});
  EXPECT_EQ(r.code, 3);
  r = Run({"pod", "exec", "chat-0", "--", "rm", "-rf", "/"});
  EXPECT_EQ(r.code, 127);
  EXPECT_EQ(r.out, "");
  r = Shell("printf 'ping through the tunnel' | \"$HALVON\" pod tunnel chat-0 8000");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "ping through the tunnel");
}

// `pod exec -it chat-0 -- cat` at a user's terminal: the demo's terminal
// echoes and hands lines over, and the keys that end a command end it.
TEST_F(DemoServerTest, ExecOfCatAtATerminalEndsByItsKeys) {
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> typing;  // what is typed once the screen shows what
    std::string shown;
    int code;
  } cases[] = {
      {"Ctrl+C", {{"", "hello\r"}, {"hello\r\nhello\r\n", "\x03"}}, "hello\r\nhello\r\n^C", 130},
      {"Ctrl+D at the start of a line", {{"", "hi\r"}, {"hi\r\nhi\r\n", "\x04"}}, "hi\r\nhi\r\n", 0},
      {"Ctrl+D mid-line, then at its start", {{"", "abc\x04"}, {"abcabc", "\x04"}}, "abcabc", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // timeout: the failsafe of a session that does not end.
    e2e::Program terminal("/usr/bin/timeout");
    terminal.env = program.env;
    terminal.terminalReplies = c.typing;
    const e2e::Outcome r = terminal.RunOnTerminal(
        {"--foreground", std::to_string(test_support::kEventLimit.count()), HALVON_BINARY, "pod", "exec", "-it",
         "chat-0", "--server", url_, "--token", "T", "--", "cat"},
        24);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_EQ(r.out, c.shown);
  }
}

// `pod exec -i chat-0 -- cat` of 64 MiB, a file piped through a pod: the
// input goes up while the output comes back, and all of it comes back, in
// every round. HALVON_EXEC_ROUNDS asks for more rounds than the suite's
// two (twenty, say, to look for a rare stall).
TEST_F(DemoServerTest, ExecOfCatCarries64MiBBothWaysEveryRound) {
  const char* asked = std::getenv("HALVON_EXEC_ROUNDS");
  const int rounds = asked != nullptr && std::atoi(asked) > 0 ? std::atoi(asked) : 2;
  std::string input(size_t{64} << 20, '\0');
  for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<char>(i * 7 % 253);
  dir.Write("input", input);
  const std::string in = Quoted(dir.Path("input"));
  for (int round = 1; round <= rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // timeout: the failsafe of a round that stalls.
    const e2e::Outcome r = Shell("timeout 100 \"$HALVON\" pod exec -i chat-0 -- cat < " + in + " | cmp - " + in +
                                 " && echo same");
    EXPECT_EQ(r.out, "same\n") << r.err;
    if (r.out != "same\n") break;
  }
}

TEST_F(DemoServerTest, DataSyncUploadsOnceAndTheRerunSkips) {
  dir.Write("data/train.jsonl", "{\"prompt\":\"hi\"}\n");
  dir.Write("data/eval/eval.jsonl", "{\"prompt\":\"bye\"}\n");
  // Progress goes to standard error, a line a file.
  e2e::Outcome r = Run({"data", "sync", dir.Path("data"), "e2e/", "--native"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("upload  e2e/train.jsonl"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("upload  e2e/eval/eval.jsonl"), std::string::npos) << r.err;
  r = Run({"data", "sync", dir.Path("data"), "e2e/", "--native"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err.find("upload"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("skip    e2e/train.jsonl"), std::string::npos) << r.err;
  r = Run({"data", "ls", "e2e/"});
  EXPECT_NE(r.out.find("e2e/eval/eval.jsonl"), std::string::npos) << r.out;
}

// Lines of `text` that contain `part`.
size_t CountLines(const std::string& text, const std::string& part) {
  size_t n = 0;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) n += line.find(part) != std::string::npos;
  return n;
}

TEST_F(DemoServerTest, RcloneCopiesSyncsListsAndDeletesAgainstTheDemo) {
  if (!std::filesystem::exists("/usr/bin/rclone")) GTEST_SKIP() << "rclone not installed (Debian package rclone)";
  // rclone's S3 library cannot set up a CA bundle for plain HTTP.
  program.env.erase("AWS_CA_BUNDLE");
  // A line for each file copied or deleted; with --progress rclone writes
  // its log on standard output.
  program.env["RCLONE_VERBOSE"] = "1";
  dir.Write("set/a.txt", "alpha\n");
  dir.Write("set/sub/b.txt", "bravo\n");
  dir.Write("set/sub/deep/c.txt", "charlie\n");

  // The default engine, as a newcomer runs it first.
  e2e::Outcome r = Run({"data", "sync", dir.Path("set"), "/rc/"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("sync via rclone (/usr/bin/rclone)"), std::string::npos) << r.err;
  EXPECT_EQ(CountLines(r.out, "Copied (new)"), 3u) << r.out;
  r = Run({"data", "ls", "rc/"});
  for (const char* key : {"rc/a.txt", "rc/sub/b.txt", "rc/sub/deep/c.txt"}) {
    EXPECT_NE(r.out.find(key), std::string::npos) << key << " in\n" << r.out;
  }

  // Unchanged: sizes and modification times agree, nothing is sent again.
  r = Run({"data", "sync", dir.Path("set"), "/rc/"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(CountLines(r.out, "Copied"), 0u) << r.out;
  EXPECT_NE(r.out.find("There was nothing to transfer"), std::string::npos) << r.out;

  // --delete runs rclone sync: a vanished file goes, a changed one is replaced.
  std::filesystem::remove(dir.Path("set/sub/b.txt"));
  dir.Write("set/a.txt", "alpha, longer now\n");
  r = Run({"data", "sync", dir.Path("set"), "/rc/", "--delete"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("sub/b.txt: Deleted"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("a.txt: Copied (replaced existing)"), std::string::npos) << r.out;

  // rclone on its own with the exported remote: ls and delete.
  r = Shell("eval \"$(\"$HALVON\" data env 2>/dev/null)\" && rclone ls halvon:data/rc && "
            "rclone delete halvon:data/rc/sub && rclone ls halvon:data/rc");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "       18 a.txt\n        8 sub/deep/c.txt\n       18 a.txt\n");
  r = Run({"data", "ls", "rc/"});
  EXPECT_EQ(CountLines(r.out, "rc/"), 1u) << r.out;
}

// Keys that a copy source has to escape. rclone sets an object's
// modification time by copying it onto itself, so a rerun after the files'
// times changed copies every one of them, and so does a --delete sync of a
// copy of the tree before it deletes what vanished.
TEST_F(DemoServerTest, RcloneSetsTheTimesOfKeysThatNeedEscaping) {
  if (!std::filesystem::exists("/usr/bin/rclone")) GTEST_SKIP() << "rclone not installed (Debian package rclone)";
  program.env.erase("AWS_CA_BUNDLE");  // as above
  program.env["RCLONE_VERBOSE"] = "1";
  const std::vector<std::string> names = {"a+b.txt", "100%.txt", "q?a&b.txt", "x=y;z.txt", "sub/\xC3\xA4\xC3\xB6 \xE2\x82\xAC.txt"};
  for (size_t i = 0; i < names.size(); ++i) dir.Write("set/" + names[i], "file " + std::to_string(i) + "\n");
  // Every file of `tree` gets the time `hoursAgo` hours before now.
  auto setTimes = [&](const std::string& tree, int hoursAgo) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.Path(tree))) {
      if (entry.is_regular_file()) {
        std::filesystem::last_write_time(entry.path(),
                                         std::filesystem::file_time_type::clock::now() - std::chrono::hours(hoursAgo));
      }
    }
  };
  setTimes("set", 3);
  e2e::Outcome r = Run({"data", "sync", dir.Path("set"), "odd/"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(CountLines(r.out, "Copied (new)"), names.size()) << r.out;

  setTimes("set", 2);
  r = Run({"data", "sync", dir.Path("set"), "odd/"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(CountLines(r.out, "Updated modification time in destination"), names.size()) << r.out;
  EXPECT_EQ(CountLines(r.out, "Copied"), 0u) << r.out;

  std::filesystem::copy(dir.Path("set"), dir.Path("copy"), std::filesystem::copy_options::recursive);
  std::filesystem::remove(dir.Path("copy/x=y;z.txt"));
  setTimes("copy", 1);
  r = Run({"data", "sync", dir.Path("copy"), "odd/", "--delete"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(CountLines(r.out, "Updated modification time in destination"), names.size() - 1) << r.out;
  EXPECT_NE(r.out.find("x=y;z.txt: Deleted"), std::string::npos) << r.out;
  r = Run({"data", "ls", "odd/"});
  EXPECT_EQ(CountLines(r.out, "odd/"), names.size() - 1) << r.out;
}

TEST_F(DemoServerTest, AwsCliUploadsInPartsSyncsAndLists) {
  if (!std::filesystem::exists("/usr/bin/aws")) GTEST_SKIP() << "awscli not installed (Debian package awscli)";
  program.env["AWS_DEFAULT_REGION"] = "us-east-1";
  program.env["AWS_CONFIG_FILE"] = "/nonexistent/config";
  program.env["AWS_SHARED_CREDENTIALS_FILE"] = "/nonexistent/credentials";
  program.env["AWS_EC2_METADATA_DISABLED"] = "true";
  program.env["AWS_PAGER"] = "";
  auto aws = [&](const std::string& args) {
    return Shell("eval \"$(\"$HALVON\" data env 2>/dev/null)\" && aws --endpoint-url \"$AWS_ENDPOINT_URL\" " + args);
  };
  // Above awscli's threshold of 8 MiB: three parts.
  dir.Write("big.bin", std::string(20000000, 'b'));
  e2e::Outcome r = aws("s3 cp --no-progress " + Quoted(dir.Path("big.bin")) + " s3://data/aw/big.bin");
  ASSERT_EQ(r.code, 0) << r.err;
  r = aws("s3api head-object --bucket data --key aw/big.bin");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("-3\\\""), std::string::npos) << r.out;  // the ETag of three parts
  EXPECT_NE(r.out.find("20000000"), std::string::npos) << r.out;

  dir.Write("set/a.txt", "alpha\n");
  dir.Write("set/sub/b.txt", "bravo\n");
  const std::string sync = "s3 sync --no-progress " + Quoted(dir.Path("set")) + " s3://data/aw/set/";
  r = aws(sync);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(CountLines(r.out, "upload: "), 2u) << r.out;
  // The objects are newer than the files: nothing goes up again.
  r = aws(sync);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "");

  r = aws("s3 ls s3://data/aw/");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("PRE set/"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("20000000 big.bin"), std::string::npos) << r.out;
  r = Run({"data", "ls", "aw/"});
  EXPECT_NE(r.out.find("aw/set/sub/b.txt"), std::string::npos) << r.out;
}

TEST_F(DemoServerTest, PortForwardToAMissingPodReportsEveryConnection) {
  // Two connections to the forwarded port, each refused by the platform.
  // A termination ends it: a script starts its background jobs with SIGINT
  // ignored, and an ignored signal stays ignored.
  const e2e::Outcome r = Shell(
      "err=" + Quoted(dir.Path("port-forward.err")) + "\n"
      "\"$HALVON\" pod port-forward nosuch :80 2>\"$err\" & pid=$!\n" +
      ShellWaitUntil("grep -q forwarding \"$err\" 2>/dev/null") +
      "port=$(sed -n 's/^forwarding 127.0.0.1:\\([0-9]*\\) .*/\\1/p' \"$err\")\n"
      "for n in 1 2; do bash -c \"exec 3<>/dev/tcp/127.0.0.1/$port; cat <&3\"; done\n" +
      ShellWaitUntil("[ \"$(grep -c 'tunnel to nosuch' \"$err\")\" -ge 2 ]") +
      "kill -TERM $pid; wait $pid; code=$?; cat \"$err\"; exit $code");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(CountLines(r.out, "tunnel to nosuch:80: pod \"nosuch\" not found (HTTP 404)"), 2u) << r.out;
}

TEST_F(DemoServerTest, SessionsToAPodThatIsNotRunningAreRefusedBeforeTheUpgrade) {
  ASSERT_EQ(Run({"placement", "create", "e2e-start", "--model", "Qwen/Qwen3-8B", "--flavor", "h100-40g", "--image",
                 "vllm/vllm-openai:v0.11.0"})
                .code,
            0);
  const struct {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"pod", "exec", "e2e-start-0", "--", "echo", "hi"}, "pod \"e2e-start-0\" is not running yet (Pending) (HTTP 409)"},
      {{"pod", "exec", "nosuch", "--", "echo", "hi"}, "pod \"nosuch\" not found (HTTP 404)"},
  };
  for (const auto& c : cases) {
    const e2e::Outcome r = Run(c.args);
    EXPECT_EQ(r.code, 1) << c.args[2];
    EXPECT_NE(r.err.find(c.error), std::string::npos) << c.args[2] << ": " << r.err;
  }
  EXPECT_EQ(Run({"placement", "delete", "e2e-start", "--yes"}).code, 0);
}

TEST_F(DemoServerTest, DomainBindShowsTheRecordToSetWithOneDot) {
  const e2e::Outcome r = Run({"domain", "bind", "dns.e2e.example"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("target:    acme.edge.halvon.example\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n  dns.e2e.example. CNAME acme.edge.halvon.example.\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find(".."), std::string::npos) << r.out;
  EXPECT_EQ(Run({"domain", "unbind", "dns.e2e.example"}).code, 0);
}

TEST_F(DemoServerTest, PodLogsHonourSinceTailAndPrevious) {
  // A line every two seconds: ten seconds hold five or six.
  e2e::Outcome r = Run({"pod", "logs", "chat-0", "--since", "10s"});
  ASSERT_EQ(r.code, 0) << r.err;
  const auto lines = std::count(r.out.begin(), r.out.end(), '\n');
  EXPECT_GE(lines, 4) << r.out;
  EXPECT_LE(lines, 6) << r.out;
  r = Run({"pod", "logs", "chat-0", "--since", "1h", "--tail", "3"});
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 3) << r.out;
  r = Run({"pod", "logs", "chat-0", "--since-time", "2000-01-01T00:00:00Z", "--tail", "-1"});
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 60) << r.out;  // the whole window
  r = Run({"pod", "logs", "chat-0", "--previous"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("previous terminated container \"main\" in pod \"chat-0\" not found (HTTP 400)"),
            std::string::npos)
      << r.err;
}

TEST_F(DemoServerTest, OrdersThatThePlatformRefuses) {
  const struct {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"placement", "create", "Bad_Name!", "--model", "Qwen/Qwen3-8B", "--flavor", "h100-40g", "--image", "vllm/vllm-openai:v0.11.0"},
       "invalid placement: \"Bad_Name!\" is not a DNS label"},
      {{"placement", "create", std::string(64, 'a'), "--model", "Qwen/Qwen3-8B", "--flavor", "h100-40g", "--image",
        "vllm/vllm-openai:v0.11.0"},
       "is not a DNS label: lower-case letters, digits and \"-\", at most 63 characters"},
      // l4-24g is listed as not available.
      {{"placement", "create", "e2e-sold-out", "--model", "Qwen/Qwen3-8B", "--flavor", "l4-24g", "--image",
        "vllm/vllm-openai:v0.11.0"},
       "no capacity for 1 x l4-24g now"},
      {{"reservation", "create", "e2e-sold-out", "--flavor", "l4-24g"}, "no capacity for 1 x l4-24g now"},
  };
  for (const auto& c : cases) {
    const e2e::Outcome r = Run(c.args);
    EXPECT_EQ(r.code, 1) << c.args[2];
    EXPECT_NE(r.err.find(c.error), std::string::npos) << c.args[2] << ": " << r.err;
  }
  EXPECT_FALSE(Mentions(Json({"placement", "list"}), "e2e-sold-out"));
  EXPECT_FALSE(Mentions(Json({"reservation", "list"}), "e2e-sold-out"));
}

TEST_F(DemoServerTest, UsageRowsFollowTheGrouping) {
  const struct {
    std::string by;
    size_t rows;
    std::vector<std::string> set, empty;  // row fields filled and left empty
  } cases[] = {
      {"model", 2, {"model"}, {"day", "keyAlias"}},
      {"day", 3, {"day"}, {"model", "keyAlias"}},
      {"key,model", 3, {"model", "keyAlias"}, {"day"}},
      {"model,day", 6, {"model", "day"}, {"keyAlias"}},
  };
  for (const auto& c : cases) {
    const json report = Json({"usage", "--by", c.by});
    ASSERT_TRUE(report.contains("rows")) << report.dump();
    EXPECT_EQ(report["rows"].size(), c.rows) << c.by << ": " << report["rows"].dump();
    for (const json& row : report["rows"]) {
      for (const auto& f : c.set) EXPECT_FALSE(row.value(f, "").empty()) << c.by << ": " << row.dump();
      for (const auto& f : c.empty) EXPECT_TRUE(row.value(f, "").empty()) << c.by << ": " << row.dump();
    }
  }
}

TEST_F(DemoServerTest, AStackAppliedTwicePlansNothingTheSecondTime) {
  const std::string stack = dir.Path("e2e.yaml");
  std::ofstream(stack) << "placements:\n"
                          "  - name: e2e-web\n"
                          "    model: Qwen/Qwen3-8B\n"
                          "    flavor: h100-40g\n"
                          "    serving:\n"
                          "      image: vllm/vllm-openai@sha256:"
                          "6f1c3b2a9d8e7f60514a3b2c1d0e9f8a7b6c5d4e3f2a1b0c9d8e7f6a5b4c3d2e\n"
                          "      args: [--max-model-len, \"8192\"]\n"
                          "agents:\n"
                          "  - {name: e2e-bot, model: e2e-web}\n";
  e2e::Outcome r = Run({"apply", "-f", stack});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("placement/e2e-web  create"), std::string::npos) << r.out;
  r = Run({"apply", "-f", stack});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "stack e2e\n"
            "  placement/e2e-web  unchanged  \n"
            "  agent/e2e-bot      unchanged  \n");
  r = Run({"describe", "-f", stack});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("placement/e2e-web"), std::string::npos) << r.out;
  r = Run({"delete", "-f", stack, "--yes"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_FALSE(Mentions(Json({"placement", "list"}), "e2e-web"));
}

TEST_F(DemoServerTest, McpServeListsItsToolsAndCallsOne) {
  const std::string requests =
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"e2e","version":"1"}}})"
      "\n"
      R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
      "\n"
      R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})"
      "\n"
      R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"get_placement","arguments":{"name":"chat"}}})"
      "\n";
  const e2e::Outcome r = Shell("printf '%s' " + Quoted(requests) + " | \"$HALVON\" mcp serve");
  ASSERT_EQ(r.code, 0) << r.err;
  std::map<int, json> answers;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    const json j = json::parse(line, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << line;
    if (j.contains("id")) answers[j["id"].get<int>()] = j;
  }
  ASSERT_EQ(answers.count(2), 1u) << r.out;
  EXPECT_GT(answers[2]["result"]["tools"].size(), 10u);
  ASSERT_EQ(answers.count(3), 1u) << r.out;
  EXPECT_FALSE(answers[3]["result"].value("isError", false)) << answers[3].dump();
  EXPECT_NE(answers[3]["result"]["content"].dump().find("qwen3-32b"), std::string::npos) << answers[3].dump();
}

TEST_F(DemoServerTest, BrowserLoginIsApprovedByTheDemoItself) {
  program.env["PATH"] = dir.path();  // no browser opener to start
  program.terminalReplies = {{"\x1b]11;?\x1b\\\x1b[c", "\x1b]11;rgb:0000/0000/0000\x1b\\\x1b[?62c"}};
  const e2e::Outcome r = program.RunOnTerminal({"login", "--server", url_, "--sso", "--name", "demo"}, 24);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("DEMO-"), std::string::npos) << r.err;  // the code shown to the user
  std::ifstream in(program.env["XDG_CONFIG_HOME"] + "/halvon-ai/config.yaml");
  const std::string config((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(config.find("token: hal_"), std::string::npos) << config;
  // The context works.
  EXPECT_EQ(program.Run({"placement", "list"}).code, 0);
}

TEST_F(DemoServerTest, UpdateFindsTheProgramUpToDate) {
  EXPECT_NE(Run({"version"}).out.find("server: v0.58.0"), std::string::npos);
  const e2e::Outcome r = Run({"update", "--check"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("up to date"), std::string::npos) << r.out;
}

// The README's fenced blocks, in order.
std::vector<std::string> ReadmeBlocks() {
  std::ifstream in(std::string(HALVON_SOURCE_DIR) + "/README.md");
  std::vector<std::string> blocks;
  std::string block;
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("```")) {
      if (inside) blocks.push_back(block);
      block.clear();
      inside = !inside;
    } else if (inside) {
      block += line + "\n";
    }
  }
  return blocks;
}

// The README's block that holds `part`; "" when none does.
std::string ReadmeBlockWith(const std::string& part) {
  for (const std::string& block : ReadmeBlocks()) {
    if (block.find(part) != std::string::npos) return block;
  }
  return "";
}

// `text` with every "http://127.0.0.1:8089", the demo's address in the
// README, made `url`.
std::string AtDemo(std::string text, const std::string& url) {
  const std::string readme = "http://127.0.0.1:8089";
  for (size_t at = text.find(readme); at != std::string::npos; at = text.find(readme, at + url.size())) {
    text.replace(at, readme.size(), url);
  }
  return text;
}

// The README's datastore block as a newcomer runs it, copied into a shell
// line by line, on a machine where AWS_CA_BUNDLE is set (many are), and
// then its training example, which reads the folder that the block filled.
// Both run in a folder of their own, where scripts/run is the program.
TEST_F(DemoServerTest, TheReadmesDatastoreBlockAndTrainingExampleRunAsWritten) {
  for (const char* peer : {"/usr/bin/rclone", "/usr/bin/aws"}) {
    if (!std::filesystem::exists(peer)) GTEST_SKIP() << peer << " not installed (scripts/setup installs it)";
  }
  const std::string block = ReadmeBlockWith("data sync");
  ASSERT_NE(block.find("http://127.0.0.1:8089"), std::string::npos) << block;
  dir.Write("scripts/run", "#!/bin/sh\nexec \"$HALVON\" \"$@\"\n", true);
  dir.Write("data-block.sh", AtDemo(block, url_));
  e2e::Program shell("/bin/bash");
  shell.env = program.env;
  shell.env["HALVON"] = HALVON_BINARY;
  shell.env["AWS_CA_BUNDLE"] = "/etc/ssl/certs/ca-certificates.crt";
  auto runInDir = [&](const std::string& script) {
    return shell.Run({"-c", "cd " + Quoted(dir.path()) + " && exec bash -e " + script});
  };
  e2e::Outcome r = runInDir("data-block.sh");
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("datasets/a/a.txt"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("upload: ./big.bin to s3://data/big.bin"), std::string::npos) << r.out;

  // The training example, its lines joined and its comment left out.
  std::string train = ReadmeBlockWith("train submit");
  for (size_t at = train.find("\\\n"); at != std::string::npos; at = train.find("\\\n", at)) train.erase(at, 2);
  train = train.substr(train.find("scripts/run train submit"));
  train = train.substr(0, train.find('\n'));
  train = train.substr(0, train.find("  #"));
  dir.Write("train.sh", AtDemo(train, url_) + " --dry-run\n");
  r = runInDir("train.sh");
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  // The data block synced ./dataset/ to this prefix of the demo's one bucket.
  const std::string synced = "data sync ./dataset/ ";
  const size_t from = block.find(synced) + synced.size();
  const std::string prefix = block.substr(from, block.find(' ', from) - from);
  EXPECT_NE(r.out.find("    data:\n        bucket: data\n        key: " + prefix + "\n"), std::string::npos)
      << train << "\n" << r.out;
}

}  // namespace
