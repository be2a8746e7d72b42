// `pod port-forward`: port pairs, the serving of one listener, and the whole
// command from its first line to the interrupt, against the fake websocket
// server on loopback.

#include "internal/cli/pod/port_forward.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include "client/client.h"
#include "core/os_error.h"
#include "internal/process/signals.h"
#include "tests/cli/harness.h"
#include "tests/fakes/websocket_server.h"
#include "tests/support/signals.h"

namespace {

using namespace std::chrono_literals;
using cli_test::Harness;

// Tests port forwarding at three levels: parsing LOCAL:REMOTE pairs, serveForward on one listener
// with a real client against a fake websocket server, and the whole port-forward command run until
// a signal. Small TCP helpers dial, send and read on 127.0.0.1. A wrapping listener injects accept
// errors, and a locked stream buffer lets the test wait for lines the command writes to its error
// stream from another thread. serveForward runs on its own thread until the test closes the
// listener, and it reports failures through a callback whose lines the test collects under a
// mutex.
TEST(PortPairTest, Forms) {
  struct Case {
    std::string text;
    int local, remote;
    std::string err;
  };
  // A bare number forwards to the same port locally, and an empty or 0 local side means any free
  // port. The remote side must be 1-65535 and the local side 0-65535; three parts fail as a bad
  // remote port.
  const Case cases[] = {
      {"6006", 6006, 6006, ""},
      {":8080", 0, 8080, ""},
      {"8888:8888", 8888, 8888, ""},
      {"9000:80", 9000, 80, ""},
      {"0:80", 0, 80, ""},
      {"0", 0, 0, "\"0\": remote port must be 1-65535"},
      {"70000", 0, 0, "\"70000\": remote port must be 1-65535"},
      {"80:", 0, 0, "\"80:\": remote port must be 1-65535"},
      {"80:x", 0, 0, "\"80:x\": remote port must be 1-65535"},
      {"1:2:3", 0, 0, "\"1:2:3\": remote port must be 1-65535"},
      {"x:80", 0, 0, "\"x:80\": local port must be 0-65535"},
      {"-1:80", 0, 0, "\"-1:80\": local port must be 0-65535"},
      {"65536:80", 0, 0, "\"65536:80\": local port must be 0-65535"},
  };
  for (const Case& c : cases) {
    auto pair = cli::parsePortPair(c.text);
    if (c.err.empty()) {
      ASSERT_TRUE(pair) << c.text << ": " << pair.error().message();
      EXPECT_EQ(pair->local, c.local) << c.text;
      EXPECT_EQ(pair->remote, c.remote) << c.text;
    } else {
      ASSERT_FALSE(pair) << c.text;
      EXPECT_EQ(pair.error().message(), c.err);
    }
  }
}

// A connection to 127.0.0.1:`port`; -1 when refused.
int Dial(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  // Only a successful connect hands out the descriptor; on refusal it is closed here.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
  ::close(fd);
  return -1;
}

// Like Dial, but a refused connection fails the current test and prints errno's text.
int Connect(int port) {
  int fd = Dial(port);
  EXPECT_GE(fd, 0) << std::strerror(errno);
  return fd;
}

// Everything until the peer's end of stream.
std::string ReadToEnd(int fd) {
  std::string got;
  char buf[4096];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // Zero is the peer's orderly shutdown and a negative value is an error; either ends the read.
    if (n <= 0) return got;
    got.append(buf, static_cast<size_t>(n));
  }
}

