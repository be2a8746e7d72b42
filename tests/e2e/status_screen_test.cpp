// `placement status` and `pod exec -t` on a real terminal: the program runs
// in a tmux pane against the fake control plane (or the fake exec server),
// keys go in through tmux, and the pane's contents are what a user would
// see.

#include <sys/types.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tests/fakes/control_plane.h"
#include "tests/fakes/websocket_server.h"
#include "tests/support/stand_in.h"
#include "tests/support/wait.h"
#include "tests/temp_dir.h"

namespace {

using namespace std::chrono_literals;

std::string Quoted(const std::string& word) {
  std::string out = "'";
  for (char c : word) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::vector<std::string> Rows(const std::string& text) {
  std::vector<std::string> rows;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    rows.push_back(text.substr(start, nl - start));
  }
  if (start < text.size()) rows.push_back(text.substr(start));
  return rows;
}

// The content of a file of /proc; "" when it cannot be read.
std::string ProcText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Of /proc/.../stat: the state letter and the parent's ID, which follow the
// name in parentheses (which may hold anything); "?" and 0 when it is gone.
struct ProcStat {
  std::string state = "?";
  pid_t parent = 0;
};
ProcStat ReadStat(const std::string& dir) {
  const std::string text = ProcText(dir + "/stat");
  ProcStat stat;
  const size_t paren = text.rfind(')');
  if (paren == std::string::npos || paren + 3 >= text.size()) return stat;
  stat.state = text.substr(paren + 2, 1);
  stat.parent = static_cast<pid_t>(std::atol(text.c_str() + paren + 4));
  return stat;
}

// The name of the task of the /proc folder `dir`.
std::string TaskName(const std::string& dir) {
  std::string name = ProcText(dir + "/comm");
  if (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

// Where the task of the /proc folder `dir` sleeps in the kernel: its wait
// channel; "-" while it runs or when the kernel does not say.
std::string WaitChannel(const std::string& dir) {
  const std::string wchan = ProcText(dir + "/wchan");
  return wchan.empty() || wchan == "0" ? "-" : wchan;
}

// The process `pid` and those below it, a line each: its ID, state, wait
// channel and command line, and below a process of several threads a line
// for each of those. A program that never started shows as missing (or as
// the shell that was to start it), one blocked in a call as state S and
// the call it waits in, one that spins as state R.
void DescribeProcesses(pid_t pid, int depth, std::string& out) {
  const std::string dir = "/proc/" + std::to_string(pid);
  const std::string indent(static_cast<size_t>(depth) * 2, ' ');
  if (!std::filesystem::exists(dir)) {
    out += indent + "pid " + std::to_string(pid) + " gone\n";
    return;
  }
  const ProcStat stat = ReadStat(dir);
  std::string command = ProcText(dir + "/cmdline");
  if (!command.empty() && command.back() == '\0') command.pop_back();  // the end of the last word
  std::replace(command.begin(), command.end(), '\0', ' ');
  if (command.empty()) command = "[" + TaskName(dir) + "]";  // a zombie's
  out += indent + "pid " + std::to_string(pid) + " " + stat.state + " " + WaitChannel(dir) + ": " + command + "\n";
  std::vector<std::string> threads;
  std::error_code ignored;
  for (const auto& task : std::filesystem::directory_iterator(dir + "/task", ignored)) {
    threads.push_back(task.path().filename().string());
  }
  if (threads.size() > 1) {
    std::sort(threads.begin(), threads.end(), [](const std::string& a, const std::string& b) {
      return std::atol(a.c_str()) < std::atol(b.c_str());
    });
    for (const std::string& tid : threads) {
      const std::string task = dir + "/task/" + tid;
      out += indent + "  thread " + tid + " " + ReadStat(task).state + " " + WaitChannel(task) + ": " + TaskName(task) +
             "\n";
    }
  }
  std::vector<pid_t> children;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ignored)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (ReadStat(entry.path().string()).parent == pid) children.push_back(static_cast<pid_t>(std::atol(name.c_str())));
  }
  std::sort(children.begin(), children.end());
  for (pid_t child : children) DescribeProcesses(child, depth + 1, out);
}

bool HaveTmux() { return std::system("command -v tmux >/dev/null 2>&1") == 0; }

// A tmux server of the test's own (its socket in a fresh directory), with
// one session of 100 by 30 cells; it is killed with everything in it at
// the end of the test, or once the test's process is gone (one killed at
// its time limit).
class Pane {
 public:
  ~Pane() { (void)Tmux({"kill-server"}); }
  const std::string& dir() const { return dir_.path(); }

