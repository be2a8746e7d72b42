#include "tests/fakes/http_server.h"

// Implementation details: httplib's own connection loop makes a socket
// stream for each request and reads the head a byte at a time through it;
// this loop keeps one stream for the whole connection (so that bytes read
// ahead are not lost between requests), and that stream keeps what it hands
// out from the start of a request to the blank line that ends its head.
// The hook that httplib calls between reading the head and routing the
// request (`setup_request` of process_request) then replaces the decoded
// values with those of the kept head. Every wait of the stream polls the
// read end of the server's stop pipe beside the socket: the byte that Stop
// writes there is never read, so it wakes every wait from then on.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "tests/support/wait.h"

namespace fakes {
namespace {

using std::chrono::milliseconds;

// Whether `fd` is ready for `events` within `limit`, and the server has not
// stopped (`stopped` readable); a hang-up counts, so that the read that
// follows sees the end.
bool Ready(int fd, short events, milliseconds limit, int stopped) {
  pollfd p[2] = {{fd, events, 0}, {stopped, POLLIN, 0}};
  for (;;) {
    const int n = ::poll(p, 2, static_cast<int>(limit.count()));
    if (n >= 0 || errno != EINTR) return n > 0 && p[1].revents == 0;
  }
}

milliseconds Limit(time_t seconds, time_t microseconds) {
  return milliseconds(seconds * 1000 + (microseconds + 999) / 1000);
}

void AddressOf(int fd, bool peer, std::string& ip, int& port) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  const int rc = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len)
                      : ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  if (rc != 0) return;
  char text[INET6_ADDRSTRLEN] = {};
  if (addr.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&addr);
    ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    port = ntohs(in->sin_port);
  } else if (addr.ss_family == AF_INET6) {
    const auto* in = reinterpret_cast<const sockaddr_in6*>(&addr);
    ::inet_ntop(AF_INET6, &in->sin6_addr, text, sizeof text);
    port = ntohs(in->sin6_port);
  }
  ip = text;
}

// One connection's socket, read through a buffer, with the server's read
// and write limits, until the server stops.
class KeepingStream final : public httplib::Stream {
 public:
  KeepingStream(int fd, milliseconds readLimit, milliseconds writeLimit, int stopped)
      : fd_(fd), readLimit_(readLimit), writeLimit_(writeLimit), stopped_(stopped) {}

  /// From now on the bytes handed out are kept, up to the end of a head.
  void KeepHead() {
    head_.clear();
    keeping_ = true;
  }
  std::string_view Head() const { return head_; }
  bool Buffered() const { return at_ < end_; }

  bool is_readable() const override { return Buffered() || Ready(fd_, POLLIN, readLimit_, stopped_); }
  bool is_writable() const override { return Ready(fd_, POLLOUT, writeLimit_, stopped_); }

  /// Whether the next request has begun within `limit` and the server has
  /// not stopped.
  bool AwaitRequest(milliseconds limit) const { return Buffered() || Ready(fd_, POLLIN, limit, stopped_); }

  ssize_t read(char* ptr, size_t size) override {
    if (!Buffered()) {
      if (!is_readable()) return -1;
      const ssize_t n = ::recv(fd_, buffer_, sizeof buffer_, 0);
      if (n <= 0) return n;
      at_ = 0;
      end_ = static_cast<size_t>(n);
    }
    const size_t n = std::min(size, end_ - at_);
    std::memcpy(ptr, buffer_ + at_, n);
    if (keeping_) {
      head_.append(buffer_ + at_, n);
      keeping_ = !head_.ends_with("\r\n\r\n") && !head_.ends_with("\n\n");
    }
    at_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
    return ::send(fd_, ptr, size, MSG_NOSIGNAL);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { AddressOf(fd_, true, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { AddressOf(fd_, false, ip, port); }
  socket_t socket() const override { return fd_; }

 private:
  int fd_;
  milliseconds readLimit_, writeLimit_;
  int stopped_;
  char buffer_[65536];
  size_t at_ = 0, end_ = 0;
  bool keeping_ = false;
  std::string head_;
};

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The header lines of `head` (request line first, CR LF endings), each
// value trimmed of blanks as httplib trims it and otherwise as sent; the
// names that httplib added to `decoded` itself are kept.
httplib::Headers AsSent(std::string_view head, const httplib::Headers& decoded) {
  httplib::Headers sent;
  size_t at = head.find("\r\n");
  while (at != std::string_view::npos) {
    at += 2;
    const size_t end = head.find("\r\n", at);
    if (end == std::string_view::npos || end == at) break;
    const std::string_view line = head.substr(at, end - at);
    const size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      sent.emplace(std::string(line.substr(0, colon)), std::string(TrimBlanks(line.substr(colon + 1))));
    }
    at = end;
  }
  for (const auto& [name, value] : decoded) {
    if (sent.find(name) == sent.end()) sent.emplace(name, value);
  }
  return sent;
}

}  // namespace

HttpServer::HttpServer(HeaderValues values) : values_(values) {
  if (::pipe2(stopped_, O_CLOEXEC) != 0) std::abort();  // a test cannot go on without its server
  const auto limit = test_support::kEventLimit;
  set_keep_alive_timeout(limit.count());
  set_read_timeout(limit);
  set_write_timeout(limit);
}

HttpServer::~HttpServer() {
  ::close(stopped_[0]);
  ::close(stopped_[1]);
}

bool HttpServer::bind_to_port(const std::string& host, int port, int socket_flags) {
  if (!httplib::Server::bind_to_port(host, port, socket_flags)) return false;
  return ::listen(svr_sock_, SOMAXCONN) == 0;
}

int HttpServer::bind_to_any_port(const std::string& host, int socket_flags) {
  const int port = httplib::Server::bind_to_any_port(host, socket_flags);
  return port > 0 && ::listen(svr_sock_, SOMAXCONN) == 0 ? port : -1;
}

void HttpServer::Stop() {
  (void)!::write(stopped_[1], "", 1);
  httplib::Server::stop();
}

bool HttpServer::process_and_close_socket(socket_t sock) {
  KeepingStream stream(sock, Limit(read_timeout_sec_, read_timeout_usec_),
                       Limit(write_timeout_sec_, write_timeout_usec_), stopped_[0]);
  const milliseconds keepAlive = std::chrono::seconds(keep_alive_timeout_sec_);
  const auto route = [&](httplib::Request& req) {
    if (values_ == HeaderValues::AsSent) req.headers = AsSent(stream.Head(), req.headers);
  };
  bool ok = false;
  for (size_t left = keep_alive_max_count_; left > 0 && stream.AwaitRequest(keepAlive); --left) {
    bool closed = false;
    if (values_ == HeaderValues::AsSent) stream.KeepHead();
    ok = process_request(stream, left == 1, closed, route);
    if (!ok || closed) break;
  }
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
  return ok;
}

}  // namespace fakes
