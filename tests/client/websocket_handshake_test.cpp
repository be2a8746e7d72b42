// The opening handshake: the upgrade request, the answer's head and its
// check, over a socket pair and through the functions that only compute.

#include "client/websocket_handshake.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "core/ascii.h"
#include "core/url.h"
#include "tests/client/websocket_peer.h"

namespace {

using namespace websocket_test;

// Tests the client's websocket opening handshake in two ways. End to end, WsDial runs over a
// socketpair or a scripted RawConn. Piece by piece, WsUpgradeRequest, ParseWsAnswerHead,
// CheckWsAnswer, WsAcceptKey and DecodeChunked are checked as plain functions. In the end-to-end
// tests a RawDialer lambda hands WsDial the client end of the connection, and a peer on the other
// end reads the request head with ReadHead. The peer answers with a head and, when it accepts, a
// frame built by Frame. Each peer thread is joined before its results are asserted, and the table
// tests compare either the result or the error message text.
core::Context Bg() { return core::Context::Background(); }

// The key of the protocol's example and its accept value.
constexpr std::string_view kKey = "dGhlIHNhbXBsZSBub25jZQ==";
constexpr std::string_view kAccept = "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=";

// The peer computes the accept value from the key it actually received, so the test passes only if
// the client checks the answer against the key it sent itself. The frame written with the head in
// one send must then come back as the first message.
TEST(WebsocketDialTest, HandshakeSendsUpgradeAndKeepsBytesAfterTheAnswer) {
  int fds[2];
  // fds[0] becomes the client's connection through SocketRawConn and fds[1] is the peer's end.
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  Peer server{fds[1]};
  std::string dialed;
  // The dialer records the URL it is handed so the scheme mapping can be checked. It returns the
  // client end whatever that URL is.
  client::RawDialer dial = [&](const core::Context&, std::string_view url) -> core::Result<std::unique_ptr<client::RawConn>> {
    dialed = std::string(url);
    return client::SocketRawConn(fds[0]);
  };
  Head seen;
  // ReadHead returns once the request's blank line is in, so the answer is written only after the
  // whole upgrade request arrived; seen is read by the main thread only after join.
  std::thread srv([&] {
    seen = ReadHead(server);
    std::string accept = client::WsAcceptKey(seen.headers.Get("Sec-WebSocket-Key"));
    server.Send("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                "Sec-WebSocket-Accept: " + accept + "\r\n\r\n" + Frame(1, "first"));
  });
  client::HttpHeaders extra;
  extra.Add("Authorization", "Bearer tok");
  // A caller's Sec-WebSocket-Key must not reach the wire: the checks below expect a 24-character
  // key (the base64 length of 16 bytes) that is not "not mine".
  extra.Add("Sec-WebSocket-Key", "not mine");
  std::optional<client::HttpResponse> answer;
  // The dialer must get https for wss, while the request line keeps the %2F escape and the query
  // exactly as given.
  auto conn = client::WsDial(Bg(), dial, "wss://api.example:8443/v1/pods/a%2Fb/exec?cmd=ls", extra, &answer);
  srv.join();
  ASSERT_TRUE(conn) << conn.error().message();
  EXPECT_EQ(dialed, "https://api.example:8443/v1/pods/a%2Fb/exec?cmd=ls");
  EXPECT_EQ(seen.requestLine, "GET /v1/pods/a%2Fb/exec?cmd=ls HTTP/1.1");
  EXPECT_EQ(seen.headers.Get("Host"), "api.example:8443");
  EXPECT_EQ(seen.headers.Get("Authorization"), "Bearer tok");
  EXPECT_EQ(seen.headers.Get("Upgrade"), "websocket");
  EXPECT_EQ(seen.headers.Get("Connection"), "Upgrade");
  EXPECT_EQ(seen.headers.Get("Sec-WebSocket-Version"), "13");
  EXPECT_EQ(seen.headers.Get("Sec-WebSocket-Key").size(), 24u);
  EXPECT_NE(seen.headers.Get("Sec-WebSocket-Key"), "not mine");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 101);
  // The frame came in the same write as the 101 head, so reading it shows WsDial kept the bytes
  // read past the blank line.
  auto m = (*conn)->Read(Bg());
  ASSERT_TRUE(m);
  EXPECT_EQ(m->payload, "first");
}

// Only the scheme changes: a "ws://" or "wss://" in the path or query is
// sent as it is.
TEST(WebsocketDialTest, OnlyTheSchemeBecomesHTTP) {
  const std::pair<std::string, std::string> cases[] = {
      {"ws://h:1/p?next=wss://x/", "http://h:1/p?next=wss://x/"},
      {"wss://h:1/ws://y?a=ws://z", "https://h:1/ws://y?a=ws://z"},
      {"WSS://h:1/p", "https://h:1/p"},
      {"Ws://h:1/p", "http://h:1/p"},
  };
  for (const auto& [url, want] : cases) {
    std::string dialed;
    client::RawDialer dial = [&](const core::Context&, std::string_view u) -> core::Result<std::unique_ptr<client::RawConn>> {
      dialed = std::string(u);
      // Failing the dial makes WsDial return right after calling the dialer, so only the URL the
      // dialer received matters here.
      return core::Fail("not dialed");
    };
    auto conn = client::WsDial(Bg(), dial, url, {});
    ASSERT_FALSE(conn);
    EXPECT_EQ(dialed, want) << url;
  }
}

TEST(WebsocketDialTest, AcceptKeyOfTheProtocolExample) {
  EXPECT_EQ(client::WsAcceptKey("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(WebsocketDialTest, RefusedHandshakes) {
  struct Case {
    std::string name;
    std::string answer;  // "ACCEPT" is replaced by the right accept value
    std::string error;
    int status;
    std::string body;
  };
  // The answer out-parameter must be filled even though the dial fails, so status and body of each
  // refusal can be checked.
  std::vector<Case> cases = {
      {"200", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", "websocket handshake: HTTP 200", 200, "ok"},
      {"404 with body", "HTTP/1.1 404 Not Found\r\nContent-Length: 21\r\n\r\n{\"error\":\"not found\"}",
       "websocket handshake: HTTP 404", 404, "{\"error\":\"not found\"}"},
      {"body until close", "HTTP/1.1 500 Oops\r\n\r\nbroken", "websocket handshake: HTTP 500", 500, "broken"},
      {"accept missing", "HTTP/1.1 101 Switching Protocols\r\n\r\n", "websocket handshake: bad Sec-WebSocket-Accept",
       101, ""},
      {"accept differs in case", "HTTP/1.1 101 Switching Protocols\r\nSec-WebSocket-Accept: LOWER\r\n\r\n",
       "websocket handshake: bad Sec-WebSocket-Accept", 101, ""},
  };
  for (const Case& c : cases) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    Peer server{fds[1]};
    client::RawDialer dial = [&](const core::Context&, std::string_view) -> core::Result<std::unique_ptr<client::RawConn>> {
      return client::SocketRawConn(fds[0]);
    };
    std::thread srv([&] {
      Head h = ReadHead(server);
      std::string accept = client::WsAcceptKey(h.headers.Get("Sec-WebSocket-Key"));
      std::string a = c.answer;
      // A lower-cased accept value differs from the computed one only in letter case; since the
      // case is refused, the comparison is case-sensitive.
      if (auto at = a.find("LOWER"); at != std::string::npos) {
        a.replace(at, 5, core::ToLowerASCII(accept));
      }
      server.Send(a);
      ::shutdown(server.fd, SHUT_WR);
    });
    std::optional<client::HttpResponse> answer;
    auto conn = client::WsDial(Bg(), dial, "ws://h/x", {}, &answer);
    srv.join();
    ASSERT_FALSE(conn) << c.name;
    EXPECT_EQ(conn.error().message(), c.error) << c.name;
    ASSERT_TRUE(answer) << c.name;
    EXPECT_EQ(answer->status, c.status) << c.name;
    EXPECT_EQ(answer->body, c.body) << c.name;
  }
}

TEST(WebsocketDialTest, ChunkedBodies) {
  struct Case {
    const char* name;
    std::string raw;
    size_t cap;
    std::string body;
    bool complete;
    bool truncated;
  };
  // complete means decoding stopped for good, at the last chunk, at the cap or at input that is no
  // chunk; false means more bytes could still continue it. Example: cap 4 with chunks abc and def
  // gives abc plus d, truncated. A 17-digit hex size is 16^16, one past what 64 bits hold, so it
  // is refused.
  const Case cases[] = {
      {"whole", "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n", 100, "abcde", true, false},
      {"last chunk without its trailer", "3\r\nabc\r\n0\r\n", 100, "abc", true, false},
      {"upper-case size, extension, blanks", "A ; name=v\r\n0123456789\r\n0\r\n", 100, "0123456789", true, false},
      {"cut in the data", "5\r\nab", 100, "ab", false, false},
      {"cut before the CRLF", "2\r\nab", 100, "ab", false, false},
      {"cut in the size line", "3\r\nabc\r\n1", 100, "abc", false, false},
      {"nothing yet", "", 100, "", false, false},
      {"at the cap", "3\r\nabc\r\n3\r\ndef", 4, "abcd", true, true},
      {"exactly the cap, then the end", "4\r\nabcd\r\n0\r\n", 4, "abcd", true, false},
      {"size that is no number", "xyz\r\nabc\r\n", 100, "", true, false},
      {"empty size line", "\r\n", 100, "", true, false},
      {"size too long", "10000000000000000\r\n", 100, "", true, false},
      {"data without its CRLF", "3\r\nabcX\r\n", 100, "abc", true, false},
      {"endless size line", std::string(5000, 'a'), 100, "", true, false},
  };
  for (const Case& c : cases) {
    const client::ChunkedBody got = client::DecodeChunked(c.raw, c.cap);
    EXPECT_EQ(got.body, c.body) << c.name;
    EXPECT_EQ(got.complete, c.complete) << c.name;
    EXPECT_EQ(got.truncated, c.truncated) << c.name;
  }
}

TEST(WebsocketHandshakeTest, UpgradeRequests) {
  // The handshake's own four headers always end the head, after the Host line and the caller's
  // headers, in this order.
  const std::string fixed =
      "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Key: " +
      std::string(kKey) + "\r\n\r\n";
  struct Case {
    const char* name;
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string want;  // the request, or the error
  };
  // Caller headers that name the handshake's own fields are dropped whatever their case; a colon
  // or line break in a name, or a line break in a value, refuses the request so no value can
  // become a second header line.
  const Case cases[] = {
      {"path, query and the caller's headers", "http://h:8/p%2Fq?a=1", {{"Authorization", "Bearer t"}, {"X-Empty", ""}},
       "GET /p%2Fq?a=1 HTTP/1.1\r\nHost: h:8\r\nAuthorization: Bearer t\r\nX-Empty: \r\n" + fixed},
      {"no path", "https://h", {}, "GET / HTTP/1.1\r\nHost: h\r\n" + fixed},
      {"the handshake's own headers are its own", "http://h/",
       {{"host", "other"}, {"UPGRADE", "h2c"}, {"connection", "close"}, {"Sec-WebSocket-Version", "8"}},
       "GET / HTTP/1.1\r\nHost: h\r\n" + fixed},
      {"a colon in a name", "http://h/", {{"A:B", "v"}}, "websocket: invalid header field \"A:B\""},
      {"a line break in a name", "http://h/", {{"A\nB", "v"}}, "websocket: invalid header field \"A\\nB\""},
      {"a line break in a value", "http://h/", {{"A", "v\r\nHost: x"}}, "websocket: invalid header field \"A\""},
  };
  for (const Case& c : cases) {
    auto url = core::ParseURL(c.url);
    ASSERT_TRUE(url) << c.name;
    client::HttpHeaders headers;
    for (const auto& [name, value] : c.headers) headers.Add(name, value);
    auto request = client::WsUpgradeRequest(*url, headers, kKey);
    // One comparison covers both outcomes: the request text on success, the error message
    // otherwise.
    EXPECT_EQ(request ? *request : request.error().message(), c.want) << c.name;
  }
}

// Only the status and the first accept value count: the Upgrade and
// Connection headers may be missing or say anything.
TEST(WebsocketHandshakeTest, AnswerHeads) {
  const std::string accept = "Sec-WebSocket-Accept: " + std::string(kAccept);
  struct Case {
    const char* name;
    std::string head;  // without the blank line that ends it
    int status;        // 0: the head is refused
    std::string error;  // "" for an answer that takes up the upgrade
  };
  const std::string bad = "websocket handshake: bad Sec-WebSocket-Accept";
  const std::string malformed = "websocket handshake: malformed status line";
  // Only HTTP/1.0 and HTTP/1.1 with a three-digit status parse. A bare LF does not end a line, so
  // the accept field there stays part of the status line and the check finds no accept value.
  const Case cases[] = {
      {"good", "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n" + accept, 101, ""},
      {"wrong accept value", "HTTP/1.1 101 Switching Protocols\r\nSec-WebSocket-Accept: " + std::string(kKey), 101,
       bad},
      {"the first accept value counts",
       "HTTP/1.1 101 Switching Protocols\r\nSec-WebSocket-Accept: x\r\n" + accept, 101, bad},
      {"no Upgrade or Connection", "HTTP/1.1 101 Switching Protocols\r\n" + accept, 101, ""},
      {"wrong Upgrade and Connection", "HTTP/1.1 101 Switching Protocols\r\nUpgrade: h2c\r\nConnection: close\r\n" +
       accept, 101, ""},
      {"not 101", "HTTP/1.1 200 OK\r\n" + accept, 200, "websocket handshake: HTTP 200"},
      {"1xx other than 101", "HTTP/1.1 100 Continue\r\n" + accept, 100, "websocket handshake: HTTP 100"},
      {"HTTP/1.0 and no reason", "HTTP/1.0 101\r\n" + accept, 101, ""},
      {"HTTP/2", "HTTP/2 101 Switching Protocols\r\n" + accept, 0, malformed},
      {"status with a letter", "HTTP/1.1 1O1 Switching Protocols\r\n" + accept, 0, malformed},
      {"status too short", "HTTP/1.1 10", 0, malformed},
      {"no status line", accept, 0, malformed},
      {"no blank after the colon, names in any case, white space around the value",
       "HTTP/1.1 101 Switching Protocols\r\nsec-websocket-accept:\t " + std::string(kAccept) + " \t", 101, ""},
      {"a line without a colon is passed over",
       "HTTP/1.1 101 Switching Protocols\r\nno field here\r\n" + accept, 101, ""},
      {"a folded value is not joined",
       "HTTP/1.1 101 Switching Protocols\r\nSec-WebSocket-Accept:\r\n " + std::string(kAccept), 101, bad},
      {"lines ended by LF alone are one line", "HTTP/1.1 101 Switching Protocols\n" + accept, 101, bad},
  };
  for (const Case& c : cases) {
    auto answer = client::ParseWsAnswerHead(c.head);
    // Status 0 marks heads that ParseWsAnswerHead itself refuses; the others parse, and
    // CheckWsAnswer decides, naming a non-101 status in its message.
    if (c.status == 0) {
      ASSERT_FALSE(answer) << c.name;
      EXPECT_EQ(answer.error().message(), c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(answer) << c.name << ": " << answer.error().message();
    EXPECT_EQ(answer->status, c.status) << c.name;
    core::Status checked = client::CheckWsAnswer(*answer, kKey);
    EXPECT_EQ(checked ? "" : checked.error().message(), c.error) << c.name;
  }
}

// Answers the upgrade request with the right accept value and one frame,
// in pieces of at most `piece` bytes however much a read asks for.
class PiecedAnswer : public client::RawConn {
 public:
  explicit PiecedAnswer(size_t piece) : piece_(piece) {}
  core::Result<size_t> Read(char* buffer, size_t size) override {
    // Returns at most piece_ bytes per call whatever size asks for, and 0 once the whole answer
    // was handed out; with piece 1 each byte of the closing CR LF CR LF comes in its own read.
    const size_t n = std::min({size, piece_, answer_.size() - pos_});
    std::memcpy(buffer, answer_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  core::Status Write(std::string_view request) override {
    // The first write is the upgrade request; any later write is a frame, taken and ignored since
    // answer_ is set by then.
    if (!answer_.empty()) return core::Ok();  // a frame, after the handshake
    constexpr std::string_view kField = "Sec-WebSocket-Key: ";
    // Cuts the client's key out of the request so the answer carries the matching accept value.
    const size_t at = request.find(kField) + kField.size();
    const std::string key(request.substr(at, request.find("\r\n", at) - at));
    answer_ = "HTTP/1.1 101 Switching Protocols\r\nSec-WebSocket-Accept: " + client::WsAcceptKey(key) + "\r\n\r\n" +
              Frame(1, "after");
    return core::Ok();
  }
  core::Status Close() override { return core::Ok(); }

 private:
  size_t piece_;
  std::string answer_;
  // Counts the bytes of answer_ already handed to Read.
  size_t pos_ = 0;
};

// The head may end in any read, its blank line split across two; what
// came after it is the first frame, wherever the reads cut it.
TEST(WebsocketHandshakeTest, AnswerInPieces) {
  // Piece sizes 1, 2, 3 and 5 cut the head's ending and the frame at different places; 4096 lets
  // each read take as much as the client asks for.
  for (size_t piece : {1, 2, 3, 5, 4096}) {
    client::RawDialer dial = [piece](const core::Context&,
                                     std::string_view) -> core::Result<std::unique_ptr<client::RawConn>> {
      return std::unique_ptr<client::RawConn>(std::make_unique<PiecedAnswer>(piece));
    };
    auto conn = client::WsDial(Bg(), dial, "ws://h/x", {});
    ASSERT_TRUE(conn) << piece << ": " << conn.error().message();
    auto m = (*conn)->Read(Bg());
    ASSERT_TRUE(m) << piece;
    EXPECT_EQ(m->payload, "after") << piece;
  }
}

}  // namespace