// Sends `text`, ends its side and reads the answer to its end.
std::string Exchange(int port, std::string_view text) {
  int fd = Connect(port);
  EXPECT_EQ(::send(fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
  ::shutdown(fd, SHUT_WR);
  // Half-closing the write side first lets the forward see end of input and send the tunnel's EOF,
  // after which the far end closes and ReadToEnd returns.
  std::string got = ReadToEnd(fd);
  ::close(fd);
  return got;
}

// A tunnel's far end: echoes the first message, then ends cleanly after the
// client's end of input.
void EchoUntilEndOfInput(fakes::WsSession& s) {
  // A first data frame that is not binary ends the script without an echo.
  auto f = s.ReceiveData();
  if (!f || f->opcode != 2) return;
  s.Send(2, "echo:" + f->payload);
  auto eof = s.ReceiveData();
  // Only the text EOF frame earns the clean close 1000; anything else leaves the server waiting
  // for the client's close.
  if (eof && eof->opcode == 1 && eof->payload == R"({"eof":true})") s.SendClose(1000);
  s.ReceiveUntilClose();
}

// Fails the first accepts with the given errors, then accepts for real.
class flakyListener final : public cli::forwardListener {
 public:
  flakyListener(std::unique_ptr<cli::forwardListener> real, std::vector<int> errors)
      : real_(std::move(real)), errors_(std::move(errors)) {}
  // Each call uses up one queued errno, in order, reported as a system error on accept; once the
  // queue is empty, the real listener accepts.
  core::Result<int> Accept() override {
    if (next_ < errors_.size()) return core::Fail(core::SystemError("accept tcp", "127.0.0.1", errors_[next_++]));
    return real_->Accept();
  }
  void Close() override { real_->Close(); }
  int Port() const override { return real_->Port(); }

 private:
  std::unique_ptr<cli::forwardListener> real_;
  std::vector<int> errors_;
  size_t next_ = 0;
};

// EINTR, ECONNABORTED, EMFILE, ENFILE and ENOBUFS are each retried without a report. The harness
// records five pauses that double from 5ms: 5, 10, 20, 40 and 80.
TEST(ServeForwardTest, TransientAcceptFailuresAreRetriedWithGrowingPauses) {
  fakes::WebsocketServer ws;
  ws.OnSession(EchoUntilEndOfInput);
  auto c = client::New(ws.URL(), "tok");
  ASSERT_TRUE(c);
  auto real = cli::listenLoopback(0);
  ASSERT_TRUE(real) << real.error().message();
  flakyListener listener(std::move(*real), {EINTR, ECONNABORTED, EMFILE, ENFILE, ENOBUFS});
  Harness h;
  const cli::Runtime rt = h.Runtime();
  std::mutex mu;
  std::vector<std::string> reports;
  std::thread serving([&] {
    cli::serveForward(core::Context::Background(), rt, *c, listener, "p", 80,
                      [&](std::string_view line) {
                        std::lock_guard lock(mu);
                        reports.emplace_back(line);
                      });
  });
  // Two exchanges open two tunnels, matching the two handshakes checked below.
  EXPECT_EQ(Exchange(listener.Port(), "hi"), "echo:hi");
  EXPECT_EQ(Exchange(listener.Port(), "again"), "echo:again");
  // Closing the listener is what ends serveForward; join waits for that.
  listener.Close();
  serving.join();
  EXPECT_TRUE(reports.empty());
  EXPECT_EQ(h.sleeps, (std::vector<core::Clock::duration>{5ms, 10ms, 20ms, 40ms, 80ms}));
  ws.WaitSessions();
  EXPECT_EQ(ws.Handshakes().size(), 2u);
  EXPECT_EQ(ws.Handshakes()[0].target, "/v1/pods/p/tunnel?port=80");
}

// Every tunnel is refused with 409. The local connection is just closed, so each exchange reads
// nothing, and each refusal gives one report line.
TEST(ServeForwardTest, RefusedTunnelDropsOnlyThatConnection) {
  fakes::WebsocketServer ws;
  ws.Refuse({.status = 409, .body = R"({"error":"pod is not running"})",
             .headers = {{"Content-Type", "application/json"}}});
  auto c = client::New(ws.URL(), "tok");
  ASSERT_TRUE(c);
  auto listener = cli::listenLoopback(0);
  ASSERT_TRUE(listener);
  Harness h;
  const cli::Runtime rt = h.Runtime();
  std::mutex mu;
  std::vector<std::string> reports;
  std::thread serving([&] {
    cli::serveForward(core::Context::Background(), rt, *c, **listener, "p", 5432,
                      [&](std::string_view line) {
                        std::lock_guard lock(mu);
                        reports.emplace_back(line);
                      });
  });
  EXPECT_EQ(Exchange((*listener)->Port(), "one"), "");
  EXPECT_EQ(Exchange((*listener)->Port(), "two"), "") << "the listener keeps serving";
  (*listener)->Close();
  serving.join();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0], "tunnel to p:5432: pod is not running (HTTP 409)\n");
}

// An error stream that the test can read while the command writes to it.
class sharedStream : public std::streambuf {
 public:
  /// Waits (at most a minute, so that a fault fails instead of hanging)
  /// until the text holds `part`; returns the text.
  std::string WaitFor(std::string_view part) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, 60s, [&] { return text_.find(part) != std::string::npos; });
    return text_;
  }

 protected:
  // Single characters from the ostream arrive here; eof is not a character and is ignored.
  int overflow(int c) override {
    if (c == traits_type::eof()) return 0;
    char ch = static_cast<char>(c);
    xsputn(&ch, 1);
    return c;
  }
  // Each write is appended under the lock and wakes the waiters, so WaitFor sees text the command
  // writes from its own thread.
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::lock_guard lock(mu_);
    text_.append(s, static_cast<size_t>(n));
    cv_.notify_all();
    return n;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::string text_;
};

