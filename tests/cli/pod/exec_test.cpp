// `pod exec`, `pod shell` and `pod tunnel` against the fake websocket server,
// in-process; the terminal cases run on a pseudo-terminal.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/cli/harness.h"
#include "tests/fakes/websocket_server.h"
#include "tests/support/pipe.h"
#include "tests/support/signals.h"

namespace {

using cli_test::Harness;

// Runs the pod exec, shell, tunnel and port-forward commands in-process through the test harness
// against a fake websocket server, then checks exit codes, the standard streams and what the
// server saw. Each case builds a fresh server and scripts its session with a callback that runs on
// the server's thread. The command then runs with the server's URL and a token inserted after its
// name. Bad arguments must fail before any handshake. Sessions cover remote exit codes, server
// errors, dropped connections, stdin upload and output that overruns small pipes. Terminal cases
// run on a pseudo-terminal; they check that raw mode holds during the session and that the earlier
// mode comes back on every way out, including signals. The text frame {"eof":true} marks the end
// of input.
constexpr std::string_view kEOF = R"({"eof":true})";

using test_support::Pipe;

// The server flags go right after the command's name: whatever follows "--"
// belongs to the remote command.
std::vector<std::string> WithServer(std::vector<std::string> args, const fakes::WebsocketServer& ws) {
  // Index 2 falls just past the two command words, so the flags land before the pod name and
  // before any "--"; args therefore needs at least two words.
  args.insert(args.begin() + 2, {"--server", ws.URL(), "--token", "tok"});
  return args;
}

// Each malformed call must exit 1, print only its error and leave the server with no handshake.
// stdin is an empty pipe, not a terminal, so -t and shell are refused too.
TEST(PodExecTest, RefusedBeforeAnythingIsDialled) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"pod", "exec", "p", "ls"}, "Error: usage: halvon-ai pod exec POD -- COMMAND [ARG...]\n"},
      {{"pod", "exec", "p", "extra", "--", "ls"}, "Error: usage: halvon-ai pod exec POD -- COMMAND [ARG...]\n"},
      {{"pod", "exec", "p"}, "Error: requires at least 2 arg(s), only received 1\n"},
      {{"pod", "exec", "-t", "p", "--", "sh"}, "Error: -t needs a terminal on stdin (drop -t for pipes)\n"},
      {{"pod", "shell", "p"}, "Error: -t needs a terminal on stdin (drop -t for pipes)\n"},
      {{"pod", "shell", "p", "q"}, "Error: accepts 1 arg(s), received 2\n"},
      {{"pod", "tunnel", "p", "ssh"}, "Error: port \"ssh\" is not a number\n"},
      {{"pod", "port-forward", "p", "x:80"}, "Error: \"x:80\": local port must be 0-65535\n"},
  };
  for (const Case& c : cases) {
    fakes::WebsocketServer ws;
    Harness h;
    Pipe in("");
    h.stdinFd = in.r;
    auto r = h.RunPlain(WithServer(c.args, ws));
    EXPECT_EQ(r.code, 1) << c.args[2];
    EXPECT_EQ(r.err, c.err) << c.args[1];
    EXPECT_EQ(r.out, "");
    // An empty handshake list shows that the check ran before dialling.
    EXPECT_TRUE(ws.Handshakes().empty()) << c.args[1];
  }
  // The port is checked before a client is built: no server is needed.
  Harness h;
  EXPECT_EQ(h.RunPlain({"pod", "tunnel", "p", "ssh"}).err, "Error: port \"ssh\" is not a number\n");
}

