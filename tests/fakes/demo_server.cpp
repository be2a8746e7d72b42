#include "tests/fakes/demo_server.h"

// Implementation details: the front listener reads the head of each
// connection's first request, picks the inner server by its Upgrade
// header, and then copies bytes both ways until both sides have ended
// (a half-close is passed on), each way through a bounded buffer of its
// own, without blocking on either socket. The exec interpreter reads the client's
// stdin messages as they come; with a terminal, the keys pass a line
// discipline first, as at a pod's terminal in its line mode: echoed, handed
// over a line at a time, Ctrl+C ending the command, Ctrl+D ending its input.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <optional>
#include <sstream>
#include <utility>

#include "core/ascii.h"
#include "tests/fakes/demo_common.h"
#include "tests/fakes/sockets.h"

namespace fakes {
namespace {

int Listen(int port, int& bound) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    return -1;
  }
  bound = ntohs(addr.sin_port);
  return fd;
}

int Connect(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, 1 /* TCP_NODELAY */, &one, sizeof one);
  return fd;
}

bool AsksUpgrade(std::string_view head) {
  const std::string lower = core::ToLowerASCII(head);
  return lower.find("\r\nupgrade: websocket") != std::string::npos;
}

// ---- the exec interpreter ----------------------------------------------------------

struct Exec {
  WsSession& s;
  std::string pod;
  bool tty = false;
  bool stdinGiven = false;  // without it the client sends no input, not even its end

  std::string Newline() const { return tty ? "\r\n" : "\n"; }
  void Out(std::string_view text) { s.SendChannel(1, text); }
  void Err(std::string_view text) { s.SendChannel(2, text); }
  void Exit(int code) { s.SendText(R"({"exit":{"code":)" + std::to_string(code) + "}}"); }

  // The next piece of standard input; nullopt at its end (or the session's).
  std::optional<std::string> Input() {
    if (!stdinGiven) return std::nullopt;
    for (;;) {
      auto f = s.ReceiveData();
      if (!f || f->opcode == 8) return std::nullopt;
      if (f->opcode == 2 && !f->payload.empty() && f->payload[0] == 0) return f->payload.substr(1);
      if (f->opcode == 1 && f->payload.find("\"eof\"") != std::string::npos) return std::nullopt;
    }
  }

  // The pod's terminal between the client's keys and the foreground
  // command, in its line mode: what it hands the command next.
  struct Typed {
    enum Kind { kText, kInterrupt, kEnd } kind;
    std::string text;  // kText: a line with its '\n', or the part line before a Ctrl+D
  };
  std::string keys;  // received, not yet taken by the terminal
  size_t keysTaken = 0;
  std::string edited;  // the line being edited
  bool inputEnded = false;

  // The terminal's next piece for the command: a line once it is ended, a
  // part line at Ctrl+D, kEnd at a Ctrl+D on an empty line, kInterrupt at
  // Ctrl+C (the line is dropped); nullopt once the session's input has
  // ended (a part line still held is handed over first). Each key is taken
  // and echoed only as the command reads, so an echo never overtakes the
  // output of a line before it.
  std::optional<Typed> ReadTerminal() {
    std::string echo;
    auto handOver = [&](std::string_view shown, Typed typed) {
      echo += shown;
      if (!echo.empty()) Out(echo);
      return typed;
    };
    for (;;) {
      while (keysTaken < keys.size()) {
        const char c = keys[keysTaken++];
        if (c == 0x7f || c == 0x08) {
          if (!edited.empty()) {
            edited.pop_back();
            echo += "\b \b";
          }
        } else if (c == 0x03) {
          edited.clear();
          return handOver("^C", {Typed::kInterrupt, ""});
        } else if (c == 0x04) {
          if (edited.empty()) return handOver("", {Typed::kEnd, ""});
          return handOver("", {Typed::kText, std::exchange(edited, {})});
        } else if (c == '\r' || c == '\n') {
          return handOver("\r\n", {Typed::kText, std::exchange(edited, {}) + "\n"});
        } else {
          edited.push_back(c);
          echo.push_back(c);
        }
      }
      if (!echo.empty()) Out(std::exchange(echo, {}));
      std::optional<std::string> in = inputEnded ? std::nullopt : Input();
      if (!in) {
        inputEnded = true;
        if (edited.empty()) return std::nullopt;
        return Typed{Typed::kText, std::exchange(edited, {})};
      }
      keys = std::move(*in);
      keysTaken = 0;
    }
  }