  /// Runs `command` (a shell command line) in the session's only pane.
  /// The tests' commands end in "sleep 60", so that the pane, and what the
  /// program left on it, stays until the server is killed.
  bool Start(const std::string& command) {
    const std::string watch = "(" + test_support::UntilTheTestEnds() + "; tmux -S " + Quoted(dir_.Path("sock")) +
                              " kill-server) >/dev/null 2>&1 & ";
    return Tmux({"-f", "/dev/null", "new-session", "-d", "-s", "t", "-x", "100", "-y", "30", watch + command}).ok;
  }
  bool Keys(const std::string& key) { return Tmux({"send-keys", "-t", "t", key}).ok; }
  /// The pane as it shows now, one text line per row, with the history
  /// above it.
  std::string Capture() { return Tmux({"capture-pane", "-p", "-t", "t", "-S", "-100"}).out; }
  /// The visible rows only.
  std::string Screen() { return Tmux({"capture-pane", "-p", "-t", "t"}).out; }

  /// Waits until the pane shows `text`; fails (instead of hanging) should
  /// it never come.
  bool WaitFor(const std::string& text) {
    if (test_support::WaitUntil([&] { return Capture().find(text) != std::string::npos; })) return true;
    ADD_FAILURE() << "never shown: " << text << "\npane:\n" << Capture() << "\nits processes:\n" << Processes();
    return false;
  }

  /// The pane's process and those below it, as /proc has them now
  /// (DescribeProcesses).
  std::string Processes() {
    std::string answer = Tmux({"display-message", "-p", "-t", "t", "#{pane_pid}"}).out;
    if (!answer.empty() && answer.back() == '\n') answer.pop_back();
    const pid_t pid = static_cast<pid_t>(std::atol(answer.c_str()));
    if (pid <= 0) return "none: tmux names no process of the pane (\"" + answer + "\")\n";
    std::string out;
    DescribeProcesses(pid, 0, out);
    return out;
  }

