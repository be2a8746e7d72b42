// The demo server's front listener: every connection's thread ends, when
// the client closes or after the idle time, no more connections than the
// bound are served at once, and a session's two directions move at once;
// and its exec sessions with a terminal, whose keys act as at a pod's.

#include <dirent.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "tests/fakes/demo_server.h"
#include "tests/fakes/test/loopback.h"
#include "tests/fakes/websocket_server.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;
using fakes_test::ConnectTo;
using fakes_test::SendAll;

// The threads of this process.
size_t Threads() {
  size_t n = 0;
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return 0;
  while (dirent* e = readdir(dir)) n += e->d_name[0] != '.';
  closedir(dir);
  return n;
}

int PortOf(const fakes::DemoServer& demo) { return std::stoi(demo.URL().substr(demo.URL().rfind(':') + 1)); }

TEST(DemoConnectionsTest, AnIdleConnectionEndsItsThread) {
  // Idle long enough that all ten threads are up before the first ends,
  // on a loaded machine too.
  fakes::DemoServer demo({.port = 0, .idleTimeout = 2s});
  ASSERT_TRUE(demo.ok());
  const size_t base = Threads();
  std::vector<int> fds;
  for (int i = 0; i < 10; ++i) fds.push_back(ConnectTo(PortOf(demo)));
  // A request answered, then the connection kept open without a word.
  const std::string request = "GET /v1/version HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer T\r\n\r\n";
  ASSERT_EQ(::send(fds[0], request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  char answer[512];
  EXPECT_GT(::recv(fds[0], answer, sizeof answer, 0), 0);
  EXPECT_TRUE(test_support::WaitUntil([&] { return Threads() >= base + 10; }))
      << Threads() << " threads, " << base << " before";
  EXPECT_TRUE(test_support::WaitUntil([&] { return Threads() <= base; }))
      << Threads() << " threads, " << base << " before";
  for (int fd : fds) ::close(fd);
}

TEST(DemoConnectionsTest, AClosedConnectionEndsItsThread) {
  fakes::DemoServer demo({.port = 0});
  ASSERT_TRUE(demo.ok());
  const size_t base = Threads();
  std::vector<int> fds;
  for (int i = 0; i < 10; ++i) fds.push_back(ConnectTo(PortOf(demo)));
  EXPECT_TRUE(test_support::WaitUntil([&] { return Threads() >= base + 10; }));
  for (int fd : fds) ::close(fd);
  EXPECT_TRUE(test_support::WaitUntil([&] { return Threads() <= base; }))
      << Threads() << " threads, " << base << " before";
}

TEST(DemoConnectionsTest, AtMostTheBoundOfConnectionsIsServedAtOnce) {
  fakes::DemoServer demo({.port = 0, .maxConnections = 3});
  ASSERT_TRUE(demo.ok());
  const size_t base = Threads();
  std::vector<int> fds;
  for (int i = 0; i < 10; ++i) fds.push_back(ConnectTo(PortOf(demo)));
  EXPECT_TRUE(test_support::WaitUntil([&] { return Threads() == base + 3; }))
      << Threads() << " threads, " << base << " before";
  // No fourth comes: a while without one is all a test can see, and no
  // timing makes one come.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(Threads(), base + 3);
  // The waiting ones are served as the first ones end.
  for (int fd : fds) ::close(fd);
  EXPECT_TRUE(test_support::WaitUntil([&] { return Threads() <= base; }))
      << Threads() << " threads, " << base << " before";
}

// Opens an exec session of `demo` with `query` (the command and its
// switches); the connection after the upgrade, or -1.
int OpenExec(const fakes::DemoServer& demo, const std::string& query) {
  const int fd = ConnectTo(PortOf(demo));
  if (fd < 0) return -1;
  std::string head;
  if (SendAll(fd, "GET /v1/pods/chat-0/exec?" + query + " HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                  "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                  "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n")) {
    for (char c; !head.ends_with("\r\n\r\n") && ::recv(fd, &c, 1, 0) == 1;) head += c;
  }
  EXPECT_TRUE(head.starts_with("HTTP/1.1 101 ")) << head;
  if (head.starts_with("HTTP/1.1 101 ")) return fd;
  ::close(fd);
  return -1;
}

// A session's failsafe: one that stalls is cut after `limit`, so that its
// test ends.
class Failsafe {
 public:
  Failsafe(int fd, std::chrono::seconds limit)
      : thread_([fd, limit, done = finished_.get_future()] {
          if (done.wait_for(limit) == std::future_status::timeout) ::shutdown(fd, SHUT_RDWR);
        }) {}
  ~Failsafe() {
    finished_.set_value();
    thread_.join();
  }

 private:
  std::promise<void> finished_;
  std::thread thread_;
};

// Reads the session's messages until its exit message, handing what comes
// on standard output to `out`; the exit message, or "" when the session
// ended without one.
std::string ReadUntilExit(int fd, const std::function<void(std::string_view)>& out) {
  fakes::WsSession session(fd, [](const fakes::WsFrame&) {});
  while (auto f = session.Receive()) {
    if (f->opcode == 2 && !f->payload.empty() && f->payload[0] == 1) {
      out(std::string_view(f->payload).substr(1));
    } else if (f->opcode == 1) {
      return f->payload;
    }
  }
  return "";
}

std::string StdinMessage(std::string_view bytes) {
  return fakes::EncodeWsFrame(2, std::string(1, '\0') + std::string(bytes), true, true);
}

const std::string kEndOfInput = fakes::EncodeWsFrame(1, R"({"eof":true})", true, true);
const std::string kClose = fakes::EncodeWsFrame(8, std::string("\x03\xe8", 2), true, true);

// An exec of cat whose input comes in frames larger than all that the
// sockets between the demo's front and its session server hold: the pod
// writes a frame's output while the next frame is coming in, so the front
// has to pass the output on while the input waits.
TEST(DemoConnectionsTest, AnExecOfCatMovesBothWaysAtOnce) {
  fakes::DemoServer demo({.port = 0});
  ASSERT_TRUE(demo.ok());
  const int fd = OpenExec(demo, "cmd=cat&tty=false&stdin=true");
  ASSERT_GE(fd, 0);

  constexpr size_t kFrame = size_t{32} << 20, kFrames = 2;
  std::string input(kFrame * kFrames, '\0');
  for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<char>(i % 251);
  std::string end;
  size_t echoed = 0;
  bool same = true;
  {
    const Failsafe failsafe(fd, 120s);
    std::thread writer([&] {
      for (size_t i = 0; i < kFrames; ++i) {
        if (!SendAll(fd, StdinMessage(std::string_view(input).substr(i * kFrame, kFrame)))) return;
      }
      SendAll(fd, kEndOfInput);
    });
    end = ReadUntilExit(fd, [&](std::string_view bytes) {
      same = same && echoed + bytes.size() <= input.size() &&
             std::memcmp(bytes.data(), input.data() + echoed, bytes.size()) == 0;
      echoed += bytes.size();
    });
    SendAll(fd, kClose);
    writer.join();
  }
  ::close(fd);
  EXPECT_EQ(echoed, input.size());
  EXPECT_TRUE(same) << "the output is not the input";
  EXPECT_EQ(end, R"({"exit":{"code":0}})");
}

// What the pod's terminal shows of a session with one, typed a message at a
// time: the typing echoed, lines handed over, Ctrl+C, Ctrl+D and backspace
// as a terminal in its line mode takes them, and the input's end.
struct TerminalCase {
  const char* name;
  const char* command;
  std::vector<std::string> typed;
  bool thenEndOfInput;  // the client's eof message after the typing
  std::string shown;
  int code;
};

const std::string kBanner = "demo shell - try echo, env, hostname, help; exit ends it\r\n";
const std::string kPrompt = "root@chat-0:/# ";

const TerminalCase kTerminalCases[] = {
    {"typed lines come back after their echo", "cat", {"hello\r", "two\n", "\x04"}, false,
     "hello\r\nhello\r\ntwo\r\ntwo\r\n", 0},
    {"Ctrl+D at the start of a line ends cat", "cat", {"\x04"}, false, "", 0},
    {"Ctrl+C ends cat", "cat", {"one\r", "tw", "\x03"}, false, "one\r\none\r\ntw^C", 130},
    {"Ctrl+C ends cat with the rest of the typing", "cat", {"x\x03more\r\x04"}, false, "x^C", 130},
    {"Ctrl+D mid-line hands the text over", "cat", {"abc\x04", "\x04"}, false, "abcabc", 0},
    {"keys in one message as typed one by one", "cat", {"ab\x04\x04"}, false, "abab", 0},
    {"backspace edits the line", "cat", {"helx\x7f", "lo\r\x04"}, false, "helx\b \blo\r\nhello\r\n", 0},
    {"backspace at the start of a line erases nothing", "cat", {"\x7fok\r\x04"}, false, "ok\r\nok\r\n", 0},
    {"the input's end ends cat", "cat", {"hi\r"}, true, "hi\r\nhi\r\n", 0},
    {"the input's end hands a part line over", "cat", {"part"}, true, "partpart", 0},
    {"sh -c cat is cat", "sh&cmd=-c&cmd=cat", {"\x03"}, false, "^C", 130},
    {"the shell runs lines and exits", "sh", {"echo hi\r", "exit 4\r"}, false,
     kBanner + kPrompt + "echo hi\r\nhi\r\n" + kPrompt + "exit 4\r\n", 4},
    {"Ctrl+C in the shell drops the line", "sh", {"ech", "\x03", "\x04"}, false,
     kBanner + kPrompt + "ech^C\r\n" + kPrompt + "exit\r\n", 0},
    {"Ctrl+D ends the shell with the last status", "sh", {"false\r", "\x04"}, false,
     kBanner + kPrompt + "false\r\n" + kPrompt + "exit\r\n", 1},
    {"backspace edits the shell's line", "sh", {"echx\x7fo ok\r\x04"}, false,
     kBanner + kPrompt + "echx\b \bo ok\r\nok\r\n" + kPrompt + "exit\r\n", 0},
};

TEST(DemoTerminalTest, KeysActAsAtAPodsTerminal) {
  fakes::DemoServer demo({.port = 0});
  ASSERT_TRUE(demo.ok());
  for (const TerminalCase& c : kTerminalCases) {
    SCOPED_TRACE(c.name);
    const int fd = OpenExec(demo, std::string("cmd=") + c.command + "&stdin=true&tty=true");
    ASSERT_GE(fd, 0);
    std::string shown, end;
    {
      const Failsafe failsafe(fd, test_support::kEventLimit);
      for (const std::string& keys : c.typed) {
        EXPECT_TRUE(SendAll(fd, StdinMessage(keys)));
      }
      if (c.thenEndOfInput) {
        EXPECT_TRUE(SendAll(fd, kEndOfInput));
      }
      end = ReadUntilExit(fd, [&](std::string_view bytes) { shown += bytes; });
      SendAll(fd, kClose);
    }
    ::close(fd);
    EXPECT_EQ(shown, c.shown);
    EXPECT_EQ(end, R"({"exit":{"code":)" + std::to_string(c.code) + "}}");
  }
}

}  // namespace