TEST(PodExecTest, OutcomesAndExitCodes) {
  struct Case {
    std::string name;
    std::vector<std::string> command;  // after "--"
    std::function<void(fakes::WsSession&)> script;
    int code;
    std::string err;
  };
  // Each script sends "out" on channel 1 and "err:" on channel 2, then the final JSON status, and
  // then waits for the client's close; so every case expects stdout "out" and stderr beginning
  // with "err:".
  auto exitWith = [](std::string text) {
    return [text](fakes::WsSession& s) {
      s.SendChannel(1, "out");
      s.SendChannel(2, "err:");
      s.SendText(text);
      s.ReceiveUntilClose();
    };
  };
  // The hint is added only when a command run under /bin/sh ends with 127, as the "/bin/sh -c foo"
  // case shows against plain "foo".
  const std::string hint = "\r\nexit 127: the image has no such program (no shell in the image?)\n";
  // Codes outside 0-255 become 1, so a remote 256 cannot pass as success once cut to a byte. A
  // server error message also gives 1, and a dropped connection gives 255 with its own note.
  const Case cases[] = {
      {"success", {"ls", "-l"}, exitWith(R"({"exit":{"code":0}})"), 0, "err:"},
      {"remote code", {"false"}, exitWith(R"({"exit":{"code":3}})"), 3, "err:"},
      {"no such program, no hint", {"foo"}, exitWith(R"({"exit":{"code":127}})"), 127, "err:"},
      {"no such program under /bin/sh", {"/bin/sh", "-c", "foo"}, exitWith(R"({"exit":{"code":127}})"), 127,
       "err:" + hint},
      {"256 is no success", {"x"}, exitWith(R"({"exit":{"code":256}})"), 1, "err:"},
      {"beyond a byte", {"x"}, exitWith(R"({"exit":{"code":1000}})"), 1, "err:"},
      {"negative", {"x"}, exitWith(R"({"exit":{"code":-2}})"), 1, "err:"},
      {"server error", {"x"}, exitWith(R"({"error":"container not running"})"), 1,
       "err:Error: exec: container not running\n"},
      {"lost session",
       {"x"},
       [](fakes::WsSession& s) {
         s.SendChannel(1, "out");
         s.Drop();
       },
       255,
       "\r\nconnection to the session lost - the command may still be running; not retried\n"},
  };
  for (const Case& c : cases) {
    fakes::WebsocketServer ws;
    ws.OnSession(c.script);
    Harness h;
    std::vector<std::string> args = {"pod", "exec", "chat-0", "-c", "side", "--"};
    args.insert(args.end(), c.command.begin(), c.command.end());
    auto r = h.RunPlain(WithServer(args, ws));
    EXPECT_EQ(r.code, c.code) << c.name;
    EXPECT_EQ(r.out, "out") << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
  }
  {
    fakes::WebsocketServer ws;
    ws.OnSession(exitWith(R"({"exit":{"code":0}})"));
    Harness h;
    ASSERT_EQ(h.RunPlain(WithServer({"pod", "exec", "chat-0", "--", "ls", "-l", "--all"}, ws)).code, 0);
    auto hs = ws.Handshakes();
    ASSERT_EQ(hs.size(), 1u);
    EXPECT_EQ(hs[0].path, "/v1/pods/chat-0/exec");
    // Each remote word becomes its own cmd parameter, so "--all" after "--" reaches the remote
    // command; without -i and -t, stdin and tty are false.
    EXPECT_EQ(hs[0].query, "cmd=ls&cmd=-l&cmd=--all&stdin=false&tty=false");
  }
  {
    fakes::WebsocketServer ws;
    // The upgrade is refused with a JSON body, and the command reports the body's error with the
    // HTTP status.
    ws.Refuse({.status = 404, .body = R"({"error":"pod \"gone\" not found"})",
               .headers = {{"Content-Type", "application/json"}}});
    Harness h;
    auto r = h.RunPlain(WithServer({"pod", "exec", "gone", "--", "ls"}, ws));
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "Error: pod \"gone\" not found (HTTP 404)\n");
  }
}

