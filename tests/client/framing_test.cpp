// Every answer is read whole however its body is framed: chunked in small
// chunks, delimited by the connection's close, or with a length but split
// across reads. Through the real libcurl path against a server that writes
// the bytes exactly as scripted, each piece in a write of its own.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "client/client.h"
#include "client/error.h"
#include "client/http.h"
#include "tests/fakes/sockets.h"

namespace framing_test {

using namespace std::chrono_literals;

// Answers every connection with `head` and then `pieces`, each sent on its
// own (no delay on the socket, a short pause between, so that the client's
// reads see them apart where it can), then closes the connection.
class PieceServer {
 public:
  PieceServer(std::string head, std::vector<std::string> pieces)
      : head_(std::move(head)), pieces_(std::move(pieces)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ADD_FAILURE() << "cannot listen on loopback";
      return;
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~PieceServer() {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    if (thread_.joinable()) thread_.join();
  }
  std::string URL() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  void serve() {
    for (;;) {
      const int fd = fakes::AcceptConnection(listener_);
      if (fd < 0) return;
      const int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      std::string request;
      char buf[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        request.append(buf, static_cast<size_t>(n));
      }
      sendAll(fd, head_);
      for (const std::string& piece : pieces_) {
        std::this_thread::sleep_for(1ms);  // pacing only: the answer is the same however reads fall
        sendAll(fd, piece);
      }
      ::close(fd);
    }
  }
  static void sendAll(int fd, std::string_view s) {
    while (!s.empty()) {
      const ssize_t n = ::send(fd, s.data(), s.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      s.remove_prefix(static_cast<size_t>(n));
    }
  }

  std::string head_;
  std::vector<std::string> pieces_;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// The framings of `body`: a name, the status line and headers, the pieces.
struct Framing {
  std::string name;
  std::string head;
  std::vector<std::string> pieces;
};

std::vector<Framing> FramingsOf(int status, const std::string& body) {
  const std::string statusLine = "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Not Found") +
                                 "\r\nContent-Type: application/json\r\n";
  std::vector<Framing> out;
  for (size_t size = 1; size <= 20; ++size) {
    Framing chunked{"chunks of " + std::to_string(size), statusLine + "Transfer-Encoding: chunked\r\n\r\n", {}};
    Framing closing{"until close, pieces of " + std::to_string(size), statusLine + "Connection: close\r\n\r\n", {}};
    for (size_t at = 0; at < body.size(); at += size) {
      const std::string part = body.substr(at, size);
      chunked.pieces.push_back(fmt::format("{:x}\r\n{}\r\n", part.size(), part));
      closing.pieces.push_back(part);
    }
    chunked.pieces.push_back("0\r\n\r\n");
    out.push_back(std::move(chunked));
    out.push_back(std::move(closing));
  }
  for (size_t at = 1; at < body.size(); ++at) {
    out.push_back({"length, split at " + std::to_string(at),
                   statusLine + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n",
                   {body.substr(0, at), body.substr(at)}});
  }
  return out;
}

// Runs `f` on a thread of its own: a fresh thread has no body storage handed
// back yet, as at the first request of a command.
template <typename F>
void OnFreshThread(F f) {
  std::thread(f).join();
}

TEST(BodyFramingTest, EveryFramingReadsTheWholeBody) {
  const std::string bodies[] = {R"({"ok":true,"n":1})", "13 bytes long", std::string(40, 'b')};
  for (const std::string& body : bodies) {
    for (const Framing& f : FramingsOf(200, body)) {
      SCOPED_TRACE(f.name + " of " + body);
      PieceServer server(f.head, f.pieces);
      OnFreshThread([&] {
        client::HttpTransport t;
        client::HttpRequest r;
        r.method = "GET";
        r.url = server.URL() + "/x";
        auto res = t.Exchange(core::Context::Background(), r, {});
        ASSERT_TRUE(res.has_value()) << res.error().message();
        EXPECT_EQ(res->status, 200);
        EXPECT_EQ(res->body, body);
        EXPECT_FALSE(res->truncated);
      });
    }
  }
}

TEST(BodyFramingTest, RecordsAndErrorsDecodeWhateverTheFraming) {
  const std::string record = R"({"name":"chat","status":{"phase":"Live"}})";
  const std::string error = R"({"error":"placement nope not found","code":"NotFound"})";
  for (const Framing& f : FramingsOf(200, record)) {
    SCOPED_TRACE(f.name);
    PieceServer server(f.head, f.pieces);
    OnFreshThread([&] {
      auto c = client::New(server.URL(), "T");
      ASSERT_TRUE(c.has_value());
      auto p = c->GetPlacement(core::Context::Background(), "chat");
      ASSERT_TRUE(p.has_value()) << p.error().message();
      EXPECT_EQ(p->Name, "chat");
    });
  }
  for (const Framing& f : FramingsOf(404, error)) {
    SCOPED_TRACE(f.name);
    PieceServer server(f.head, f.pieces);
    OnFreshThread([&] {
      auto c = client::New(server.URL(), "T");
      ASSERT_TRUE(c.has_value());
      auto p = c->GetPlacement(core::Context::Background(), "nope");
      ASSERT_FALSE(p.has_value());
      EXPECT_EQ(p.error().message(), "placement nope not found (HTTP 404)");
      EXPECT_EQ(client::StatusCode(p.error()), 404);
    });
  }
}

}  // namespace framing_test
