/*
 * Drives Client::ExecPod and Client::TunnelPod against a fake websocket server, which scripts each
 * session and records the handshake and every frame the client sends. The exec tests check the
 * escaped path and query and how binary frames on channels 1 and 2 reach the stdout and stderr
 * writers. They also check how exit and error texts become the returned code or error, and which
 * stdin, resize and close frames go out. Further tests cover lost connections, ended contexts,
 * refused thread starts and refused handshakes. The tunnel tests move raw bytes both ways and
 * check how its ends and errors surface.
 */
#include "client/exec.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "client/client.h"
#include "client/websocket.h"
#include "core/context.h"
#include "core/thread.h"
#include "tests/fakes/websocket_server.h"
#include "tests/support/pipe.h"
#include "tests/support/wait.h"

namespace {

core::Context Bg() { return core::Context::Background(); }

// Builds a client for the fake's URL with the token "tok", which the handshake checks expect as
// the bearer token in the Authorization header.
client::Client NewClient(const fakes::WebsocketServer& ws) {
  auto c = client::New(ws.URL(), "tok");
  EXPECT_TRUE(c) << c.error().message();
  return std::move(*c);
}

using test_support::Pipe;

// An empty command fails before any connection is made, which the fake shows by recording no
// handshake.
TEST(ExecPodTest, EmptyCommandIsRefusedWithoutDialling) {
  fakes::WebsocketServer ws;
  auto c = NewClient(ws);
  auto code = c.ExecPod(Bg(), "p", {}, {});
  ASSERT_FALSE(code);
  EXPECT_EQ(code.error().message(), "a command is required");
  EXPECT_TRUE(ws.Handshakes().empty());
}

// The stdin write end is closed before the call, so the client's only data frame is the
// {"eof":true} text, which the script answers with exit 0. The pod name "a b/c" must have both its
// space and its slash escaped in the path. Each command word becomes its own cmd parameter.
TEST(ExecPodTest, QueryEscapingAndStdinThatEndsAtOnce) {
  fakes::WebsocketServer ws;
  ws.OnSession([](fakes::WsSession& s) {
    auto f = s.ReceiveData();
    if (f && f->opcode == 1 && f->payload == R"({"eof":true})") s.SendText(R"({"exit":{"code":0}})");
    s.ReceiveUntilClose();
  });
  auto c = NewClient(ws);
  Pipe in;
  in.CloseWrite();
  auto code = c.ExecPod(Bg(), "a b/c", {.Command = {"ls", "-l"}}, {.Stdin = in.r});
  ASSERT_TRUE(code) << code.error().message();
  EXPECT_EQ(*code, 0);
  ws.WaitSessions();
  auto hs = ws.Handshakes();
  ASSERT_EQ(hs.size(), 1u);
  EXPECT_EQ(hs[0].path, "/v1/pods/a%20b%2Fc/exec");
  EXPECT_EQ(hs[0].query, "cmd=ls&cmd=-l&stdin=true&tty=false");
  EXPECT_EQ(hs[0].Header("Authorization"), "Bearer tok");
  auto got = ws.Received();
  ASSERT_EQ(got.size(), 2u);  // only the end of input, then the close
  // Every frame a client sends must be masked, as RFC 6455 requires.
  EXPECT_TRUE(got[0].masked);
  EXPECT_EQ(got[1].opcode, 8);
  // The close payload holds code 1000 as two big-endian bytes; the later close checks compare the
  // same payload.
  EXPECT_EQ(got[1].payload, std::string("\x03\xe8", 2));
}

// Every case sends the same output: data on channels 1 and 2, a channel-3 frame and an empty
// binary frame, both of which are dropped, then the case's text messages. Whatever the ending, the
// writers must receive exactly "out more" and "err", and the container and TTY settings must reach
// the query.
TEST(ExecPodTest, ChannelsExitCodesAndErrors) {
  struct Case {
    std::string name;
    std::vector<std::string> texts;  // text messages after the output
    int64_t code;
    std::string error;
  };
  // When exit and error arrive together, the exit code wins. An exit code past 255 comes back as
  // given. Text that is not JSON, or has neither exit nor error, is skipped. An error alone fails
  // the call as "exec: " plus the server's text.
  std::vector<Case> cases = {
      {"exit wins over error", {R"({"exit":{"code":7},"error":"boom"})"}, 7, ""},
      {"exit zero", {R"({"exit":{"code":0}})"}, 0, ""},
      {"exit beyond a byte", {R"({"exit":{"code":256}})"}, 256, ""},
      {"junk and other texts ignored", {"not json", R"({"other":1})", R"({"exit":{"code":2}})"}, 2, ""},
      {"server error", {R"({"error":"container not running"})"}, -1, "exec: container not running"},
  };
  for (const Case& c : cases) {
    fakes::WebsocketServer ws;
    ws.OnSession([&](fakes::WsSession& s) {
      s.SendChannel(1, "out ");
      s.SendChannel(2, "err");
      s.SendChannel(3, "other channel");
      s.Send(2, "");
      s.SendChannel(1, "more");
      for (const auto& t : c.texts) s.SendText(t);
      s.ReceiveUntilClose();
    });
    auto cl = NewClient(ws);
    std::string out, err;
    auto code = cl.ExecPod(Bg(), "p", {.Command = {"sh"}, .Container = "main", .TTY = true},
                           {.Stdout = [&](std::string_view b) { out += b; },
                            .Stderr = [&](std::string_view b) { err += b; }});
    if (c.error.empty()) {
      ASSERT_TRUE(code) << c.name << ": " << code.error().message();
      EXPECT_EQ(*code, c.code) << c.name;
    } else {
      ASSERT_FALSE(code) << c.name;
      EXPECT_EQ(code.error().message(), c.error) << c.name;
    }
    EXPECT_EQ(out, "out more") << c.name;
    EXPECT_EQ(err, "err") << c.name;
    ws.WaitSessions();
    EXPECT_EQ(ws.Handshakes()[0].query, "cmd=sh&container=main&stdin=false&tty=true") << c.name;
  }
}

// With a Flush, the writers are handed views that stay valid until it runs;
// it runs before the session waits for the network, when enough is held,
// and before the session returns, so all output is out, in order, by then.
TEST(ExecPodTest, HeldOutputIsFlushedInOrderBeforeTheSessionEnds) {
  // Builds 150 messages of 1 to 40000 bytes; those with i % 7 == 3 go to stderr. For example, i =
  // 3 gives 3 * 997 % 40000 + 1 = 2992 bytes on channel 2.
  std::vector<std::pair<int, std::string>> sent;  // channel, bytes
  for (int i = 0; i < 150; ++i) {
    const size_t size = static_cast<size_t>(i * 997 % 40000) + 1;  // below and above the read buffer
    std::string bytes(size, '\0');
    for (size_t j = 0; j < size; ++j) bytes[j] = static_cast<char>('a' + (i + j) % 26);
    sent.emplace_back(i % 7 == 3 ? 2 : 1, std::move(bytes));
  }
  fakes::WebsocketServer ws;
  ws.OnSession([&](fakes::WsSession& s) {
    // The first 100 messages go out before the server waits, which is enough to make the client
    // flush held output while it waits for the network.
    for (size_t i = 0; i < 100; ++i) s.SendChannel(sent[i].first, sent[i].second);
    // The rest once the client sends its input, which it does from its
    // first Flush: that Flush ran while the session waited.
    if (!s.ReceiveData()) return;
    for (size_t i = 100; i < sent.size(); ++i) s.SendChannel(sent[i].first, sent[i].second);
    s.SendText(R"({"exit":{"code":0}})");
    s.ReceiveUntilClose();
  });
  Pipe in;
  std::vector<std::pair<int, std::string_view>> held;
  std::vector<std::pair<int, std::string>> flushed;
  size_t flushes = 0, mostPieces = 0, mostBytes = 0;
  bool flushedWhileHeldEmpty = false;
  client::ExecIO io{
      .Stdin = in.r,
      .Stdout = [&](std::string_view b) { held.emplace_back(1, b); },
      .Stderr = [&](std::string_view b) { held.emplace_back(2, b); },
      .Flush =
          [&] {
            // Writing stdin on the first Flush is what releases the server's second batch, so at
            // least one more Flush must follow; hence flushes >= 2.
            if (++flushes == 1) {
              EXPECT_EQ(::write(in.w, "go", 2), 2);
            }
            // Records any Flush that found nothing held; the test expects none.
            flushedWhileHeldEmpty = flushedWhileHeldEmpty || held.empty();
            size_t bytes = 0;
            for (const auto& [channel, view] : held) {
              bytes += view.size();
              // Copied here because each view stays valid only until this Flush returns.
              flushed.emplace_back(channel, std::string(view));
            }
            mostPieces = std::max(mostPieces, held.size());
            mostBytes = std::max(mostBytes, bytes);
            held.clear();
          },
  };
  auto c = NewClient(ws);
  auto code = c.ExecPod(Bg(), "p", {.Command = {"cat"}}, io);
  ASSERT_TRUE(code) << code.error().message();
  EXPECT_TRUE(held.empty());  // nothing left unflushed at the return
  EXPECT_EQ(flushed, sent);
  EXPECT_FALSE(flushedWhileHeldEmpty);
  EXPECT_GE(flushes, 2u);
  // Held pieces never exceed kExecHeldPieces. Held bytes stay below kExecHeldBytes plus 40000, the
  // largest message, which allows one message past the byte limit.
  EXPECT_LE(mostPieces, client::kExecHeldPieces);
  EXPECT_LT(mostBytes, client::kExecHeldBytes + 40000);
}

// Each script ends the session without an exit message: a normal close frame, an error close
// frame, a dropped socket, or a frame with the reserved opcode 5. All four must give
// ErrSessionLost with one fixed message, so the close code and reason never show.
TEST(ExecPodTest, LostSessions) {
  std::vector<std::pair<std::string, std::function<void(fakes::WsSession&)>>> cases = {
      {"close frame 1000 before exit", [](fakes::WsSession& s) { s.SendClose(1000); s.ReceiveUntilClose(); }},
      {"close frame 1011", [](fakes::WsSession& s) { s.SendClose(1011, "bye"); s.ReceiveUntilClose(); }},
      {"dropped connection", [](fakes::WsSession& s) { s.Drop(); }},
      {"protocol error", [](fakes::WsSession& s) { s.Send(5, "?"); s.ReceiveUntilClose(); }},
  };
  for (const auto& [name, script] : cases) {
    fakes::WebsocketServer ws;
    ws.OnSession(script);
    auto c = NewClient(ws);
    auto code = c.ExecPod(Bg(), "p", {.Command = {"true"}}, {});
    ASSERT_FALSE(code) << name;
    EXPECT_TRUE(core::Is(code.error(), client::ErrSessionLost)) << name << ": " << code.error().message();
    EXPECT_EQ(code.error().message(), "connection to the session lost");
  }
}

// The stdout writer cancels the context on the first output, and the call then fails with
// ErrCanceled instead of waiting for the one-day sleep to exit.
TEST(ExecPodTest, EndedContextIsReportedAsSuch) {
  fakes::WebsocketServer ws;
  ws.OnSession([](fakes::WsSession& s) {
    s.SendChannel(1, "ready");
    s.ReceiveUntilClose();
  });
  auto c = NewClient(ws);
  auto [ctx, cancel] = core::WithCancel(Bg());
  auto code = c.ExecPod(ctx, "p", {.Command = {"sleep", "1d"}}, {.Stdout = [cancel = cancel](std::string_view) { cancel(); }});
  ASSERT_FALSE(code);
  EXPECT_TRUE(core::Is(code.error(), core::ErrCanceled)) << code.error().message();
}

// The caller's context ending from another thread while the session waits
// for output (a signal, in the program) ends the session as RFC 6455 asks:
// the close frame 1000 goes out before the connection is closed. The peer's
// answering close frame is not waited for: this peer sends none and keeps
// the connection open until the call has returned.
TEST(ExecPodTest, AnEndedContextSendsTheCloseFrameBeforeTheConnectionEnds) {
  fakes::WebsocketServer ws;
  // returned tells the script the call is back. heldOpen records that the script saw this before
  // its wait gave up, which shows the client never waited for a close reply.
  std::atomic<bool> returned{false};
  std::atomic<bool> heldOpen{false};
  ws.OnSession([&](fakes::WsSession& s) {
    s.SendChannel(1, "ready");
    s.ReceiveUntilClose();
    heldOpen = test_support::WaitUntil([&] { return returned.load(); });
  });
  auto c = NewClient(ws);
  auto [ctx, cancel] = core::WithCancel(Bg());
  std::atomic<bool> ready{false};
  // Cancels from another thread once stdout has seen output, so the cancellation lands while the
  // session is blocked on the network with stdin still open.
  std::thread canceller([&, cancel = cancel] {
    if (test_support::WaitUntil([&] { return ready.load(); })) cancel();
  });
  Pipe in;  // input that stays open, as at a silent terminal
  auto code = c.ExecPod(ctx, "p", {.Command = {"sleep", "1d"}},
                        {.Stdin = in.r, .Stdout = [&](std::string_view) { ready = true; }});
  // Set before the join so the script's wait can finish and its session can end.
  returned = true;
  canceller.join();
  ASSERT_FALSE(code);
  EXPECT_TRUE(core::Is(code.error(), core::ErrCanceled)) << code.error().message();
  ws.WaitSessions();
  EXPECT_TRUE(heldOpen) << "the call waited for the peer's close frame";
  auto got = ws.Received();
  ASSERT_FALSE(got.empty()) << "the connection ended without a frame";
  EXPECT_EQ(got.back().opcode, 8);
  EXPECT_EQ(got.back().payload, std::string("\x03\xe8", 2));
}

// The 70000 input bytes must arrive whole, in binary frames that each start with a 0 byte and
// carry at most 32768 data bytes, so at least three frames are needed. Only after that does the
// eof text draw exit 0.
TEST(ExecPodTest, StdinGoesOutInPiecesThenEndOfInput) {
  fakes::WebsocketServer ws;
  std::string received;
  size_t largest = 0;
  bool prefixed = true;
  ws.OnSession([&](fakes::WsSession& s) {
    while (auto f = s.ReceiveData()) {
      if (f->opcode == 1) {
        if (f->payload == R"({"eof":true})") s.SendText(R"({"exit":{"code":0}})");
        continue;
      }
      if (f->opcode == 8) return;
      prefixed = prefixed && !f->payload.empty() && f->payload[0] == '\0';
      largest = std::max(largest, f->payload.size() - 1);
      received += f->payload.substr(1);
    }
  });
  auto c = NewClient(ws);
  Pipe in;
  std::string input(70000, '\0');
  for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<char>('a' + i % 23);
  // A separate thread writes while the call reads, since a pipe holds only a bounded amount and
  // 70000 bytes written up front could block.
  std::thread feeder([&] {
    std::string_view rest = input;
    while (!rest.empty()) {
      ssize_t n = ::write(in.w, rest.data(), rest.size());
      if (n <= 0) break;
      rest.remove_prefix(static_cast<size_t>(n));
    }
    in.CloseWrite();
  });
  auto code = c.ExecPod(Bg(), "p", {.Command = {"cat"}}, {.Stdin = in.r});
  feeder.join();
  ASSERT_TRUE(code) << code.error().message();
  ws.WaitSessions();
  EXPECT_TRUE(prefixed);
  EXPECT_LE(largest, 32768u);
  EXPECT_EQ(received, input);
}

// Stdin stays open and silent, yet the call must return exit 4 as soon as the exit message
// arrives; the stdin reader must not keep it waiting.
TEST(ExecPodTest, BlockedStdinDoesNotOutliveTheSession) {
  fakes::WebsocketServer ws;
  ws.OnSession([](fakes::WsSession& s) {
    s.SendText(R"({"exit":{"code":4}})");
    s.ReceiveUntilClose();
  });
  auto c = NewClient(ws);
  Pipe in;  // never written, never closed while the call runs
  auto code = c.ExecPod(Bg(), "p", {.Command = {"cat"}}, {.Stdin = in.r});
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 4);
}

