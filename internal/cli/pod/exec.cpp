// `pod exec`, `pod shell` and `pod tunnel`: a command or a shell in a
// container over an exec session, and standard input and output joined to
// one port of the pod over a tunnel.
//
// With a terminal (-t, and always for `shell`) the local terminal is raw for
// the session, so that Ctrl+C and the like reach the remote command. It is
// restored on every way out: the remote command's end, a lost session, an
// error, and a signal that ends the program, which ends the session first
// while the terminal is raw, and the program once it is back. The terminal
// processes no output meanwhile: the remote program's bytes reach it as
// they were written, and our own lines end in "\r\n".

#include <fmt/format.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <optional>
#include <ostream>
#include <thread>
#include <vector>

#include "client/client.h"
#include "client/exec.h"
#include "core/io.h"
#include "core/quote.h"
#include "core/stop_pipe.h"
#include "core/thread.h"
#include "internal/cli/frame/output.h"
#include "internal/cli/frame/root.h"
#include "internal/process/signals.h"
#include "internal/term/console.h"
#include "internal/term/turn.h"
#include "core/sanitize.h"

namespace cli {
namespace {

// Tried in order: bash when the image has it (with its prompt and errors on
// the terminal), else sh. The first word stays /bin/sh for the hint below.
const std::vector<std::string> kShellCommand = {
    "/bin/sh", "-c", "if command -v bash >/dev/null 2>&1; then exec bash; else exec sh; fi"};

constexpr size_t kCopyPiece = 32 << 10;

uint16_t Clamp16(int v) { return static_cast<uint16_t>(std::clamp(v, 0, 65535)); }

// The output of an exec session: interactive output shows as it comes.
// Output for a stream of a test (no descriptor) is written through it at
// once. Output for the process's own standard output and error is held as
// views of the session's messages (alive until Flush, which the session
// calls before it waits for more) and goes out at Flush in gathered
// writes straight to the descriptor, in the order it came, after whatever
// the stream still held: a burst of messages takes a few writes instead of
// one or two per message through stdio's small buffer. A failed write
// fails its stream as a failed write through it would (the run then ends
// with the write error, or quietly when the reader went away), and the
// stream's later output is dropped.
class execOutput {
 public:
  execOutput(std::ostream& out, int outFd, std::ostream& err, int errFd) : out_{&out, outFd}, err_{&err, errFd} {}
  execOutput(const execOutput&) = delete;
  execOutput& operator=(const execOutput&) = delete;

  ::client::ExecWriter Stdout() {
    return [this](std::string_view bytes) { Add(out_, bytes); };
  }
  ::client::ExecWriter Stderr() {
    return [this](std::string_view bytes) { Add(err_, bytes); };
  }

  /// With a terminal (-t) the output goes out only while the terminal is
  /// the program's (term/turn.h): a job in the background draws nothing.
  void ForTerminal() { terminal_ = true; }

  void Flush() {
    if (held_.empty()) return;
    Sink& sink = *heldFor_;
    if (sink.stream->flush() && !Write(sink.fd)) {
      const int saved = errno;
      sink.stream->setstate(std::ios::badbit);
      if (sink.failure == 0) sink.failure = saved;
      errno = saved;
    }
    held_.clear();
  }

  // True once a write to standard output found its reader gone (EPIPE).
  // The session's own reads overwrite errno long before the run ends, so
  // the failure is kept here for the end of the command to report.
  bool StdoutReaderGone() const { return out_.failure == EPIPE; }

 private:
  struct Sink {
    std::ostream* stream;
    int fd;           // -1: write through the stream
    int failure = 0;  // errno of the first failed direct write
  };

  void Add(Sink& sink, std::string_view bytes) {
    if (heldFor_ != &sink) Flush();  // the other stream's output goes first
    heldFor_ = &sink;
    if (sink.fd < 0) {
      sink.stream->write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      sink.stream->flush();
      return;
    }
    if (*sink.stream) held_.push_back(bytes);
  }

  bool Write(int fd) {
    if (!terminal_) return core::WriteGathered(fd, held_);
    std::string joined;
    for (std::string_view piece : held_) joined += piece;
    return term::WriteToTerminal(fd, joined) != term::Written::Failed;
  }