// Output for the process's own descriptors goes straight to them, whole
// and in order, also through a pipe that takes a page at a time.
TEST(PodExecTest, OutputGoesStraightToTheProcessDescriptors) {
  // Sixty chunks, each one repeated letter, of length i*1499 mod 50000 plus 1. For example, chunk
  // 34 is 50966 mod 50000 + 1 = 967 bytes, and chunk 33 is 49468. Any loss or reordering shows in
  // the final comparison.
  std::string want;
  std::vector<std::string> sent;
  for (int i = 0; i < 60; ++i) {
    sent.push_back(std::string(static_cast<size_t>(i * 1499 % 50000) + 1, static_cast<char>('a' + i % 26)));
    want += sent.back();
  }
  fakes::WebsocketServer ws;
  ws.OnSession([&](fakes::WsSession& s) {
    for (size_t i = 0; i < sent.size(); ++i) {
      s.SendChannel(1, sent[i]);
      // A byte goes to stderr after chunks 4, 13, 22, 31, 40, 49 and 58, seven in all, which is
      // why err must read "eeeeeee".
      if (i % 9 == 4) s.SendChannel(2, "e");
    }
    s.SendText(R"({"exit":{"code":0}})");
    s.ReceiveUntilClose();
  });
  int outPipe[2], errPipe[2];
  ASSERT_EQ(::pipe(outPipe), 0);
  ASSERT_EQ(::pipe(errPipe), 0);
  (void)::fcntl(outPipe[1], F_SETPIPE_SZ, 4096);
  // Each reader runs on its own thread, so the command's writes are never left without a reader; a
  // reader stops at end of file.
  auto drain = [](int fd, std::string* into) {
    return std::thread([fd, into] {
      char buf[1024];
      for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) into->append(buf, static_cast<size_t>(n));
    });
  };
  std::string out, err;
  std::thread outReader = drain(outPipe[0], &out), errReader = drain(errPipe[0], &err);
  Harness h;
  Pipe in("");
  h.stdinFd = in.r;
  h.adjust = [&](cli::Runtime& rt) {
    rt.stdoutFd = outPipe[1];
    rt.stderrFd = errPipe[1];
  };
  auto r = h.RunPlain(WithServer({"pod", "exec", "p", "--", "cat"}, ws));
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  // The write ends are closed just above so the readers see end of file; without that, these joins
  // would wait forever.
  outReader.join();
  errReader.join();
  ::close(outPipe[0]);
  ::close(errPipe[0]);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(out.size(), want.size());
  // Compared with EXPECT_TRUE, so a failure does not print both multi-megabyte strings.
  EXPECT_TRUE(out == want);
  EXPECT_EQ(err, "eeeeeee");
  // The harness's own captured streams stay empty because the runtime's descriptors were pointed
  // at the pipes.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}

// `pod exec ... | head -c 1`: the reader of standard output goes away while
// output keeps coming; the run ends quietly with 0, whatever the remote
// command's exit code, and says nothing on standard error.
TEST(PodExecTest, ReaderOfStdoutGoneEndsQuietly) {
  // With SIGPIPE ignored, a write to the readerless pipe fails with an error instead of ending the
  // test process.
  signal(SIGPIPE, SIG_IGN);
  for (const char* exit : {R"({"exit":{"code":0}})", R"({"exit":{"code":3}})"}) {
    fakes::WebsocketServer ws;
    ws.OnSession([&](fakes::WsSession& s) {
      // Eight 40000-byte chunks, 320000 bytes, keep output coming after the reader is gone.
      for (int i = 0; i < 8; ++i) s.SendChannel(1, std::string(40000, 'x'));
      s.SendText(exit);
      s.ReceiveUntilClose();
    });
    // The read end is closed at once, so the command writes to a pipe that has no reader, as after
    // head exits.
    int outPipe[2];
    ASSERT_EQ(::pipe(outPipe), 0);
    ::close(outPipe[0]);
    Harness h;
    Pipe in("");
    h.stdinFd = in.r;
    h.adjust = [&](cli::Runtime& rt) { rt.stdoutFd = outPipe[1]; };
    auto r = h.RunPlain(WithServer({"pod", "exec", "p", "--", "cat"}, ws));
    ::close(outPipe[1]);
    // The remote 3 is not passed on: losing the stdout reader ends the run with 0.
    EXPECT_EQ(r.code, 0) << exit;
    EXPECT_EQ(r.err, "") << exit;
  }
}