// Sizes queued before the call go out in order as resize text messages, and the script sends its
// exit only after both have arrived.
TEST(ExecPodTest, TerminalSizesAreSent) {
  fakes::WebsocketServer ws;
  std::vector<std::string> texts;
  ws.OnSession([&](fakes::WsSession& s) {
    while (texts.size() < 2) {
      auto f = s.ReceiveData();
      if (!f) return;
      texts.push_back(f->payload);
    }
    s.SendText(R"({"exit":{"code":0}})");
    s.ReceiveUntilClose();
  });
  auto c = NewClient(ws);
  client::ResizeQueue sizes;
  sizes.Push({80, 24});
  sizes.Push({132, 50});
  auto code = c.ExecPod(Bg(), "p", {.Command = {"sh"}, .TTY = true}, {.Resize = &sizes});
  ASSERT_TRUE(code) << code.error().message();
  ws.WaitSessions();
  EXPECT_EQ(texts, (std::vector<std::string>{R"({"resize":{"cols":80,"rows":24}})",
                                             R"({"resize":{"cols":132,"rows":50}})"}));
}

// A helper whose thread the system refuses fails the session with that
// error, whichever of the three it is, and the session still ends as
// every other does: helpers joined, the connection closed with 1000.
TEST(ExecPodTest, AHelperThatCannotStartFailsTheSession) {
  {
    // The deadline timer's thread runs from now on, so that the refusals
    // below reach the session's helpers.
    auto [warm, cancel] = core::WithTimeout(Bg(), std::chrono::hours(1));
    cancel();
  }
  // The fake starts its session's thread (through a core::TaskGroup) before
  // it answers the handshake: the starts after it are the stdin copier's,
  // the resize sender's and the pinger's.
  for (int after = 1; after <= 3; ++after) {
    SCOPED_TRACE(after);
    fakes::WebsocketServer ws;
    ws.OnSession([](fakes::WsSession& s) { s.ReceiveUntilClose(); });
    auto c = NewClient(ws);
    Pipe in;
    client::ResizeQueue sizes;
    core::testing::FailThreadStarts(1, after);
    auto code = c.ExecPod(Bg(), "p", {.Command = {"sh"}, .TTY = true}, {.Stdin = in.r, .Resize = &sizes});
    // Reset at once so the refusals reach only this ExecPod call.
    core::testing::FailThreadStarts(0);
    ASSERT_FALSE(code);
    // The same error appears whichever helper was refused, and the close frame with code 1000 is
    // still the last frame received.
    EXPECT_EQ(code.error().message(), "cannot start a thread: resource temporarily unavailable");
    ws.WaitSessions();
    auto got = ws.Received();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back().opcode, 8);
    EXPECT_EQ(got.back().payload, std::string("\x03\xe8", 2));
  }
}

