// `pod port-forward` and the pieces it is made of: port pairs, loopback
// listeners that another thread can close, and the per-connection tunnels.

#include "internal/cli/pod/port_forward.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <mutex>
#include <ostream>
#include <thread>
#include <vector>

#include "client/client.h"
#include "client/exec.h"
#include "core/os_error.h"
#include "core/quote.h"
#include "core/sanitize.h"
#include "core/scope_exit.h"
#include "core/stop_pipe.h"
#include "core/task_group.h"
#include "core/thread.h"
#include "internal/cli/frame/root.h"
#include "internal/process/signals.h"

namespace cli {

const core::Error ErrListenerClosed("use of closed network connection");

namespace {

using namespace std::chrono_literals;

constexpr size_t kCopyPiece = 32 << 10;
constexpr auto kFirstAcceptPause = 5ms;
constexpr auto kLongestAcceptPause = 1s;

std::optional<int> ParsePort(std::string_view text, int min) {
  int port = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || port < min || port > 65535) {
    return std::nullopt;
  }
  return port;
}

class loopbackListener final : public forwardListener {
 public:
  loopbackListener(int fd, int port, core::StopPipe stop) : fd_(fd), port_(port), stop_(std::move(stop)) {}
  ~loopbackListener() override { ::close(fd_); }

  core::Result<int> Accept() override {
    for (;;) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_.ReadFd(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return core::Fail(Failure(errno));
      }
      if (fds[1].revents != 0) return core::Fail(ErrListenerClosed);
      if (fds[0].revents == 0) continue;
      int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn >= 0) return conn;
      if (errno == EAGAIN) continue;  // another connection attempt went away first
      return core::Fail(Failure(errno));
    }
  }
  void Close() override { stop_.Signal(); }
  int Port() const override { return port_; }

 private:
  core::Error Failure(int number) const {
    return core::SystemError("accept tcp", fmt::format("127.0.0.1:{}", port_), number);
  }
  int fd_;
  int port_;
  core::StopPipe stop_;
};

bool SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// One accepted connection: its tunnel, the copy up on a thread of its own
// and the copy down on this one. The end of `ctx` closes both sides.
void serveConnection(const core::Context& ctx, const ::client::Client& client, int fd, const std::string& pod,
                     int remotePort, const std::function<void(std::string_view)>& report) {
  auto opened = client.TunnelPod(ctx, pod, remotePort);
  if (!opened) {
    report(fmt::format("tunnel to {}:{}: {}\n", core::SafeText(pod), remotePort,
                       core::SafeText(opened.error().message())));
    ::close(fd);
    return;
  }
  ::client::Tunnel& tunnel = **opened;
  const int one = 1;
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // Both calls wake the copies: a blocked tunnel read or write fails, a
  // blocked recv returns 0.
  auto closeBoth = [&tunnel, fd] {
    (void)tunnel.Close();
    ::shutdown(fd, SHUT_RDWR);
  };
  core::CancelRegistration onInterrupt = ctx.OnCancel(closeBoth);

  auto upstream = core::StartThread([&tunnel, fd] {
    std::string buffer(kCopyPiece, '\0');
    for (;;) {
      ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      if (!tunnel.Write(std::string_view(buffer.data(), static_cast<size_t>(n)))) return;
    }
    (void)tunnel.CloseWrite();
  });
  if (!upstream) {
    // Without its copy up the connection cannot work: it is closed.
    report(fmt::format("tunnel to {}:{}: {}\n", core::SafeText(pod), remotePort, upstream.error().message()));
    closeBoth();
    onInterrupt.Reset();
    ::close(fd);
    return;
  }
  std::string buffer(kCopyPiece, '\0');
  for (;;) {
    auto n = tunnel.Read(buffer.data(), buffer.size());
    if (!n || *n == 0) break;
    if (!SendAll(fd, std::string_view(buffer.data(), *n))) break;
  }
  closeBoth();
  upstream->join();
  onInterrupt.Reset();
  ::close(fd);  // only now: no thread uses it any more
}

}  // namespace

core::Result<portPair> parsePortPair(std::string_view text) {
  const size_t colon = text.find(':');
  const std::string_view remoteText = colon == std::string_view::npos ? text : text.substr(colon + 1);
  const std::optional<int> remote = ParsePort(remoteText, 1);
  if (!remote) return core::Fail(fmt::format("{}: remote port must be 1-65535", core::Quote(text)));
  if (colon == std::string_view::npos) return portPair{*remote, *remote};
  if (colon == 0) return portPair{0, *remote};
  const std::optional<int> local = ParsePort(text.substr(0, colon), 0);
  if (!local) return core::Fail(fmt::format("{}: local port must be 0-65535", core::Quote(text)));
  return portPair{*local, *remote};
}

core::Result<std::unique_ptr<forwardListener>> listenLoopback(int port) {
  const std::string address = fmt::format("127.0.0.1:{}", port);
  auto stop = core::StopPipe::Open();
  if (!stop) return core::Fail(core::Error::Wrap("listen tcp " + address, stop.error()));
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return core::Fail(core::SystemError("listen tcp", address, errno));
  const int one = 1;
  (void)::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, SOMAXCONN) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    const int number = errno;
    ::close(fd);
    return core::Fail(core::SystemError("listen tcp", address, number));
  }
  return std::make_unique<loopbackListener>(fd, ntohs(addr.sin_port), *std::move(stop));
}