// Two forwards on free local ports: the first echoes and the second holds a connection open.
// SIGINT must close that connection and both listeners, send the tunnel's EOF and exit 0, with
// nothing printed beyond the two forwarding lines.
TEST(PortForwardTest, ServesUntilInterruptedThenExitsCleanly) {
  const test_support::DefaultSignals defaults({SIGINT});
  fakes::WebsocketServer ws;
  std::mutex mu;
  std::condition_variable cv;
  int sessions = 0;
  bool secondUp = false;
  ws.OnSession([&](fakes::WsSession& s) {
    {
      std::lock_guard lock(mu);
      // The first session echoes; later ones hold their connection open. The counter is shared
      // across server threads, so it is read and changed under the lock.
      if (sessions++ == 0) return EchoUntilEndOfInput(s);
    }
    auto f = s.ReceiveData();  // the second connection stays open until the interrupt
    {
      std::lock_guard lock(mu);
      secondUp = f.has_value();
    }
    cv.notify_all();
    s.ReceiveUntilClose();
  });
  Harness h;
  sharedStream errBuf;
  std::ostream err(&errBuf);
  h.adjust = [&](cli::Runtime& rt) { rt.err = &err; };
  cli_test::RunResult r;
  std::thread run([&] { r = h.RunPlain({"pod", "port-forward", "--server", ws.URL(), "chat-0", ":8080", ":9090"}); });

  // The command prints one "forwarding" line per pair once it listens; waiting for the second
  // line's tail yields both chosen ports.
  const std::string lines = errBuf.WaitFor(":9090\n");
  int first = 0, second = 0;
  ASSERT_EQ(std::sscanf(lines.c_str(), "forwarding 127.0.0.1:%d -> chat-0:8080\nforwarding 127.0.0.1:%d -> chat-0:9090\n",
                        &first, &second),
            2)
      << lines;
  EXPECT_EQ(Exchange(first, "ping"), "echo:ping");
  int open = Connect(second);
  // One byte starts the second tunnel, and waiting for secondUp puts the interrupt in the middle
  // of its session.
  ASSERT_EQ(::send(open, "x", 1, 0), 1);
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, 60s, [&] { return secondUp; }));
  }
  kill(getpid(), SIGINT);
  run.join();
  EXPECT_EQ(r.code, 0);
  // Reading to the end returns nothing, which shows the forward closed the connection on the
  // interrupt.
  EXPECT_EQ(ReadToEnd(open), "") << "the open connection was closed";
  ::close(open);
  // WaitFor("") returns at once with all the text so far, so equality means nothing more was
  // written.
  EXPECT_EQ(errBuf.WaitFor(""), lines) << "nothing more on standard error";
  for (int port : {first, second}) EXPECT_EQ(Dial(port), -1) << "listener closed";
  ws.WaitSessions();
  auto got = ws.Received();
  // Some frame carries the EOF text: the interrupted tunnel ended its input before closing.
  EXPECT_NE(std::find_if(got.begin(), got.end(), [](const fakes::WsFrame& f) { return f.payload == R"({"eof":true})"; }),
            got.end());
  struct sigaction now {};
  sigaction(SIGINT, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL) << "the interrupt is released";
}

// A termination ends the forwards as an interrupt does, with success; a
// hang-up or a quit closes them just the same and then ends the program by
// that signal.
TEST(PortForwardTest, EachEndingSignalClosesTheForwards) {
  const test_support::DefaultSignals defaults(process::kEndingSignals);
  const struct {
    int signal;
    int code;
  } rows[] = {{SIGTERM, 0}, {SIGHUP, 128 + SIGHUP}, {SIGQUIT, 128 + SIGQUIT}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.signal);
    fakes::WebsocketServer ws;
    Harness h;
    sharedStream errBuf;
    std::ostream err(&errBuf);
    h.adjust = [&](cli::Runtime& rt) { rt.err = &err; };
    cli_test::RunResult r;
    std::thread run([&] { r = h.RunPlain({"pod", "port-forward", "--server", ws.URL(), "chat-0", ":8080"}); });
    // The first newline ends the single forwarding line, and the port is read from it before the
    // signal.
    const std::string lines = errBuf.WaitFor("\n");
    int port = 0;
    const bool listening = std::sscanf(lines.c_str(), "forwarding 127.0.0.1:%d -> chat-0:8080\n", &port) == 1;
    kill(getpid(), row.signal);
    run.join();
    // The assertion comes only after join; asserting earlier would return with the thread still
    // joinable, and its destructor would call std::terminate.
    ASSERT_TRUE(listening) << lines;
    EXPECT_EQ(r.code, row.code) << r.err;
    EXPECT_EQ(errBuf.WaitFor(""), lines) << "nothing more on standard error";
    EXPECT_EQ(Dial(port), -1) << "listener closed";
    struct sigaction now {};
    sigaction(row.signal, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL) << "the signal is released";
  }
}

}  // namespace