// A refused handshake's JSON error body becomes an error with status 404 and the unescaped
// message, and the version header still reaches the OnServerVersion callback. A 200 that does not
// upgrade is a plain handshake error with status 0. The tunnel target carries the port as a query.
TEST(ExecPodTest, RefusedHandshakes) {
  {
    fakes::WebsocketServer ws;
    ws.Refuse({.status = 404,
               .body = R"({"error":"pod \"p\" not found"})",
               .headers = {{"Content-Type", "application/json"}, {"X-Halvon-Version", "v9.1"}}});
    auto c = NewClient(ws);
    std::string version;
    c.OnServerVersion([&](std::string_view v) { version = v; });
    auto code = c.ExecPod(Bg(), "p", {.Command = {"sh"}}, {});
    ASSERT_FALSE(code);
    EXPECT_EQ(client::StatusCode(code.error()), 404);
    EXPECT_TRUE(client::IsNotFound(code.error()));
    ASSERT_NE(client::AsError(code.error()), nullptr);
    EXPECT_EQ(client::AsError(code.error())->Message, R"(pod "p" not found)");
    EXPECT_EQ(version, "v9.1");
  }
  {
    fakes::WebsocketServer ws;
    ws.Refuse({.status = 200, .body = "hello"});
    auto c = NewClient(ws);
    auto tunnel = c.TunnelPod(Bg(), "p", 8080);
    ASSERT_FALSE(tunnel);
    EXPECT_EQ(tunnel.error().message(), "websocket handshake: HTTP 200");
    EXPECT_EQ(client::StatusCode(tunnel.error()), 0);
    EXPECT_EQ(ws.Handshakes()[0].target, "/v1/pods/p/tunnel?port=8080");
  }
}