  // cat at the terminal: the lines back as the terminal shows output (a
  // '\n' as CR LF); Ctrl+C ends it as SIGINT would, which a shell reports
  // as 128 + 2.
  int CatAtTerminal() {
    for (;;) {
      std::optional<Typed> typed = ReadTerminal();
      if (!typed || typed->kind == Typed::kEnd) return 0;
      if (typed->kind == Typed::kInterrupt) return 130;
      if (typed->text.ends_with('\n')) typed->text.replace(typed->text.size() - 1, 1, "\r\n");
      Out(typed->text);
    }
  }

  // Runs one command of the set; nullopt when the shell goes on, else the
  // exit code (an "exit" or a command that ends the session).
  std::optional<int> Run(const std::vector<std::string>& words, bool inShell, int& status) {
    if (words.empty()) return std::nullopt;
    const std::string& cmd = words[0];
    const std::string nl = Newline();
    auto joined = [&](size_t from) {
      std::string out;
      for (size_t i = from; i < words.size(); ++i) out += (i > from ? " " : "") + words[i];
      return out;
    };
    if (cmd == "echo") {
      Out(joined(1) + nl);
      status = 0;
    } else if (cmd == "hostname") {
      Out(pod + nl);
      status = 0;
    } else if (cmd == "env") {
      for (const char* line : {"HOSTNAME=", "HOME=/root", "PATH=/usr/local/bin:/usr/bin:/bin", "MODEL_PATH=/mnt/models",
                               "PORT=8000", "SERVED_MODEL_NAME=demo"}) {
        Out(std::string(line) + (std::string_view(line) == "HOSTNAME=" ? pod : "") + nl);
      }
      status = 0;
    } else if (cmd == "true" || cmd == "false") {
      status = cmd == "true" ? 0 : 1;
    } else if (cmd == "exit") {
      const int code = words.size() > 1 ? demo::IntOr(words[1], 2) & 0xff : status;
      return code;
    } else if (cmd == "cat" && !inShell && tty) {
      status = CatAtTerminal();
    } else if (cmd == "cat" && !inShell) {
      while (auto in = Input()) Out(*in);
      status = 0;
    } else if (cmd == "help") {
      Out("this demo pod knows: echo, env, hostname, true, false, cat, exit [N]" + nl);
      status = 0;
    } else {
      Err((inShell ? "sh: " : "demo: ") + cmd + ": command not found" + nl);
      status = 127;
    }
    return std::nullopt;
  }

  static std::vector<std::string> Words(std::string_view line) {
    std::vector<std::string> words;
    std::istringstream in{std::string(line)};
    for (std::string w; in >> w;) words.push_back(w);
    return words;
  }

  // The prompt loop of a shell: a line at a time from standard input, or
  // from the terminal with one.
  int Shell() {
    const std::string prompt = "root@" + pod + ":/# ";
    int status = 0;
    if (tty) Out("demo shell - try echo, env, hostname, help; exit ends it\r\n");
    Out(prompt);
    std::string line;
    for (;;) {
      std::optional<std::string> in;
      if (!tty) {
        in = Input();
      } else if (std::optional<Typed> typed = ReadTerminal()) {
        if (typed->kind == Typed::kInterrupt) {
          line.clear();
          Out("\r\n" + prompt);
          continue;
        }
        if (typed->kind == Typed::kEnd) {
          Out("exit\r\n");
          return status;
        }
        in = std::move(typed->text);
      }
      if (!in) return status;
      for (char c : *in) {
        if (c != '\n') {
          line.push_back(c);
          continue;
        }
        if (auto code = Run(Words(line), true, status)) return *code;
        line.clear();
        Out(prompt);
      }
    }
  }

  int Start(const std::vector<std::string>& cmd) {
    const std::string& program = cmd[0];
    const bool shell = program == "sh" || program == "bash" || program == "/bin/sh" || program == "/bin/bash";
    if (shell) {
      // "sh -c SCRIPT": the program's own shell line opens the prompt; any
      // other script runs as one line of the set.
      if (cmd.size() >= 3 && cmd[1] == "-c" && cmd[2].find("exec bash") == std::string::npos) {
        int status = 0;
        auto code = Run(Words(cmd[2]), false, status);
        return code ? *code : status;
      }
      return Shell();
    }
    int status = 0;
    auto code = Run(cmd, false, status);
    return code ? *code : status;
  }
};

}  // namespace