 private:
  struct Result {
    bool ok = false;
    std::string out;
  };
  Result Tmux(const std::vector<std::string>& args) {
    std::string line = "tmux -S " + Quoted(dir_.Path("sock"));
    for (const auto& a : args) line += " " + Quoted(a);
    line += " 2>/dev/null";
    Result r;
    FILE* p = popen(line.c_str(), "r");
    if (p == nullptr) return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    r.ok = pclose(p) == 0;
    return r;
  }
  test_support::TempDir dir_;
};

bool WaitForCount(const fakes::ControlPlane& cp, const std::string& path, size_t n) {
  if (test_support::WaitUntil([&] { return cp.Count("GET", path) >= n; })) return true;
  ADD_FAILURE() << "never asked: " << path;
  return false;
}

TEST(StatusScreenTest, FillsThePaneSwitchesPodsAndLeavesTheLastFrame) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  fakes::ControlPlane cp;
  cp.On("GET", "/v1/model-placements/chat")
      .Reply(200, R"({"name":"chat","model":"Qwen/Qwen3-32B","flavor":"h100-80g","status":{"phase":"Live"}})");
  cp.On("GET", "/v1/pods").Reply(200, R"({"items":[
    {"name":"chat-0","phase":"Running","owner":{"kind":"placement","name":"chat"}},
    {"name":"chat-1","phase":"Running","owner":{"kind":"placement","name":"chat"}}]})");
  for (std::string pod : {"chat-0", "chat-1"}) {
    cp.On("GET", "/v1/pods/" + pod + "/metrics").Reply(200, R"({"pod":")" + pod + R"("})");
    cp.On("GET", "/v1/pods/" + pod + "/logs")
        .Stream(200, {{0ms, pod + " says hello\n"}}, /*holdOpen=*/true, {{"Content-Type", "text/plain"}});
  }

  Pane pane;
  const std::string command = "env -i HOME=" + Quoted(pane.dir()) + " PATH=/usr/bin:/bin TZ=UTC TERM=screen " +
                              "HALVON_UPDATE_CHECK=off " + Quoted(HALVON_BINARY) +
                              " placement status chat --window 0 --server " + cp.URL() +
                              " --token t; echo exited $?; sleep 60";
  ASSERT_TRUE(pane.Start(command));
  ASSERT_TRUE(pane.WaitFor("chat-0 says hello"));

  const std::vector<std::string> rows = Rows(pane.Screen());
  ASSERT_GE(rows.size(), 30u);
  EXPECT_NE(rows[0].find("chat"), std::string::npos) << rows[0];
  EXPECT_NE(rows[28].find("q quit"), std::string::npos) << "the frame fills the pane: its status line sits at the bottom:\n" << pane.Screen();

  ASSERT_TRUE(pane.Keys("Tab"));
  ASSERT_TRUE(WaitForCount(cp, "/v1/pods/chat-1/metrics", 1));
  ASSERT_TRUE(WaitForCount(cp, "/v1/pods/chat-1/logs", 1));
  ASSERT_TRUE(pane.WaitFor("chat-1 says hello"));
  EXPECT_EQ(cp.Requests("GET", "/v1/pods/chat-1/logs")[0].query, "follow=true&tail=200&timestamps=true");

  ASSERT_TRUE(pane.Keys("q"));
  ASSERT_TRUE(pane.WaitFor("exited 0"));
  const std::string after = pane.Capture();
  const size_t exited = after.find("exited 0");
  const size_t lastLog = after.rfind("chat-1 says hello");
  ASSERT_NE(lastLog, std::string::npos) << "the last frame stays on the normal screen:\n" << after;
  EXPECT_LT(lastLog, exited);
  cp.Release();
}

// A full-screen program in the pod moves the cursor down with a bare line
// feed (its own terminal there translates nothing): the pane shows the
// bytes as they were written, so "cd" lands below "b", not at the start of
// the next row. The program's own last line ends where a shell expects it.
TEST(ExecScreenTest, TheRemoteProgramsBytesReachThePaneUnchanged) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  fakes::WebsocketServer ws;
  ws.OnSession([](fakes::WsSession& s) {
    s.SendChannel(1, "ab\ncd\r\n");
    s.SendText(R"({"exit":{"code":127}})");
    s.ReceiveUntilClose();
  });
  Pane pane;
  const std::string command = "env -i HOME=" + Quoted(pane.dir()) + " PATH=/usr/bin:/bin TZ=UTC TERM=screen " +
                              "HALVON_UPDATE_CHECK=off " + Quoted(HALVON_BINARY) +
                              " pod exec -t p --server " + ws.URL() + " --token t -- top; echo exited $?; sleep 60";
  ASSERT_TRUE(pane.Start(command));
  ASSERT_TRUE(pane.WaitFor("exited 127"));
  const std::vector<std::string> rows = Rows(pane.Screen());
  ASSERT_GE(rows.size(), 5u) << pane.Screen();
  EXPECT_EQ(rows[0], "ab");
  EXPECT_EQ(rows[1], "  cd");
  EXPECT_EQ(rows[2], "");
  EXPECT_EQ(rows[3], "exit 127: the image has no such program (no shell in the image?)");
  EXPECT_EQ(rows[4], "exited 127");
}

}  // namespace