// With -i, stdin goes up as a binary frame whose first byte is channel 0, followed by the text EOF
// frame; the session stops reading at that frame.
TEST(PodExecTest, StdinGoesUpWithDashI) {
  fakes::WebsocketServer ws;
  std::vector<fakes::WsFrame> frames;
  ws.OnSession([&](fakes::WsSession& s) {
    while (auto f = s.ReceiveData()) {
      frames.push_back(*f);
      // Opcode 1 is a text frame; the EOF marker ends the upload.
      if (f->opcode == 1 && f->payload == kEOF) break;
    }
    s.SendText(R"({"exit":{"code":0}})");
    s.ReceiveUntilClose();
  });
  Harness h;
  Pipe in("print(1)\n");
  h.stdinFd = in.r;
  auto r = h.RunPlain(WithServer({"pod", "exec", "-i", "p", "--", "python3", "-"}, ws));
  ASSERT_EQ(r.code, 0) << r.err;
  // frames is filled on the server's thread, so it is read only after WaitSessions.
  ws.WaitSessions();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].opcode, 2);
  // Ten bytes: channel byte 0 and the nine input bytes; the explicit length keeps the leading NUL
  // in the string.
  EXPECT_EQ(frames[0].payload, std::string("\0print(1)\n", 10));
  EXPECT_EQ(frames[1].payload, kEOF);
  EXPECT_EQ(ws.Handshakes()[0].query, "cmd=python3&cmd=-&stdin=true&tty=false");
}

// ---- with a terminal --------------------------------------------------------------

// A pseudo-terminal in the mode a login shell leaves it in: lines, echo,
// signal keys, sized 100x30.
struct CookedPty : cli_test::Pty {
  // The mode as it stood after setup; Restored compares against it.
  termios before{};
  CookedPty() {
    termios mode{};
    tcgetattr(slave, &mode);
    // Sets canonical input, echo, signal keys and extended input, so that switching to raw has
    // bits to clear.
    mode.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
    mode.c_iflag |= ICRNL;
    mode.c_oflag |= OPOST | ONLCR;
    tcsetattr(slave, TCSANOW, &mode);
    tcgetattr(slave, &before);
    // The client must send this size first, as its resize message.
    Resize(100, 30);
  }
  void Resize(unsigned short cols, unsigned short rows) const {
    winsize size{};
    size.ws_col = cols;
    size.ws_row = rows;
    // The size is set on the master side and applies to the pseudo-terminal pair.
    ioctl(master, TIOCSWINSZ, &size);
  }
  bool Raw() const {
    termios now{};
    tcgetattr(slave, &now);
    // Output too: the remote program's bytes reach the terminal as written.
    return (now.c_lflag & (ICANON | ECHO | ISIG)) == 0 && (now.c_oflag & OPOST) == 0;
  }
  // Compares all four flag words with the mode saved at construction, so any flag left changed
  // fails.
  bool Restored() const {
    termios now{};
    tcgetattr(slave, &now);
    return now.c_lflag == before.c_lflag && now.c_iflag == before.c_iflag && now.c_oflag == before.c_oflag &&
           now.c_cflag == before.c_cflag;
  }
};

