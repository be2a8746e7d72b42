// The demo server's front listener: every connection's thread ends, when
// the client closes or after the idle time, and no more connections than
// the bound are served at once.

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "tests/fakes/demo_server.h"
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

}  // namespace
