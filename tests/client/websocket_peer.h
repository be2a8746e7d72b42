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
  std::string Recv(size_t n) const {
    std::string out(n, '\0');
    size_t got = 0;
    while (got < n) {
      ssize_t r = ::recv(fd, out.data() + got, n - got, 0);
      if (r <= 0) break;
      got += static_cast<size_t>(r);
    }
    out.resize(got);
    return out;
  }
};

inline std::string Frame(int opcode, std::string_view payload, bool fin = true, bool masked = false) {
  std::string f;
  f.push_back(static_cast<char>((fin ? 0x80 : 0) | opcode));
  unsigned char m = masked ? 0x80 : 0;
  if (payload.size() <= 125) {
    f.push_back(static_cast<char>(m | payload.size()));
  } else if (payload.size() <= 65535) {
    f.push_back(static_cast<char>(m | 126));
    f.push_back(static_cast<char>(payload.size() >> 8));
    f.push_back(static_cast<char>(payload.size() & 0xff));
  } else {
    f.push_back(static_cast<char>(m | 127));
    for (int i = 7; i >= 0; --i) f.push_back(static_cast<char>((uint64_t{payload.size()} >> (8 * i)) & 0xff));
  }
  const char key[4] = {0x11, 0x22, 0x33, 0x44};
  if (masked) f.append(key, 4);
  for (size_t i = 0; i < payload.size(); ++i) f.push_back(masked ? static_cast<char>(payload[i] ^ key[i % 4]) : payload[i]);
  return f;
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