TEST(PodShellTest, RawTerminalSizesAndKeysThenRestored) {
  const test_support::DefaultSignals defaults({SIGWINCH});
  CookedPty pty;
  cli_test::PtyWatchdog watchdog(pty);
  fakes::WebsocketServer ws;
  bool rawDuring = false;
  std::vector<std::string> texts;
  std::string keys;
  ws.OnSession([&](fakes::WsSession& s) {
    // Sampled on the server's thread once the handshake is done, while the command is inside the
    // session.
    rawDuring = pty.Raw();
    auto first = s.ReceiveData();
    if (first) texts.push_back(first->payload);
    // The new size, plus SIGWINCH sent to this process, must make the client send a second resize
    // message.
    pty.Resize(120, 40);
    kill(getpid(), SIGWINCH);
    auto second = s.ReceiveData();
    if (second) texts.push_back(second->payload);
    pty.Type("ls\x03");  // Ctrl+C is a key for the remote shell here
    // Gathers keystrokes from binary frames, dropping each frame's channel byte, until the three
    // bytes "ls" and Ctrl+C have arrived; they may come split over several frames.
    while (keys.size() < 3) {
      auto f = s.ReceiveData();
      if (!f || f->opcode != 2 || f->payload.empty()) break;
      keys += f->payload.substr(1);
    }
    s.SendChannel(1, "$ ");
    s.SendText(R"({"exit":{"code":127}})");
    s.ReceiveUntilClose();
  });
  Harness h;
  h.stdinFd = pty.slave;
  auto r = h.RunPlain(WithServer({"pod", "shell", "chat-0", "-c", "main"}, ws));
  ws.WaitSessions();  // what the session's thread wrote is read from here on
  EXPECT_EQ(r.code, 127);
  EXPECT_EQ(r.out, "$ ");
  // With output post-processing off, the client writes the carriage return itself, so the hint
  // ends in \r\n here.
  EXPECT_EQ(r.err, "\r\nexit 127: the image has no such program (no shell in the image?)\r\n");
  EXPECT_TRUE(rawDuring);
  EXPECT_TRUE(pty.Restored());
  // The first resize carries the 100x30 set in CookedPty; the second carries the 120x40 set during
  // the session.
  EXPECT_EQ(texts, (std::vector<std::string>{R"({"resize":{"cols":100,"rows":30}})",
                                             R"({"resize":{"cols":120,"rows":40}})"}));
  EXPECT_EQ(keys, "ls\x03");
  ASSERT_EQ(ws.Handshakes().size(), 1u);
  // shell runs /bin/sh -c with a script that execs bash when it exists and sh otherwise,
  // percent-encoded in the query, with stdin and tty both true.
  EXPECT_EQ(ws.Handshakes()[0].query,
            "cmd=%2Fbin%2Fsh&cmd=-c&cmd=if+command+-v+bash+%3E%2Fdev%2Fnull+2%3E%261%3B+then+exec+bash%3B+else+exec+"
            "sh%3B+fi&container=main&stdin=true&tty=true");
}

// Every way out must leave the terminal as it was: a normal exit, a dropped session, a server
// error, SIGTERM and SIGHUP. A signal ends the command with 128 plus its number and sends a normal
// close frame.
TEST(PodShellTest, TerminalRestoredOnEveryWayOut) {
  const test_support::DefaultSignals defaults({SIGTERM, SIGHUP});
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::function<void(fakes::WsSession&)> script;
    int code;
    std::string err;
    bool closed = false;  // checked: the fake read a close frame 1000 last
  };
  // The signals come once the session is under way: after the terminal's
  // size, the client's first message.
  const Case cases[] = {
      {"exit", {"pod", "exec", "-t", "p", "--", "top"},
       [](fakes::WsSession& s) {
         s.SendText(R"({"exit":{"code":0}})");
         s.ReceiveUntilClose();
       },
       0, ""},
      {"lost session", {"pod", "exec", "-t", "p", "--", "top"}, [](fakes::WsSession& s) { s.Drop(); }, 255,
       "\r\nconnection to the session lost - the command may still be running; not retried\r\n"},
      {"server error", {"pod", "shell", "p"},
       [](fakes::WsSession& s) {
         s.SendText(R"({"error":"no such container"})");
         s.ReceiveUntilClose();
       },
       1, "Error: exec: no such container\n"},
      {"termination signal", {"pod", "exec", "-t", "p", "--", "top"},
       [](fakes::WsSession& s) {
         // Waits for the first message, the terminal size, before signalling, so the signal lands
         // in the middle of the session.
         s.ReceiveData();
         kill(getpid(), SIGTERM);
         s.ReceiveUntilClose();
       },
       128 + SIGTERM, "", true},
      {"hang-up", {"pod", "shell", "p"},
       [](fakes::WsSession& s) {
         s.ReceiveData();
         kill(getpid(), SIGHUP);
         s.ReceiveUntilClose();
       },
       128 + SIGHUP, "", true},
  };
  for (const Case& c : cases) {
    CookedPty pty;
    cli_test::PtyWatchdog watchdog(pty);
    fakes::WebsocketServer ws;
    // Written on the fake server's thread, read here.
    std::atomic<bool> rawDuring{false};
    ws.OnSession([&](fakes::WsSession& s) {
      rawDuring = pty.Raw();
      c.script(s);
    });
    Harness h;
    h.stdinFd = pty.slave;
    auto r = h.RunPlain(WithServer(c.args, ws));
    ws.WaitSessions();
    EXPECT_EQ(r.code, c.code) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
    EXPECT_TRUE(rawDuring) << c.name;
    EXPECT_TRUE(pty.Restored()) << c.name;
    if (c.closed) {
      const auto got = ws.Received();
      ASSERT_FALSE(got.empty()) << c.name;
      // Opcode 8 is close; its payload is the two-byte big-endian status 0x03E8 = 1000, a normal
      // closure.
      EXPECT_EQ(got.back().opcode, 8) << c.name;
      EXPECT_EQ(got.back().payload, std::string("\x03\xe8", 2)) << c.name;
    }
    // -t without -i: a terminal, but no input goes up.
    if (c.args[1] == "exec") {
      // top is the only cmd parameter, and -t alone turns tty on but not stdin.
      EXPECT_EQ(ws.Handshakes()[0].query, "cmd=top&stdin=false&tty=true") << c.name;
    }
  }
  // After all cases, SIGTERM must be back at its default action, which shows the command took down
  // the handler it set.
  struct sigaction now {};
  sigaction(SIGTERM, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL) << "the signal handlers are released with the terminal";
}

