#pragma once
// The server's side of the websocket tests (websocket_test.cpp,
// websocket_handshake_test.cpp): a socket pair's far end, frames built by
// hand and the request head read back.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "client/http.h"
#include "tests/fakes/websocket_server.h"

// The websocket test files take all of this namespace in.
namespace websocket_test {

// The server's end of a socket pair: raw frames written and read by hand.
struct Peer {
  int fd = -1;
  ~Peer() {
    if (fd >= 0) ::close(fd);
  }
  void Send(std::string_view bytes) const {
    while (!bytes.empty()) {
      ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      ASSERT_GT(n, 0);
      bytes.remove_prefix(static_cast<size_t>(n));
    }
  }
  // Reads exactly n bytes; fewer only at the end of the stream.
  std::string Recv(size_t n) const { return fakes::RecvExactly(fd, n); }
};

// A server frame (unmasked unless `masked`), as the fake websocket server
// writes them.
inline std::string Frame(int opcode, std::string_view payload, bool fin = true, bool masked = false) {
  return fakes::EncodeWsFrame(opcode, payload, fin, masked);
}

struct Head {
  std::string requestLine;
  client::HttpHeaders headers;
};

inline Head ReadHead(const Peer& p) {
  std::string data;
  while (data.find("\r\n\r\n") == std::string::npos) {
    std::string c = p.Recv(1);
    if (c.empty()) break;
    data += c;
  }
  Head h;
  size_t e = data.find("\r\n");
  h.requestLine = data.substr(0, e);
  std::string_view rest = std::string_view(data).substr(e + 2);
  while (!rest.empty()) {
    size_t le = rest.find("\r\n");
    std::string_view line = rest.substr(0, le);
    rest.remove_prefix(le + 2);
    if (line.empty()) break;
    size_t colon = line.find(':');
    h.headers.Add(std::string(line.substr(0, colon)), std::string(line.substr(colon + 2)));
  }
  return h;
}

}  // namespace websocket_test