  Sink out_, err_;
  bool terminal_ = false;
  Sink* heldFor_ = nullptr;  // whose output `held_` is
  std::vector<std::string_view> held_;
};

// The exit code of the process for a remote exit code: the code itself
// where a process can end with it, else 1 (256 must not end as success).
int ProcessCode(int64_t remote) { return remote >= 1 && remote <= 255 ? static_cast<int>(remote) : 1; }

core::Status runPodExec(cmdline::Command& cmd, rootOptions& opts, const std::string& pod, const std::string& container,
                        std::vector<std::string> command, bool withStdin, bool tty) {
  ::client::Client c = TRY(opts.client());
  std::ostream& err = cmd.ErrOrStderr();
  const int inFd = opts.runtime.stdinFd;
  execOutput output(cmd.OutOrStdout(), opts.runtime.DescriptorOf(cmd.OutOrStdout()), err,
                    opts.runtime.DescriptorOf(err));
  ::client::ExecIO io{
      .Stdin = withStdin ? inFd : -1,
      .Stdout = output.Stdout(),
      .Stderr = output.Stderr(),
      .Flush = [&output] { output.Flush(); },
  };
  core::Context ctx = cmdContext(cmd, opts);

  // Destroyed in reverse: the signal watch (size notifications and the
  // hold of the signals) ends before the terminal's mode is restored. With or
  // without a terminal, the ending signals end the session through the
  // watch's context, so that the connection is closed with 1000 before the
  // program ends by the signal.
  std::optional<term::RawMode> raw;
  ::client::ResizeQueue sizes;
  std::unique_ptr<process::SignalWatch> watch;
  if (tty) {
    if (!term::IsTerminal(inFd)) return core::Fail("-t needs a terminal on stdin (drop -t for pipes)");
    raw.emplace(TRY(term::RawMode::Enable(inFd)));
    output.ForTerminal();
    auto offerSize = [&sizes, inFd] {
      if (auto size = term::GetSize(inFd)) sizes.Push({Clamp16(size->columns), Clamp16(size->rows)});
    };
    offerSize();
    watch = TRY(process::SignalWatch::Begin(ctx, {.notify = {SIGWINCH}, .onNotify = offerSize}));
    io.Resize = &sizes;
  } else {
    watch = TRY(process::SignalWatch::Begin(ctx));
  }
  ctx = watch->context();

  // A raw terminal does not turn a line feed into a new line.
  const std::string_view lineEnd = raw.has_value() ? "\r\n" : "\n";
  auto code = c.ExecPod(ctx, pod, {.Command = command, .Container = container, .TTY = tty}, io);
  // The session is over: a signal from here on does what it did before the
  // watch, and one that came until now ends the program once the terminal
  // is back.
  if (const int sig = watch->End(); sig != 0) return core::Fail(process::SignalEndError(sig));
  if (output.StdoutReaderGone()) {
    // `pod exec ... | head`: the reader had what it wanted; the run ends
    // quietly, as every command does when its reader goes away.
    errno = EPIPE;
    return core::Fail(writeError());
  }
  if (!code) {
    if (core::Is(code.error(), ::client::ErrSessionLost)) {
      // Still raw: hence the carriage returns.
      err << "\r\nconnection to the session lost - the command may still be running; not retried" << lineEnd;
      err.flush();
      return core::Fail(newExitError(255));
    }
    return core::Fail(code.error());
  }
  if (*code == 0) return core::Ok();
  if ((*code == 126 || *code == 127) && (tty || command.front().starts_with("/bin/sh"))) {
    err << fmt::format("\r\nexit {}: the image has no such program (no shell in the image?){}", *code, lineEnd);
    err.flush();
  }
  return core::Fail(newExitError(ProcessCode(*code)));
}

std::unique_ptr<cmdline::Command> newPodExecCommand(rootOptions& opts) {
  auto cmd = std::make_unique<cmdline::Command>(cmdline::CommandInfo{
      .use = "exec POD -- COMMAND [ARG...]",
      .shortHelp = "Run a command in your container (-i stdin, -t terminal)",
      .example = "  # the GPUs as the container sees them\n"
                 "  halvon-ai pod exec chat-0 -- amd-smi\n"
                 "\n"
                 "  # a local script run by the interpreter in the pod\n"
                 "  halvon-ai pod exec -i chat-0 -- python3 - < probe.py\n"
                 "\n"
                 "  # an interactive tmux session\n"
                 "  halvon-ai pod exec -it chat-0 -- tmux new -A -s main",
  });
  cmd->SetArgs(cmdline::MinimumArgs(2));
  struct flags {
    bool stdinOn = false;
    bool tty = false;
    std::string container;
  };
  auto f = std::make_shared<flags>();
  cmd->Flags().Bool(&f->stdinOn, "stdin", "i", false, "pass stdin to the command");
  cmd->Flags().Bool(&f->tty, "tty", "t", false, "allocate a terminal (needs a terminal here)");
  cmd->Flags().String(&f->container, "container", "c", "", "container (default: your container)");
  cmd->SetRun([&opts, f](cmdline::Command& cmd, const std::vector<std::string>& args) -> core::Status {
    if (cmd.ArgsLenAtDash() != 1) return core::Fail("usage: halvon-ai pod exec POD -- COMMAND [ARG...]");
    return runPodExec(cmd, opts, args[0], f->container, {args.begin() + 1, args.end()}, f->stdinOn, f->tty);
  });
  return cmd;
}

std::unique_ptr<cmdline::Command> newPodShellCommand(rootOptions& opts) {
  auto cmd = std::make_unique<cmdline::Command>(cmdline::CommandInfo{
      .use = "shell POD",
      .shortHelp = "Open an interactive shell in your container (bash, else sh)",
  });
  cmd->SetArgs(cmdline::ExactArgs(1));
  auto container = std::make_shared<std::string>();
  cmd->Flags().String(container.get(), "container", "c", "", "container (default: your container)");
  cmd->SetRun([&opts, container](cmdline::Command& cmd, const std::vector<std::string>& args) -> core::Status {
    return runPodExec(cmd, opts, args[0], *container, kShellCommand, true, true);
  });
  return cmd;
}

// A decimal port as typed (a sign allowed); its range is the server's call.
std::optional<int> ParsePortNumber(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  int port = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return port;
}

core::Status runPodTunnel(cmdline::Command& cmd, rootOptions& opts, const std::string& pod, const std::string& portText) {
  const std::optional<int> port = ParsePortNumber(portText);
  if (!port) return core::Fail(fmt::format("port {} is not a number", core::Quote(portText)));
  ::client::Client c = TRY(opts.client());
  std::unique_ptr<::client::Tunnel> tunnel = TRY(c.TunnelPod(cmdContext(cmd, opts), pod, *port));

  // Input goes up on a thread of its own; once the stream down has ended
  // the stop pipe ends a read that may never return, and closing the
  // tunnel ends a write the server does not take.
  core::StopPipe stop = TRY(core::StopPipe::Open());
  const int inFd = opts.runtime.stdinFd;
  std::thread upstream = TRY(core::StartThread([&tunnel, &stop, inFd] {
    std::string buffer(kCopyPiece, '\0');
    for (;;) {
      auto got = core::ReadOrStop(inFd, stop, buffer.data(), buffer.size());
      if (!got) return;
      if (!*got || **got == 0) break;
      if (!tunnel->Write(std::string_view(buffer.data(), **got))) return;
    }
    (void)tunnel->CloseWrite();
  }));

  core::Status result = core::Ok();
  std::ostream& out = cmd.OutOrStdout();
  std::string buffer(kCopyPiece, '\0');
  for (;;) {
    auto n = tunnel->Read(buffer.data(), buffer.size());
    if (!n) {
      result = core::Fail(n.error());
      break;
    }
    if (*n == 0) break;
    out.write(buffer.data(), static_cast<std::streamsize>(*n));
    out.flush();
    if (!out) {
      result = core::Fail("writing standard output failed");
      break;
    }
  }
  stop.Signal();
  (void)tunnel->Close();
  upstream.join();
  return result;
}

std::unique_ptr<cmdline::Command> newPodTunnelCommand(rootOptions& opts) {
  auto cmd = std::make_unique<cmdline::Command>(cmdline::CommandInfo{
      .use = "tunnel POD PORT",
      .shortHelp = "Connect stdin/stdout to a port of your container (ssh ProxyCommand)",
      .longHelp = "Connects standard input and standard output to one TCP connection to PORT in the\n"
                  "container. Nothing but the connection's payload is written to standard output, so\n"
                  "the command can stand wherever a program expects a byte stream, as ssh's\n"
                  "ProxyCommand does.",
      .example = "  # ~/.ssh/config: ssh into a pod by its name\n"
                 "  Host chat-*\n"
                 "    ProxyCommand halvon-ai pod tunnel %h 22",
  });
  cmd->SetArgs(cmdline::ExactArgs(2));
  cmd->SetRun([&opts](cmdline::Command& cmd, const std::vector<std::string>& args) -> core::Status {
    return runPodTunnel(cmd, opts, args[0], args[1]);
  });
  return cmd;
}

}  // namespace

std::unique_ptr<cmdline::Command> newPodPortForwardCommand(rootOptions& opts);  // pod/port_forward.cpp

void addPodSessionCommands(cmdline::Command& pod, rootOptions& opts) {
  pod.AddCommand(newPodExecCommand(opts));
  pod.AddCommand(newPodShellCommand(opts));
  pod.AddCommand(newPodTunnelCommand(opts));
  pod.AddCommand(newPodPortForwardCommand(opts));
}

}  // namespace cli
