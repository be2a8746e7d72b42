/*
 * Checks the websocket connection's framing end to end: the test plays the server, writing and
 * reading frames by hand on the peer end of a socket pair or through scripted raw connections, and
 * checks what the connection writes, reads, answers and refuses. ReadFrame decodes one client
 * frame from the peer, and NewPair ties a fresh connection to a peer. PiecedConn controls how
 * incoming bytes are split across reads, and UnwritableConn makes every write fail. Where a frame
 * may not fit in the socket buffer, one side runs on its own thread so neither blocks the other.
 * The last test dials a loopback TCP server through libcurl for a real handshake and echo.
 */
#include "client/websocket.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "client/libcurl.h"
#include "client/websocket_handshake.h"
#include "tests/client/websocket_peer.h"

namespace {

using namespace websocket_test;

// A context with no cancel of its own, used wherever a test does not end a call by cancelling it.
core::Context Bg() { return core::Context::Background(); }

// The defaults match no real frame, so a stream that ends before a two-byte head leaves them in
// place and the later checks fail visibly.
struct ClientFrame {
  int opcode = -1;
  bool fin = false;
  bool masked = false;
  int lengthCode = -1;
  std::string payload;
};

// The opcode is the low nibble of the first byte and fin its top bit; the mask flag is the second
// byte's top bit and its low seven bits the length code. Codes 126 and 127 are followed by a 2- or
// 8-byte big-endian length. For example, a 65535-byte payload gives code 126 and the bytes 0xff
// 0xff, so len becomes 65535.
ClientFrame ReadFrame(const Peer& p) {
  ClientFrame f;
  std::string h = p.Recv(2);
  if (h.size() < 2) return f;
  f.opcode = h[0] & 0x0f;
  f.fin = (h[0] & 0x80) != 0;
  f.masked = (h[1] & 0x80) != 0;
  f.lengthCode = h[1] & 0x7f;
  uint64_t len = static_cast<uint64_t>(f.lengthCode);
  if (len >= 126) {
    std::string ext = p.Recv(len == 126 ? 2 : 8);
    len = 0;
    for (unsigned char c : ext) len = (len << 8) | c;
  }
  // An unmasked frame gets four zero key bytes, so the XOR below leaves its payload unchanged and
  // one loop serves both cases.
  std::string key = f.masked ? p.Recv(4) : std::string(4, '\0');
  f.payload = p.Recv(len);
  for (size_t i = 0; i < f.payload.size(); ++i) f.payload[i] = static_cast<char>(f.payload[i] ^ key[i % 4]);
  return f;
}

// The connection owns the client end of the pair and the peer owns the server end, which its
// destructor closes.
struct Pair {
  std::unique_ptr<client::WsConn> conn;
  Peer peer;
};

Pair NewPair() {
  int fds[2];
  // A stream socket keeps bytes in order but may split them across reads. EXPECT is used instead
  // of ASSERT because gtest's ASSERT cannot be used in a function that returns a value.
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  Pair p;
  p.conn = std::make_unique<client::WsConn>(client::SocketRawConn(fds[0]));
  p.peer.fd = fds[1];
  return p;
}

TEST(WebsocketFrameTest, WritesMaskedFinalFramesInEachLengthForm) {
  struct Case {
    size_t size;
    int lengthCode;
  };
  // Each size sits on a boundary of the length forms: 125 is the largest 7-bit code, 126 and 65535
  // are the smallest and largest with the 16-bit extension, and 65536 is the first that needs the
  // 64-bit one.
  for (Case c : {Case{0, 0}, Case{125, 125}, Case{126, 126}, Case{65535, 126}, Case{65536, 127}}) {
    Pair p = NewPair();
    std::string payload(c.size, '\0');
    for (size_t i = 0; i < c.size; ++i) payload[i] = static_cast<char>('a' + i % 26);
    // Write runs on its own thread because a 65536-byte frame may not fit in the socket buffer;
    // the main thread drains it with ReadFrame before the join.
    std::thread writer([&] { ASSERT_TRUE(p.conn->Write(Bg(), client::WsMessageType::kBinary, payload)); });
    ClientFrame f = ReadFrame(p.peer);
    writer.join();
    // Opcode 2 is binary, the kind written. Every client frame must arrive masked, while Frame
    // writes server frames unmasked by default.
    EXPECT_EQ(f.opcode, 2) << c.size;
    EXPECT_TRUE(f.fin) << c.size;
    EXPECT_TRUE(f.masked) << c.size;
    EXPECT_EQ(f.lengthCode, c.lengthCode) << c.size;
    EXPECT_EQ(f.payload, payload) << c.size;
  }
}

TEST(WebsocketFrameTest, PingIsAnEmptyPingFrame) {
  Pair p = NewPair();
  ASSERT_TRUE(p.conn->Ping(Bg()));
  ClientFrame f = ReadFrame(p.peer);
  // 9 is the ping opcode.
  EXPECT_EQ(f.opcode, 9);
  EXPECT_TRUE(f.payload.empty());
}

TEST(WebsocketFrameTest, ReadsWholeMessagesInEachLengthFormAndMaskedFrames) {
  Pair p = NewPair();
  std::string big(70000, 'x');
  // The frames cover the 7-bit, 16-bit (300) and 64-bit (70000) length forms, plus a masked server
  // frame the reader must also unmask. They are sent on a thread because 70000 bytes may not fit
  // in the socket before reading starts.
  std::thread writer([&] {
    p.peer.Send(Frame(1, "hello"));
    p.peer.Send(Frame(2, std::string(300, 'y')));
    p.peer.Send(Frame(2, big));
    p.peer.Send(Frame(1, "masked text", true, true));
  });
  auto m1 = p.conn->Read(Bg());
  auto m2 = p.conn->Read(Bg());
  auto m3 = p.conn->Read(Bg());
  auto m4 = p.conn->Read(Bg());
  writer.join();
  ASSERT_TRUE(m1 && m2 && m3 && m4);
  EXPECT_EQ(m1->type, client::WsMessageType::kText);
  EXPECT_EQ(m1->payload, "hello");
  EXPECT_EQ(m2->type, client::WsMessageType::kBinary);
  EXPECT_EQ(m2->payload, std::string(300, 'y'));
  EXPECT_EQ(m3->payload, big);
  EXPECT_EQ(m4->payload, "masked text");
}

// Bytes handed out in pieces of at most `piece`, whatever a read asks for;
// counts the reads.
class PiecedConn : public client::RawConn {
 public:
  PiecedConn(std::string bytes, size_t piece, int* reads) : bytes_(std::move(bytes)), piece_(piece), reads_(reads) {}
  // Each call counts itself and returns the smallest of the room asked for, the piece size and
  // what remains, so reads at the end of the stream return 0.
  core::Result<size_t> Read(char* buffer, size_t size) override {
    ++*reads_;
    size_t n = std::min({size, piece_, bytes_.size() - pos_});
    std::memcpy(buffer, bytes_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  core::Status Write(std::string_view) override { return core::Ok(); }
  core::Status Close() override { return core::Ok(); }

 private:
  std::string bytes_;
  size_t pos_ = 0;
  size_t piece_;
  int* reads_;
};

// Payloads larger than the read buffer go straight into the message, and
// what a read brings past them (the next frames) is read on from the buffer,
// however the bytes arrive.
TEST(WebsocketFrameTest, LargePayloadsAreReadIntoTheMessageAndTheRestIsKept) {
  // Payloads and piece sizes on each side of 4096 bytes test a payload that ends exactly at the
  // end of a read and one that ends a byte short.
  std::string big(40000, '\0'), exact(4096, 'e'), under(4095, 'u');
  // i * 7 wraps within a char, so the bytes vary and include zeros, which makes a payload copied
  // from the wrong offset visible.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  // The stream holds a masked large frame, a small text frame, a message split into a 5000-byte
  // first fragment and a 9000-byte continuation, then 4096, 4095 and 40000 bytes. The fragmented
  // message is expected joined as big.substr(0, 14000).
  const std::string stream = Frame(2, big, true, true) + Frame(1, "small") + Frame(2, big.substr(0, 5000), false) +
                             Frame(0, big.substr(5000, 9000)) + Frame(2, exact) + Frame(2, under) + Frame(2, big);
  const std::vector<std::string> want = {big, "small", big.substr(0, 14000), exact, under, big};
  for (size_t piece : {size_t{1}, size_t{7}, size_t{4095}, size_t{4096}, size_t{4097}, size_t{65536}, stream.size()}) {
    // Payloads handed back are reused, larger or smaller than the next.
    for (bool recycle : {false, true}) {
      int reads = 0;
      // The stream is doubled and read through twice, so bytes left over from the first pass carry
      // into the second. After both passes the reader must report ErrWsEOF.
      client::WsConn conn(std::make_unique<PiecedConn>(stream + stream, piece, &reads));
      for (int round = 0; round < 2; ++round) {
        for (const std::string& payload : want) {
          auto m = conn.Read(Bg());
          ASSERT_TRUE(m) << piece << ": " << m.error().message();
          EXPECT_EQ(m->payload, payload) << piece << (recycle ? " recycled" : "");
          // Recycle returns the payload's storage to the connection, so a 40000-byte buffer may
          // next hold "small", and the reverse.
          if (recycle) conn.Recycle(std::move(m->payload));
        }
      }
      EXPECT_TRUE(core::Is(conn.Read(Bg()).error(), client::ErrWsEOF)) << piece;
    }
  }
  // All of it at once: one read fills the buffer, each large payload takes
  // one more with the following frames' first bytes.
  std::string eight;
  for (int i = 0; i < 8; ++i) eight += Frame(2, big);
  int reads = 0;
  client::WsConn conn(std::make_unique<PiecedConn>(eight, eight.size(), &reads));
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(conn.Read(Bg()));
  // The count of 9 is the first read plus one per large payload, for 8 payloads.
  EXPECT_EQ(reads, 9);
}

// The wait function runs only when a read finds no bytes at hand, before
// it waits; never while frames are still buffered or in the socket.
TEST(WebsocketFrameTest, ReadWaitRunsOnlyBeforeAReadWaits) {
  Pair p = NewPair();
  const std::string big(10000, 'b');
  int waits = 0;
  // The hook sends two more frames on its first call only, so the read that waits finds them. A
  // hook that ran while "one", big or "three" were still at hand would raise waits too early.
  p.conn->OnReadWait([&] {
    if (++waits == 1) p.peer.Send(Frame(2, "late") + Frame(1, "x"));
  });
  // All three frames are sent before any read, so each Read starts with bytes already buffered or
  // in the socket.
  p.peer.Send(Frame(2, "one") + Frame(2, big) + Frame(1, "three"));
  for (std::string_view want : {std::string_view("one"), std::string_view(big), std::string_view("three")}) {
    auto m = p.conn->Read(Bg());
    ASSERT_TRUE(m) << m.error().message();
    EXPECT_EQ(m->payload, want);
  }
  EXPECT_EQ(waits, 0);
  auto late = p.conn->Read(Bg());
  ASSERT_TRUE(late) << late.error().message();
  EXPECT_EQ(late->payload, "late");
  EXPECT_EQ(waits, 1);
  ASSERT_TRUE(p.conn->Read(Bg()));  // "x" came with "late"
  EXPECT_EQ(waits, 1);
}

TEST(WebsocketFrameTest, FragmentsJoinAroundAnsweredPingsAndIgnoredPongs) {
  Pair p = NewPair();
  // A ping and a pong arrive between the fragments of a text message. The read must answer the
  // ping with a pong carrying the same payload, drop the pong, and join "ab", "cd" and "ef" into
  // one message of the first frame's type.
  p.peer.Send(Frame(1, "ab", false));
  p.peer.Send(Frame(9, "are you there"));
  p.peer.Send(Frame(10, "stray pong"));
  p.peer.Send(Frame(0, "cd", false));
  p.peer.Send(Frame(0, "ef", true));
  auto m = p.conn->Read(Bg());
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(m->type, client::WsMessageType::kText);
  EXPECT_EQ(m->payload, "abcdef");
  // The pong was written during the Read above, so it is already waiting in the socket.
  ClientFrame pong = ReadFrame(p.peer);
  EXPECT_EQ(pong.opcode, 10);
  EXPECT_EQ(pong.payload, "are you there");
}

// Reads hand out `bytes`; every write fails.
class UnwritableConn : public client::RawConn {
 public:
  explicit UnwritableConn(std::string bytes) : bytes_(std::move(bytes)) {}
  core::Result<size_t> Read(char* buffer, size_t size) override {
    // Returns 0 once every byte has been handed out.
    const size_t n = std::min(size, bytes_.size() - pos_);
    std::memcpy(buffer, bytes_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  core::Status Write(std::string_view) override { return core::Fail("write: broken pipe"); }
  core::Status Close() override { return core::Ok(); }

 private:
  std::string bytes_;
  size_t pos_ = 0;
};

// A ping whose pong cannot be written ends the read with the write's error,
// before and after a message was begun; the message behind it is not handed on.
TEST(WebsocketFrameTest, FailedPongEndsTheRead) {
  // The first stream has a ping before any message and the second has a ping between fragments. In
  // both the pong write fails, and Read must return that error instead of "after" or "abcd".
  for (const std::string& stream : {Frame(9, "are you there") + Frame(1, "after"),
                                    Frame(1, "ab", false) + Frame(9, "") + Frame(0, "cd")}) {
    client::WsConn conn(std::make_unique<UnwritableConn>(stream));
    auto m = conn.Read(Bg());
    ASSERT_FALSE(m) << m->payload;
    EXPECT_EQ(m.error().message(), "write: broken pipe");
  }
}

TEST(WebsocketFrameTest, NewDataFrameDiscardsUnfinishedFragmentsAndLoneContinuationHasKindZero) {
  Pair p = NewPair();
  // "lost" begins a text message that never finishes, so the next data frame drops it. A
  // continuation with no message open comes back as a message of its own, of kind continuation.
  p.peer.Send(Frame(1, "lost", false));
  p.peer.Send(Frame(2, "kept"));
  p.peer.Send(Frame(0, "orphan"));
  auto m = p.conn->Read(Bg());
  ASSERT_TRUE(m);
  EXPECT_EQ(m->type, client::WsMessageType::kBinary);
  EXPECT_EQ(m->payload, "kept");
  auto o = p.conn->Read(Bg());
  ASSERT_TRUE(o);
  EXPECT_EQ(o->type, client::WsMessageType::kContinuation);
  EXPECT_EQ(o->payload, "orphan");
}

TEST(WebsocketFrameTest, SizeLimitCheckedBeforeThePayload) {
  // The limit applies to the whole message with its fragments summed, so exactly the limit passes
  // and one byte more fails in either form. In the last case limit - 2 buffered bytes plus a
  // 3-byte ping make limit + 1, so the read is refused at the ping.
  const size_t limit = client::kWsReadLimit;
  struct Case {
    std::string name;
    std::vector<std::string> frames;
    bool ok;
  };
  std::vector<Case> cases = {
      {"exactly the limit in one frame", {Frame(2, std::string(limit, 'a'))}, true},
      {"exactly the limit in two frames",
       {Frame(2, std::string(limit / 2, 'a'), false), Frame(0, std::string(limit / 2, 'b'))},
       true},
      {"one byte over in one frame", {Frame(2, std::string(limit + 1, 'a'))}, false},
      {"one byte over across fragments",
       {Frame(2, std::string(limit, 'a'), false), Frame(0, "b")},
       false},
      {"a ping that would pass the limit mid-message",
       {Frame(2, std::string(limit - 2, 'a'), false), Frame(9, "abc")},
       false},
  };
  for (const Case& c : cases) {
    Pair p = NewPair();
    // Only the head of a refused frame is needed: the rest may stay unsent.
    std::thread writer([&] {
      for (const auto& f : c.frames) {
        std::string_view bytes = f;
        while (!bytes.empty()) {
          ssize_t n = ::send(p.peer.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
          if (n <= 0) return;
          bytes.remove_prefix(static_cast<size_t>(n));
        }
      }
    });
    auto m = p.conn->Read(Bg());
    EXPECT_EQ(m.has_value(), c.ok) << c.name;
    if (c.ok && m) {
      EXPECT_EQ(m->payload.size(), limit) << c.name;
    }
    if (!c.ok && !m) {
      EXPECT_EQ(m.error().message(), "websocket: message too large") << c.name;
    }
    ::shutdown(p.peer.fd, SHUT_RDWR);
    (void)p.conn->Close();
    // The join comes after shutdown and Close, which release a writer blocked on a full socket.
    writer.join();
  }
}

TEST(WebsocketFrameTest, NegativeSixtyFourBitLengthIsTooLarge) {
  Pair p = NewPair();
  // 0x82 is a final binary frame and 127 selects the 8-byte length. Its top byte 0x80 sets the
  // sign bit, so read as a signed 64-bit value the length is negative, and it must be refused as
  // too large.
  std::string head = {static_cast<char>(0x82), 127, static_cast<char>(0x80), 0, 0, 0, 0, 0, 0, 1};
  p.peer.Send(head);
  auto m = p.conn->Read(Bg());
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().message(), "websocket: message too large");
}

TEST(WebsocketFrameTest, ReservedOpcodesAreRefused) {
  // 3 and 7 are the ends of the reserved data opcodes; 11 and 15 are the ends of the reserved
  // control opcodes.
  for (int op : {3, 7, 11, 15}) {
    Pair p = NewPair();
    p.peer.Send(Frame(op, "x"));
    auto m = p.conn->Read(Bg());
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().message(), "websocket: unknown opcode " + std::to_string(op));
  }
}

TEST(WebsocketFrameTest, CloseFrameIsAnsweredWith1000AndReturnedTyped) {
  struct Case {
    std::string payload;
    int code;
    std::string reason;
    std::string text;
  };
  // An empty payload and a single byte both give code 1005 and an empty reason. Two or more bytes
  // start with a big-endian code followed by the reason: 0x03 0xe9 gives 1001, then "going away".
  // The message reads "websocket closed: <code> <reason>".
  for (const Case& c : {Case{"", 1005, "", "websocket closed: 1005 "}, Case{"\x03", 1005, "", "websocket closed: 1005 "},
                        Case{"\x03\xe9going away", 1001, "going away", "websocket closed: 1001 going away"},
                        Case{std::string("\x03\xe8", 2), 1000, "", "websocket closed: 1000 "}}) {
    Pair p = NewPair();
    p.peer.Send(Frame(8, c.payload));
    auto m = p.conn->Read(Bg());
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().message(), c.text);
    const auto* closed = m.error().As<client::WsCloseError>();
    ASSERT_NE(closed, nullptr);
    EXPECT_EQ(closed->Code, c.code);
    EXPECT_EQ(closed->Reason, c.reason);
    // Whatever code the peer sent, the answering close frame carries 1000 (0x03 0xe8). The
    // connection then closes, so later writes fail.
    ClientFrame answer = ReadFrame(p.peer);
    EXPECT_EQ(answer.opcode, 8);
    EXPECT_EQ(answer.payload, std::string("\x03\xe8", 2));
    EXPECT_EQ(p.peer.Recv(1), "");  // then the connection is closed
    EXPECT_FALSE(p.conn->Write(Bg(), client::WsMessageType::kText, "late"));
  }
}

TEST(WebsocketFrameTest, SecondCloseWritesNothing) {
  Pair p = NewPair();
  // CloseWith writes one close frame with 1001. The Close after it must succeed without writing a
  // second frame, so the peer sees one frame and then the end of the stream.
  ASSERT_TRUE(p.conn->CloseWith(1001));
  EXPECT_TRUE(p.conn->Close());
  ClientFrame f = ReadFrame(p.peer);
  EXPECT_EQ(f.opcode, 8);
  EXPECT_EQ(f.payload, std::string("\x03\xe9", 2));
  EXPECT_EQ(p.peer.Recv(1), "");
}

TEST(WebsocketFrameTest, EndedContextClosesTheConnectionDuringABlockedRead) {
  Pair p = NewPair();
  auto [ctx, cancel] = core::WithCancel(Bg());
  // cancel runs on another thread while Read blocks on an empty socket. Ending the context closes
  // the connection, so this read and the next one both fail.
  std::thread canceller([cancel = cancel] { cancel(); });
  auto m = p.conn->Read(ctx);
  canceller.join();
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().message(), "use of closed network connection");
  EXPECT_FALSE(p.conn->Read(Bg()));
}

// ---- the program's dialer -------------------------------------------------------

// The program's dialer against a loopback server: a real TCP connection
// through libcurl, the handshake and one echoed message.
TEST(WebsocketDialTest, CurlDialerCarriesAFullSession) {
  (void)client::LoadCurl();
  int lfd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(lfd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(lfd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(lfd, 1), 0);
  socklen_t len = sizeof addr;
  ::getsockname(lfd, reinterpret_cast<sockaddr*>(&addr), &len);
  // Binding to port 0 lets the system pick a free port, which getsockname reads back.
  int port = ntohs(addr.sin_port);
  // The server reads the request head, answers 101 with the accept key derived from the client's
  // key, echoes one frame's payload as a binary frame, and reads the close frame so that Close
  // completes.
  std::thread srv([&] {
    Peer s{::accept(lfd, nullptr, nullptr)};
    Head h = ReadHead(s);
    s.Send("HTTP/1.1 101 Switching Protocols\r\nSec-WebSocket-Accept: " +
           client::WsAcceptKey(h.headers.Get("Sec-WebSocket-Key")) + "\r\n\r\n");
    ClientFrame f = ReadFrame(s);
    s.Send(Frame(2, f.payload));
    ReadFrame(s);  // the close frame
  });
  auto conn = client::WsDial(Bg(), client::CurlRawDialer(), "ws://127.0.0.1:" + std::to_string(port) + "/echo", {});
  ASSERT_TRUE(conn) << conn.error().message();
  // 100000 bytes needs the 64-bit length form.
  std::string payload(100000, 'z');
  ASSERT_TRUE((*conn)->Write(Bg(), client::WsMessageType::kBinary, payload));
  auto m = (*conn)->Read(Bg());
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(m->payload, payload);
  EXPECT_TRUE((*conn)->Close());
  srv.join();
  ::close(lfd);
}

}  // namespace