// ---- tunnel -------------------------------------------------------------------------

TEST(PodTunnelTest, StandardStreamsThroughOnePort) {
  // Input goes up as binary frames with no channel byte, followed by the text EOF. Output comes
  // back as binary frames copied to stdout; the server's own EOF between them does not end the
  // copy, only the close does.
  fakes::WebsocketServer ws;
  std::vector<fakes::WsFrame> frames;
  ws.OnSession([&](fakes::WsSession& s) {
    while (auto f = s.ReceiveData()) {
      frames.push_back(*f);
      if (f->opcode == 1) break;  // the end of input
    }
    s.Send(2, "SSH-2.0-");
    s.SendText(R"({"eof":true})");
    s.Send(2, "server\r\n");
    s.SendClose(1000);
    s.ReceiveUntilClose();
  });
  Harness h;
  Pipe in("SSH-2.0-client\r\n");
  h.stdinFd = in.r;
  // The remote port goes into the tunnel path's query as port=22.
  auto r = h.RunPlain(WithServer({"pod", "tunnel", "chat-0", "22"}, ws));
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "SSH-2.0-server\r\n");
  EXPECT_EQ(r.err, "");
  ws.WaitSessions();
  EXPECT_EQ(ws.Handshakes()[0].target, "/v1/pods/chat-0/tunnel?port=22");
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].payload, "SSH-2.0-client\r\n");
  EXPECT_EQ(frames[1].payload, kEOF);
}

// stdin stays open and silent, so the command must end on the server's close or error rather than
// wait for the upload to finish.
TEST(PodTunnelTest, EndsWhileInputStaysOpen) {
  struct Case {
    std::string name;
    std::function<void(fakes::WsSession&)> script;
    int code;
    std::string out, err;
  };
  const Case cases[] = {
      {"clean end",
       [](fakes::WsSession& s) {
         s.Send(2, "bye");
         s.SendClose(1000);
         s.ReceiveUntilClose();
       },
       0, "bye", ""},
      {"server error",
       [](fakes::WsSession& s) {
         s.SendText(R"({"error":"connection refused"})");
         s.ReceiveUntilClose();
       },
       1, "", "Error: tunnel: connection refused\n"},
  };
  for (const Case& c : cases) {
    fakes::WebsocketServer ws;
    ws.OnSession(c.script);
    Harness h;
    Pipe in;  // open and silent: the copier up must not hold the command
    h.stdinFd = in.r;
    auto r = h.RunPlain(WithServer({"pod", "tunnel", "p", "22"}, ws));
    EXPECT_EQ(r.code, c.code) << c.name;
    EXPECT_EQ(r.out, c.out) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
  }
}

}  // namespace