DemoServer::DemoServer(Options options) : options_(options) {
  listener_ = Listen(options.port, port_);
  DemoPlatform::Options platform;
  platform.version = options.version;
  platform.publicURL = URL();
  platform.datastore = {.Endpoint = s3_.URL(), .Bucket = s3_.options().bucket, .Region = s3_.options().region,
                        .AccessKey = s3_.options().accessKey, .SecretKey = s3_.options().secretKey};
  demo_ = std::make_unique<DemoPlatform>(plane_, std::move(platform));
  // Nobody reads the sessions' record here either (an exec of cat would
  // keep every byte it was sent).
  sessions_.StopRecording();
  sessions_.OnSession([this](WsSession& s) { Session(s); });
  sessions_.OnHandshake([this](const Request& r) { return Gate(r); });
  if (listener_ >= 0) acceptor_ = std::thread([this] { AcceptLoop(); });
}

DemoServer::~DemoServer() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    if (listener_ >= 0) ::shutdown(listener_, SHUT_RDWR);
    for (int fd : conns_) ::shutdown(fd, SHUT_RDWR);
  }
  cv_.notify_all();
  if (acceptor_.joinable()) acceptor_.join();
  passes_.Wait();
  if (listener_ >= 0) ::close(listener_);
}

void DemoServer::AcceptLoop() {
  for (;;) {
    {
      // Further connections wait in the backlog while the most are passed on.
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return stopping_ || passing_ < options_.maxConnections; });
      if (stopping_) return;
    }
    const int fd = AcceptConnection(listener_);
    if (fd < 0) return;
    std::lock_guard lock(mu_);
    if (stopping_) {
      ::close(fd);
      return;
    }
    conns_.push_back(fd);
    ++passing_;
    if (!passes_.Start([this, fd] { Pass(fd); })) {
      std::erase(conns_, fd);
      --passing_;
      ::close(fd);
    }
  }
}

namespace {

// Waits up to `timeout` for an event on `fds`: the number ready, 0 on
// timeout, -1 on failure.
int PollFor(pollfd* fds, nfds_t n, std::chrono::milliseconds timeout) {
  for (;;) {
    const int ready = ::poll(fds, n, static_cast<int>(timeout.count()));
    if (ready >= 0 || errno != EINTR) return ready;
  }
}

// After one side has ended, the other gets this long to end as well.
constexpr std::chrono::seconds kLinger{5};

// The bytes one direction holds at most between reading and writing: a side
// that does not take them stops the reading of what is sent to it, and of
// nothing else.
constexpr size_t kMaxPending = size_t{1} << 20;

bool WouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

// One direction of a passed connection: what was read from side `from`
// and is still to be written to side `to` (sides are 0 and 1).
struct Direction {
  int from = 0, to = 1;
  std::string pending;
  size_t written = 0;  // of `pending`
  bool ended = false;  // `from` has sent its last byte
  bool passed = false;  // ... and `to` was told so, after the last byte

  size_t Unwritten() const { return pending.size() - written; }
  bool WantsRead() const { return !ended && Unwritten() < kMaxPending; }
  bool Done() const { return passed; }
};

}  // namespace

