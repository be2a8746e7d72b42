// The demo server's front listener: every connection's thread ends, when
// the client closes or after the idle time, no more connections than the
// bound are served at once, and a session's two directions move at once.

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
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
#include "tests/fakes/websocket_server.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;

// The threads of this process.
size_t Threads() {
  size_t n = 0;
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return 0;
  while (dirent* e = readdir(dir)) n += e->d_name[0] != '.';
  closedir(dir);
  return n;
}

int ConnectTo(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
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

bool SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// An exec of cat whose input comes in frames larger than all that the
// sockets between the demo's front and its session server hold: the pod
// writes a frame's output while the next frame is coming in, so the front
// has to pass the output on while the input waits.
TEST(DemoConnectionsTest, AnExecOfCatMovesBothWaysAtOnce) {
  fakes::DemoServer demo({.port = 0});
  ASSERT_TRUE(demo.ok());
  const int fd = ConnectTo(PortOf(demo));
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(SendAll(fd, "GET /v1/pods/chat-0/exec?cmd=cat&tty=false&stdin=true HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                          "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n"));
  std::string head;
  for (char c; !head.ends_with("\r\n\r\n") && ::recv(fd, &c, 1, 0) == 1;) head += c;
  ASSERT_TRUE(head.starts_with("HTTP/1.1 101 ")) << head;

  constexpr size_t kFrame = size_t{32} << 20, kFrames = 2;
  std::string input(kFrame * kFrames, '\0');
  for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<char>(i % 251);
  // The failsafe: a session that stalls is cut, so that the test ends.
  std::promise<void> finished;
  std::thread failsafe([fd, done = finished.get_future()] {
    if (done.wait_for(120s) == std::future_status::timeout) ::shutdown(fd, SHUT_RDWR);
  });
  std::thread writer([&] {
    for (size_t i = 0; i < kFrames; ++i) {
      const std::string payload = std::string(1, '\0') + input.substr(i * kFrame, kFrame);
      if (!SendAll(fd, fakes::EncodeWsFrame(2, payload, true, true))) return;
    }
    SendAll(fd, fakes::EncodeWsFrame(1, R"({"eof":true})", true, true));
  });
  fakes::WsSession session(fd, [](const fakes::WsFrame&) {});
  size_t echoed = 0;
  bool same = true;
  std::string end;
  while (auto f = session.Receive()) {
    if (f->opcode == 2 && !f->payload.empty() && f->payload[0] == 1) {
      const size_t n = f->payload.size() - 1;
      same = same && echoed + n <= input.size() && std::memcmp(f->payload.data() + 1, input.data() + echoed, n) == 0;
      echoed += n;
    } else if (f->opcode == 1) {
      end = f->payload;
      break;
    }
  }
  SendAll(fd, fakes::EncodeWsFrame(8, std::string("\x03\xe8", 2), true, true));
  writer.join();
  finished.set_value();
  failsafe.join();
  ::close(fd);
  EXPECT_EQ(echoed, input.size());
  EXPECT_TRUE(same) << "the output is not the input";
  EXPECT_EQ(end, R"({"exit":{"code":0}})");
}

}  // namespace
