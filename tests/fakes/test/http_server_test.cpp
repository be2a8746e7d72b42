// The HTTP server of the fakes (tests/fakes/http_server.h), through the
// control plane and the S3 fake: its limits are those of a loaded machine,
// and still its stop waits neither for a connection kept alive after its
// answer nor for one whose request has only begun.

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "tests/fakes/control_plane.h"
#include "tests/fakes/s3.h"
#include "tests/fakes/test/loopback.h"
#include "tests/support/wait.h"

namespace {

using fakes_test::ConnectTo;
using fakes_test::SendAll;

// What `fd` receives until the server closes it; nullopt should the
// failsafe pass first.
std::optional<std::string> ReceiveToTheEnd(int fd) {
  std::string got;
  const bool ended = test_support::WaitUntil([&] {
    char buf[4096];
    const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) got.append(buf, static_cast<size_t>(n));
    return n == 0 || (n < 0 && errno != EAGAIN);
  });
  return ended ? std::optional(got) : std::nullopt;
}

// `server` with a connection kept alive after its answer (the control
// plane's route, S3's refusal of an unsigned request) and one whose request
// has only begun: its end waits for neither, and closes both.
template <class Server>
void AStopEndsItsConnectionsAtOnce(std::unique_ptr<Server> server) {
  const int idle = ConnectTo(server->Port());
  ASSERT_GE(idle, 0);
  ASSERT_TRUE(SendAll(idle, "GET /v1/x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  std::string answer;
  ASSERT_TRUE(test_support::WaitUntil([&] {
    char buf[4096];
    const ssize_t n = ::recv(idle, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) answer.append(buf, static_cast<size_t>(n));
    return answer.find("\r\n\r\n") != std::string::npos;
  })) << answer;
  const int half = ConnectTo(server->Port());
  ASSERT_GE(half, 0);
  ASSERT_TRUE(SendAll(half, "GET /v1/x HTTP/1.1\r\nHost: 127.0.0.1\r\n"));

  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    server.reset();
    stopped = true;
  });
  // Far less than the limits, which a stop that waited for its
  // connections would take.
  EXPECT_TRUE(test_support::WaitUntil([&] { return stopped.load(); }, test_support::kEventLimit / 2))
      << "the stop waited for its connections";
  stopper.join();
  EXPECT_EQ(ReceiveToTheEnd(idle), "") << "the kept-alive connection is closed, with nothing more";
  const std::optional<std::string> halfAnswer = ReceiveToTheEnd(half);
  ASSERT_TRUE(halfAnswer) << "the half-read request's connection is closed";
  EXPECT_EQ(halfAnswer->find(" 200 "), std::string::npos) << *halfAnswer;
  ::close(idle);
  ::close(half);
}

TEST(FakeHttpServerTest, AStopEndsAnIdleConnectionAndAHalfReadRequestAtOnce) {
  {
    SCOPED_TRACE("control plane");
    auto cp = std::make_unique<fakes::ControlPlane>();
    cp->On("GET", "/v1/x").Reply(200, "{}");
    AStopEndsItsConnectionsAtOnce(std::move(cp));
  }
  {
    SCOPED_TRACE("S3");
    AStopEndsItsConnectionsAtOnce(std::make_unique<fakes::S3>());
  }
}

}  // namespace