void serveForward(const core::Context& ctx, const Runtime& runtime, const ::client::Client& client,
                  forwardListener& listener, const std::string& pod, int remotePort,
                  const std::function<void(std::string_view line)>& report) {
  core::TaskGroup connections;
  core::Clock::duration pause{};
  for (;;) {
    auto fd = listener.Accept();
    if (!fd) {
      if (core::Is(fd.error(), ErrListenerClosed)) break;
      // Nothing but closing ends a port: an accept failure on our own
      // loopback socket passes (a signal, a connection given up before it
      // was taken, descriptors or buffers short for a moment).
      pause = pause == core::Clock::duration{} ? kFirstAcceptPause : std::min<core::Clock::duration>(2 * pause, kLongestAcceptPause);
      if (!runtime.Sleep(ctx, pause)) break;  // interrupted: the listener is being closed
      continue;
    }
    pause = {};
    const int conn = *fd;
    core::Status started = connections.Start([&ctx, &client, conn, &pod, remotePort, &report] {
      serveConnection(ctx, client, conn, pod, remotePort, report);
    });
    if (!started) {
      // This connection is closed; the port goes on taking the next ones.
      report(fmt::format("tunnel to {}:{}: {}\n", core::SafeText(pod), remotePort, started.error().message()));
      ::close(conn);
    }
  }
  connections.Wait();
}

namespace {

core::Status runPortForward(cmdline::Command& cmd, rootOptions& opts, const std::vector<std::string>& args) {
  ::client::Client c = TRY(opts.client());
  const std::unique_ptr<process::SignalWatch> watch = TRY(process::SignalWatch::Begin(cmdContext(cmd, opts)));
  const core::Context& ctx = watch->context();
  const std::string& pod = args[0];
  std::ostream& err = cmd.ErrOrStderr();
  std::mutex errMu;
  const std::function<void(std::string_view)> report = [&err, &errMu](std::string_view line) {
    std::lock_guard lock(errMu);
    err << line;
    err.flush();
  };

  struct forward {
    std::unique_ptr<forwardListener> listener;
    std::thread serving;
  };
  std::vector<forward> forwards;
  // Every way out: the listeners close, and each listener's thread ends
  // once its connections have. The interrupt ends the connections; on an
  // early error (a bad pair, a busy port) the ones already open are ended
  // by cancelling the watch's context first.
  core::ScopeExit stopAll([&] {
    for (forward& f : forwards) f.listener->Close();
    for (forward& f : forwards) f.serving.join();
  });
  auto [serving, stopServing] = core::WithCancel(ctx);
  core::ScopeExit endConnections([cancel = stopServing] { cancel(); });

  for (size_t i = 1; i < args.size(); ++i) {
    const portPair pair = TRY(parsePortPair(args[i]));
    std::unique_ptr<forwardListener> listener = TRY(listenLoopback(pair.local));
    report(fmt::format("forwarding 127.0.0.1:{} -> {}:{}\n", listener->Port(), core::SafeText(pod), pair.remote));
    forwardListener& l = *listener;
    std::thread thread = TRY(core::StartThread([&, &l = l, remote = pair.remote, serving = serving] {
      serveForward(serving, opts.runtime, c, l, pod, remote, report);
    }));
    forwards.push_back({std::move(listener), std::move(thread)});
  }
  while (!ctx.Done()) (void)core::SleepFor(ctx, std::chrono::hours(24));  // until the interrupt
  // An interrupt or a termination is how a forward is ended: the command
  // succeeds. A hang-up or a quit ends the program by it, once every
  // forward is closed.
  if (const int sig = watch->caught(); sig == SIGHUP || sig == SIGQUIT) return core::Fail(process::SignalEndError(sig));
  return core::Ok();
}

}  // namespace

std::unique_ptr<cmdline::Command> newPodPortForwardCommand(rootOptions& opts) {
  auto cmd = std::make_unique<cmdline::Command>(cmdline::CommandInfo{
      .use = "port-forward POD [LOCAL:]REMOTE [...]",
      .shortHelp = "Forward local ports (127.0.0.1 only) to ports of your container",
      .longHelp = "Listens on 127.0.0.1 only, never on other addresses, and carries each connection to\n"
                  "REMOTE in the container through a tunnel of its own. LOCAL defaults to REMOTE; an empty\n"
                  "LOCAL (\":8080\") takes any free port, printed when the forward starts. Runs until\n"
                  "interrupted (Ctrl+C).",
      .example = "  # Jupyter at localhost:8888\n"
                 "  halvon-ai pod port-forward chat-0 8888\n"
                 "\n"
                 "  # TensorBoard and the engine's port 80 at localhost:8080\n"
                 "  halvon-ai pod port-forward chat-0 6006 8080:80",
  });
  cmd->SetArgs(cmdline::MinimumArgs(2));
  cmd->SetRun([&opts](cmdline::Command& cmd, const std::vector<std::string>& args) -> core::Status {
    return runPortForward(cmd, opts, args);
  });
  return cmd;
}

}  // namespace cli