// The fake keeps each connection open after refusing, so the client can tell where the body ends
// only from its framing.
TEST(ExecPodTest, RefusalsOnAConnectionKeptOpenEndByTheirFraming) {
  struct Case {
    const char* name;
    std::string raw;
    int status;
    std::string error;  // the error's text
  };
  // Chunk sizes are hex: 9 covers {"error": and 0x11 = 17 covers "pod is not yours together with
  // its opening quote. The ;ext=1 extension is skipped, and the three chunks join into the JSON
  // error.
  const std::string chunked =
      "HTTP/1.1 403 Forbidden\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n"
      "9\r\n{\"error\":\r\n11;ext=1\r\n\"pod is not yours\r\n2\r\n\"}\r\n0\r\n\r\n";
  const Case cases[] = {
      {"chunked 403", chunked, 403, "pod is not yours"},
      {"204 without a body", "HTTP/1.1 204 No Content\r\n\r\n", 0, "websocket handshake: HTTP 204"},
      {"304 without a body", "HTTP/1.1 304 Not Modified\r\nContent-Type: text/plain\r\n\r\n", 0,
       "websocket handshake: HTTP 304"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fakes::WebsocketServer ws;
    ws.Refuse({.raw = c.raw, .keepOpen = true});
    auto cl = NewClient(ws);
    auto code = cl.ExecPod(Bg(), "p", {.Command = {"sh"}}, {});
    ASSERT_FALSE(code);
    EXPECT_EQ(client::StatusCode(code.error()), c.status);
    // Only statuses of 400 and up carry a parsed server error; 204 and 304 have no body and give
    // status 0 with a plain message.
    if (c.status >= 400) {
      ASSERT_NE(client::AsError(code.error()), nullptr);
      EXPECT_EQ(client::AsError(code.error())->Message, c.error);
    } else {
      EXPECT_EQ(code.error().message(), c.error);
    }
    // A tunnel dial from the same client must be refused with the same status.
    auto tunnel = cl.TunnelPod(Bg(), "p", 8080);
    ASSERT_FALSE(tunnel);
    EXPECT_EQ(client::StatusCode(tunnel.error()), c.status);
  }
}

TEST(ExecPodTest, AnUnframedRefusalEndsAtTheDeadlineAsTheRefusal) {
  // No length, no chunks, and the connection stays open: only the deadline
  // ends the body, and the refusal with what arrived is the answer.
  fakes::WebsocketServer ws;
  ws.Refuse({.raw = "HTTP/1.1 403 Forbidden\r\nContent-Type: application/json\r\n\r\n{\"error\":\"denied\"}",
             .keepOpen = true});
  auto cl = NewClient(ws);
  // Long enough for the refusal to arrive on a loaded machine under the sanitizers.
  auto [ctx, cancel] = core::WithTimeout(Bg(), std::chrono::seconds(2));
  // Only the 2-second deadline ends the body; the result is still the 403 with its message, not a
  // timeout.
  auto tunnel = cl.TunnelPod(ctx, "p", 8080);
  cancel();
  ASSERT_FALSE(tunnel);
  EXPECT_EQ(client::StatusCode(tunnel.error()), 403);
  ASSERT_NE(client::AsError(tunnel.error()), nullptr);
  EXPECT_EQ(client::AsError(tunnel.error())->Message, "denied");
}

// ---- tunnel --------------------------------------------------------------------------

std::string ReadAll(client::Tunnel& t, size_t piece, std::optional<core::Error>* err = nullptr) {
  // Reads in pieces of the given size until Read returns 0, a clean end, or an error, which is
  // stored in err when one is given; either way the bytes read so far are returned.
  std::string out;
  std::string buf(piece, '\0');
  for (;;) {
    auto n = t.Read(buf.data(), buf.size());
    if (!n) {
      if (err) *err = n.error();
      return out;
    }
    if (*n == 0) return out;
    out.append(buf.data(), *n);
  }
}

// A 3-byte buffer takes "ech" and leaves the rest for later reads. The server's eof text and empty
// binary frame do not end the stream: "-tail", sent after them, is still read. Only the close with
// code 1000, sent after the client's own eof, ends it cleanly.
TEST(TunnelTest, BytesBothWaysHalfCloseAndCleanEnd) {
  fakes::WebsocketServer ws;
  ws.OnSession([](fakes::WsSession& s) {
    auto f = s.ReceiveData();
    s.Send(2, "echo:" + (f ? f->payload : std::string("?")));
    s.SendText(R"({"eof":true})");
    s.Send(2, "");
    s.Send(2, "-tail");
    auto eof = s.ReceiveData();
    if (eof && eof->opcode == 1) s.SendClose(1000);
    s.ReceiveUntilClose();
  });
  auto c = NewClient(ws);
  auto t = c.TunnelPod(Bg(), "p", 5432);
  ASSERT_TRUE(t) << t.error().message();
  auto n = (*t)->Write("hello");
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 5u);
  char small[3];
  auto first = (*t)->Read(small, sizeof small);
  ASSERT_TRUE(first);
  EXPECT_EQ(std::string(small, *first), "ech");
  // CloseWrite sends the {"eof":true} text the script waits for; the check below finds it as the
  // second frame.
  ASSERT_TRUE((*t)->CloseWrite());
  std::optional<core::Error> err;
  EXPECT_EQ(ReadAll(**t, 3, &err), "o:hello-tail");
  EXPECT_FALSE(err) << err->message();
  EXPECT_TRUE((*t)->Close());
  ws.WaitSessions();
  auto got = ws.Received();
  ASSERT_GE(got.size(), 2u);
  EXPECT_EQ(got[0].opcode, 2);
  EXPECT_EQ(got[1].opcode, 1);
  EXPECT_EQ(got[1].payload, R"({"eof":true})");
}

