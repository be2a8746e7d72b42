#include "internal/cli/frame/pager.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/ascii.h"
#include "core/io.h"
#include "core/quote.h"
#include "core/text.h"
#include "core/thread.h"
#include "internal/cli/frame/launch.h"
#include "internal/cli/frame/output.h"

extern char** environ;

namespace cli {
namespace {

// Copies what the pager writes into `sink` until the pager closes its end.
void Pump(const core::FileDescriptor& fd, std::ostream* sink) {
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd.Get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    sink->write(buf, n);
  }
  sink->flush();
}

// Where one of the pager's output streams goes: the descriptor behind
// `stream` when it is the process's own, else a pipe fed into `stream`.
struct OutputEnd {
  int childFd = -1;  // what the child gets: the process's own, or pipe.write
  core::Pipe pipe;   // empty for the process's own descriptor
};

bool Connect(std::ostream& stream, std::ostream& own, int ownFd, OutputEnd& end) {
  if (&stream == &own && ownFd >= 0) {
    stream.flush();  // what was written before goes out before the pager's text
    end.childFd = ownFd;
    return true;
  }
  auto pipe = core::Pipe::Open();
  if (!pipe) return false;
  end.pipe = *std::move(pipe);
  end.childFd = end.pipe.write.Get();
  return true;
}

}  // namespace

terminalFacts stdoutTerminal(const cmdline::Command& cmd, const rootOptions& opts) {
  if (&cmd.OutOrStdout() != &opts.runtime.Out() || !opts.isTTY()) return {};
  int rows = 0;
  if (opts.runtime.terminalRows) rows = opts.runtime.terminalRows().value_or(0);
  return {true, rows > 0 ? rows : 0};
}

// ---- quitTolerant -------------------------------------------------------------

bool quitTolerant::writeAll(const char* data, size_t size) {
  if (relay_ != nullptr && relay_->caught() != 0) {
    errno = EINTR;
    return false;
  }
  if (gone_ || !fd_) return true;  // the pager went: drop the rest
  if (core::WriteAll(fd_.Get(), std::string_view(data, size))) return true;
  if (errno == EPIPE || errno == EBADF) {
    gone_ = true;
    return true;
  }
  return false;
}

std::streamsize quitTolerant::xsputn(const char* s, std::streamsize n) {
  return writeAll(s, static_cast<size_t>(n)) ? n : 0;
}

quitTolerant::int_type quitTolerant::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  const char ch = traits_type::to_char_type(c);
  return writeAll(&ch, 1) ? c : traits_type::eof();
}

void quitTolerant::close() { fd_.Reset(); }

// ---- pager ----------------------------------------------------------------------

pager::~pager() { (void)wait(); }

core::Status pager::wait() {
  input_.close();
  input_.stopOnSignal(nullptr);  // the relay ends below
  if (pid_ <= 0) return core::Ok();
  int caught = 0;
  const core::Result<int> status = reapChild(
      std::exchange(pid_, -1),
      [this, &caught](const siginfo_t* ended) {
        caught = relay_->finish(ended);
        relay_.reset();
      },
      "pager");
  for (std::thread& t : pumps_) t.join();
  pumps_.clear();
  terminal_.reset();
  if (caught != 0) return core::Fail(newSignalExit(caught));
  if (!status) return core::Fail(status.error());
  return childOutcome(*status);
}

std::optional<std::vector<std::string>> pagerCommand(
    std::string_view pagerValue, const std::function<std::optional<std::string>(std::string_view)>& find) {
  const std::vector<std::string_view> fields = core::SplitAtASCIISpace(pagerValue);
  std::vector<std::string> words(fields.begin(), fields.end());
  if (!words.empty()) {
    if (words[0] == "cat" || !find(words[0])) return std::nullopt;
    return words;
  }
  if (!find("less")) return std::nullopt;
  return std::vector<std::string>{"less", "-R", "-F", "-X", "+G"};
}

core::Result<bool> resolvePagerMode(std::string_view mode) {
  const std::string m = modeKeyword(mode);
  if (m == "off" || m == "none" || m == "false" || m == "never") return false;
  if (m.empty() || m == "auto") return true;
  return core::Fail("unknown --pager " + core::Quote(mode) + " (want auto or never)");
}

core::Result<std::unique_ptr<pager>> startPager(const rootOptions& opts, std::string_view mode, std::ostream& out,
                                                std::ostream& err) {
  if (!TRY(resolvePagerMode(mode))) return nullptr;
  const std::string pathList = opts.runtime.Getenv("PATH");
  auto find = [&pathList](std::string_view program) -> std::optional<std::string> {
    auto path = lookPath(program, pathList);
    if (!path) return std::nullopt;
    return *std::move(path);
  };
  const std::optional<std::vector<std::string>> words = pagerCommand(opts.runtime.Getenv("PAGER"), find);
  if (!words) return nullptr;
  const std::optional<std::string> program = find((*words)[0]);
  if (!program) return nullptr;

  // A pager that cannot be started is no failure: the caller prints directly.
  auto input = core::Pipe::Open();
  if (!input) return nullptr;
  OutputEnd outEnd, errEnd;
  if (!Connect(out, opts.runtime.Out(), opts.runtime.stdoutFd, outEnd) ||
      !Connect(err, opts.runtime.Err(), opts.runtime.stderrFd, errEnd)) {
    return nullptr;
  }

  // The pager sets the terminal's mode for its keys; whatever it leaves,
  // the mode from now is put back when it ended.
  std::optional<term::RawMode> terminal;
  if (opts.isTTY() && term::IsTerminal(opts.runtime.stdinFd)) {
    if (auto kept = term::RawMode::Keep(opts.runtime.stdinFd)) terminal.emplace(std::move(*kept));
  }
  // The signals that end the program reach the pager from its start until
  // it is waited for.
  auto relay = signalRelay::Start(core::Context::Background());
  if (!relay) return nullptr;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input->read.Get(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, outEnd.childFd, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, errEnd.childFd, STDERR_FILENO);
  std::vector<std::string> args = *words;
  const core::Result<pid_t> spawned = spawnChild(*program, nullTerminated(args).data(), environ, &actions);
  posix_spawn_file_actions_destroy(&actions);
  // Only the child writes to its output pipes: their ends close when it ends.
  input->read.Reset();
  outEnd.pipe.write.Reset();
  errEnd.pipe.write.Reset();
  if (!spawned) return nullptr;

  std::unique_ptr<pager> p(new pager(std::move(input->write)));
  if (terminal) p->terminal_.emplace(std::move(*terminal));
  p->pid_ = *spawned;
  (*relay)->attach(*spawned);
  p->relay_ = *std::move(relay);
  p->input_.stopOnSignal(p->relay_.get());
  // Without a pump the pager's output would go nowhere: the pager is given
  // up (its input closed, its output ends closed, the child waited for) and
  // the caller prints directly.
  bool pumping = true;
  for (auto [end, sink] : {std::pair{&outEnd, &out}, std::pair{&errEnd, &err}}) {
    if (!end->pipe.read || !pumping) continue;  // a read end not pumped closes with its OutputEnd
    auto fd = std::make_shared<core::FileDescriptor>(std::move(end->pipe.read));
    auto pump = core::StartThread([fd, sink = sink] { Pump(*fd, sink); });
    if (pump) {
      p->pumps_.push_back(std::move(*pump));
    } else {
      pumping = false;
    }
  }
  if (!pumping) return nullptr;  // ~pager closes the input and waits
  return p;
}

}  // namespace cli