// Copies the connection `client` to the server its first request is for.
// Both directions move at once: each side is read while its direction has
// room and written while it has bytes for it, and neither ever waits for
// the other (an exec of `cat` has the client's input and the pod's output
// in flight together, each as much as the sockets hold).
void DemoServer::Pass(int client) {
  // Nobody reads the plane's request log here: it is dropped, so that a
  // demo left running does not grow.
  plane_.ClearLog();
  std::string head;
  char buf[65536];
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
    pollfd p{client, POLLIN, 0};
    if (PollFor(&p, 1, options_.idleTimeout) <= 0) break;
    ssize_t n = ::recv(client, buf, sizeof buf, 0);
    if (n <= 0) break;
    head.append(buf, static_cast<size_t>(n));
  }
  if (head.find("\r\n\r\n") == std::string::npos) head.clear();  // idle or gone before a whole head
  const int upstream = head.empty() ? -1 : Connect(AsksUpgrade(head) ? sessions_.Port() : plane_.Port());
  if (upstream >= 0) {
    {
      std::lock_guard lock(mu_);
      conns_.push_back(upstream);
    }
    const int sides[2] = {client, upstream};
    for (int fd : sides) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    Direction ways[2] = {{.from = 0, .to = 1, .pending = std::move(head)}, {.from = 1, .to = 0}};
    bool failed = false;
    while (!failed && !(ways[0].Done() && ways[1].Done())) {
      pollfd fds[2] = {{sides[0], 0, 0}, {sides[1], 0, 0}};
      for (const Direction& d : ways) {
        if (d.WantsRead()) fds[d.from].events |= POLLIN;
        if (d.Unwritten() > 0) fds[d.to].events |= POLLOUT;
      }
      for (pollfd& p : fds) {
        if (p.events == 0) p.fd = -1;  // a side with nothing to do is not watched
      }
      const bool bothOpen = !ways[0].ended && !ways[1].ended;
      const auto wait = bothOpen ? options_.idleTimeout
                                 : std::min<std::chrono::milliseconds>(options_.idleTimeout, kLinger);
      if (PollFor(fds, 2, wait) <= 0) break;  // idle, or failed
      for (Direction& d : ways) {
        if (d.WantsRead() && fds[d.from].revents != 0) {
          if (d.written >= kMaxPending) {  // the written bytes go once there are as many as may wait
            d.pending.erase(0, d.written);
            d.written = 0;
          }
          const ssize_t n = ::recv(sides[d.from], buf, std::min(sizeof buf, kMaxPending - d.Unwritten()), 0);
          if (n > 0) {
            d.pending.append(buf, static_cast<size_t>(n));
          } else if (n == 0) {
            d.ended = true;
          } else if (!WouldBlock(errno)) {
            failed = true;
          }
        }
        if (d.Unwritten() > 0 && fds[d.to].revents != 0) {
          const ssize_t n = ::send(sides[d.to], d.pending.data() + d.written, d.Unwritten(), MSG_NOSIGNAL);
          if (n > 0) {
            d.written += static_cast<size_t>(n);
            if (d.written == d.pending.size()) {
              d.pending.clear();
              d.written = 0;
            }
          } else if (n < 0 && !WouldBlock(errno)) {
            failed = true;
          }
        }
        if (d.ended && d.Unwritten() == 0 && !d.passed) {
          ::shutdown(sides[d.to], SHUT_WR);  // a half-close is passed on
          d.passed = true;
        }
      }
    }
  }
  std::lock_guard lock(mu_);
  for (int fd : {client, upstream}) {
    if (fd < 0) continue;
    std::erase(conns_, fd);
    ::close(fd);
  }
  --passing_;
  cv_.notify_all();
}

std::optional<WsRefusal> DemoServer::Gate(const Request& r) {
  const std::vector<std::string> seg = demo::Segments(r.path);
  const core::QueryValues q = demo::ParseQuery(r.query);
  auto refuse = [&](const Answer& a) {
    return WsRefusal{.status = a.status, .body = a.body,
                     .headers = {{"Content-Type", "application/json"}, {"X-Halvon-Version", options_.version}}};
  };
  if (seg.size() != 4 || seg[0] != "v1" || seg[1] != "pods" || (seg[3] != "exec" && seg[3] != "tunnel")) {
    return refuse(demo::NoSuchResource());
  }
  const std::string& pod = seg[2];
  const std::optional<std::string> phase = demo_->PodPhase(pod);
  if (!phase) return refuse(demo::NotFoundAnswer("pod", pod));
  if (*phase != "Running") {
    return refuse(demo::ErrorAnswer(409, "pod \"" + pod + "\" is not running yet (" + *phase + ")", "not_running"));
  }
  if (seg[3] == "tunnel") {
    const int port = demo::IntOr(demo::First(q, "port"), 0);
    if (port < 1 || port > 65535) return refuse(demo::ErrorAnswer(400, "port must be a number from 1 to 65535", "invalid"));
  } else if (auto cmd = q.find("cmd"); cmd == q.end() || cmd->second.empty()) {
    return refuse(demo::ErrorAnswer(400, "a command is required", "invalid"));
  }
  return std::nullopt;
}

// A session that Gate let through.
void DemoServer::Session(WsSession& s) {
  const Request& r = s.Handshake();
  const std::vector<std::string> seg = demo::Segments(r.path);
  const core::QueryValues q = demo::ParseQuery(r.query);
  const std::string& pod = seg[2];
  if (seg[3] == "tunnel") {
    // The pod's port is an echo service.
    while (auto f = s.ReceiveData()) {
      if (f->opcode == 8) break;
      if (f->opcode == 2 || f->opcode == 0) {
        s.Send(2, f->payload);
      } else if (f->opcode == 1 && f->payload.find("\"eof\"") != std::string::npos) {
        s.SendClose(1000);
        s.ReceiveUntilClose();
        return;
      }
    }
    s.SendClose(1000);
    return;
  }
  Exec exec{.s = s, .pod = pod, .tty = demo::First(q, "tty") == "true",
            .stdinGiven = demo::First(q, "stdin") == "true"};
  const int code = exec.Start(q.find("cmd")->second);
  exec.Exit(code);
  s.ReceiveUntilClose();
}

}  // namespace fakes
