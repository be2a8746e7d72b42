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
void Pump(int fd, std::ostream* sink) {
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    sink->write(buf, n);
  }
  sink->flush();
  ::close(fd);
}

// Where one of the pager's output streams goes: the descriptor behind
// `stream` when it is the process's own, else a pipe fed into `stream`.
struct OutputEnd {
  int childFd = -1;   // what the child gets
  int readFd = -1;    // our end of a pipe, or -1
  bool ownsChildFd = false;
};

bool Connect(std::ostream& stream, std::ostream& own, int ownFd, OutputEnd& end) {
  if (&stream == &own && ownFd >= 0) {
    stream.flush();  // what was written before goes out before the pager's text
    end.childFd = ownFd;
    return true;
  }
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  end.readFd = fds[0];
  end.childFd = fds[1];
  end.ownsChildFd = true;
  return true;
}

void CloseEnds(OutputEnd& a, OutputEnd& b) {
  for (OutputEnd* e : {&a, &b}) {
    if (e->ownsChildFd && e->childFd >= 0) ::close(e->childFd);
    e->childFd = -1;
  }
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
  if (gone_ || fd_ < 0) return true;  // the pager went: drop the rest
  if (core::WriteAll(fd_, std::string_view(data, size))) return true;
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

void quitTolerant::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// ---- pager ----------------------------------------------------------------------

pager::~pager() { (void)wait(); }

core::Status pager::wait() {
  input_.close();
  int status = 0;
  bool waited = false;
  if (pid_ > 0) {
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    waited = true;
    pid_ = -1;
  }
  for (std::thread& t : pumps_) t.join();
  pumps_.clear();
  if (!waited) return core::Ok();
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
    return core::Fail("exit status " + std::to_string(WEXITSTATUS(status)));
  }
  if (WIFSIGNALED(status)) {
    return core::Fail("signal: " + core::LowerFirstASCII(strsignal(WTERMSIG(status))));
  }
  return core::Ok();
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
  int input[2];
  if (::pipe2(input, O_CLOEXEC) != 0) return nullptr;
  OutputEnd outEnd, errEnd;
  if (!Connect(out, opts.runtime.Out(), opts.runtime.stdoutFd, outEnd) ||
      !Connect(err, opts.runtime.Err(), opts.runtime.stderrFd, errEnd)) {
    CloseEnds(outEnd, errEnd);
    for (int fd : {input[0], input[1], outEnd.readFd, errEnd.readFd}) {
      if (fd >= 0) ::close(fd);
    }
    return nullptr;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, outEnd.childFd, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, errEnd.childFd, STDERR_FILENO);
  // This process ignores SIGPIPE; the pager gets the default back.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  std::vector<std::string> args = *words;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, program->c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(input[0]);
  CloseEnds(outEnd, errEnd);
  if (spawned != 0) {
    ::close(input[1]);
    for (int fd : {outEnd.readFd, errEnd.readFd}) {
      if (fd >= 0) ::close(fd);
    }
    return nullptr;
  }

  std::unique_ptr<pager> p(new pager(input[1]));
  p->pid_ = pid;
  // Without a pump the pager's output would go nowhere: the pager is given
  // up (its input closed, its output ends closed, the child waited for) and
  // the caller prints directly.
  bool pumping = true;
  for (auto [fd, sink] : {std::pair{outEnd.readFd, &out}, std::pair{errEnd.readFd, &err}}) {
    if (fd < 0) continue;
    if (pumping) {
      auto pump = core::StartThread([fd = fd, sink = sink] { Pump(fd, sink); });
      if (pump) {
        p->pumps_.push_back(std::move(*pump));
        continue;
      }
      pumping = false;
    }
    ::close(fd);
  }
  if (!pumping) return nullptr;  // ~pager closes the input and waits
  return p;
}

}  // namespace cli