// A server error text and a close with a code other than 1000 each end reading with an error
// giving the text, or the code and reason. A dropped connection after data ends reading without
// one.
TEST(TunnelTest, ErrorsEndTheStream) {
  struct Case {
    std::string name;
    std::function<void(fakes::WsSession&)> script;
    std::string error;  // empty: a clean end
  };
  std::vector<Case> cases = {
      {"server error", [](fakes::WsSession& s) { s.SendText(R"({"error":"port closed"})"); s.ReceiveUntilClose(); },
       "tunnel: port closed"},
      {"other close code", [](fakes::WsSession& s) { s.SendClose(1011, "oops"); s.ReceiveUntilClose(); },
       "websocket closed: 1011 oops"},
      {"end of the connection", [](fakes::WsSession& s) { s.Send(2, "x"); s.Drop(); }, ""},
  };
  for (const Case& c : cases) {
    fakes::WebsocketServer ws;
    ws.OnSession(c.script);
    auto cl = NewClient(ws);
    auto t = cl.TunnelPod(Bg(), "p", 1);
    ASSERT_TRUE(t) << c.name;
    std::optional<core::Error> err;
    ReadAll(**t, 64, &err);
    if (c.error.empty()) {
      EXPECT_FALSE(err) << c.name << ": " << err->message();
    } else {
      ASSERT_TRUE(err) << c.name;
      EXPECT_EQ(err->message(), c.error) << c.name;
    }
  }
}

}  // namespace
