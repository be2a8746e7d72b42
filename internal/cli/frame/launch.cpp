#include "internal/cli/frame/launch.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <iterator>
#include <thread>

#include "core/ascii.h"
#include "core/file_descriptor.h"
#include "core/os_error.h"
#include "core/quote.h"
#include "internal/cli/frame/interrupt.h"
#include "internal/cli/frame/root.h"
#include "internal/cli/frame/runtime.h"

extern char** environ;

namespace cli {
namespace {

bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

bool IsEndingSignal(int sig) {
  return std::find(std::begin(kEndingSignals), std::end(kEndingSignals), sig) != std::end(kEndingSignals);
}

// Whether a child's end is what one of the ending signals makes of a
// program: killed by it, or ended with 128+signal after handling it (a
// shell, rclone).
bool EndedAsBySignal(const siginfo_t& ended) {
  if (ended.si_code == CLD_KILLED || ended.si_code == CLD_DUMPED) return IsEndingSignal(ended.si_status);
  return ended.si_code == CLD_EXITED && ended.si_status > 128 && IsEndingSignal(ended.si_status - 128);
}

// How long a child's end that looks like a signal's may come before our
// own signal is seen. Sent to the group, ours was queued before the child
// could even take its own, so it is either taken in at once (settle) or
// being delivered on another thread right then: a moment, even on a loaded
// machine. A child that was signalled alone costs this wait once.
constexpr std::chrono::milliseconds kLateSignalLimit{500};

}  // namespace

core::Result<std::string> lookPath(std::string_view program, std::string_view searchPath) {
  if (program.find('/') != std::string_view::npos) {
    std::string path(program);
    if (IsExecutableFile(path)) return path;
    return core::Fail(core::Quote(program) + " is not an executable file");
  }
  size_t start = 0;
  while (start <= searchPath.size()) {
    size_t end = searchPath.find(':', start);
    if (end == std::string_view::npos) end = searchPath.size();
    const std::string_view dir = searchPath.substr(start, end - start);
    if (!dir.empty() && dir.front() == '/') {
      std::string candidate(dir);
      candidate += '/';
      candidate += program;
      if (IsExecutableFile(candidate)) return candidate;
    }
    start = end + 1;
  }
  return core::Fail(core::Quote(program) + " not found in PATH");
}

core::Result<pid_t> spawnChild(const std::string& path, char* const argv[], char* const envp[],
                               const void* actions, bool ownSession) {
  // This process ignores SIGPIPE (a write to a gone reader is an error
  // here); a child gets the default back, and a mask of none whatever the
  // starting thread blocks. Handlers of ours end with the exec by themselves.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults, none;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &none);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (ownSession) flags |= POSIX_SPAWN_SETSID;
  posix_spawnattr_setflags(&attributes, flags);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, path.c_str(), static_cast<const posix_spawn_file_actions_t*>(actions),
                                    &attributes, argv, envp);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) return core::Fail(core::Error("fork/exec " + path + ": " + core::ErrnoReason(spawned)));
  return pid;
}

core::Status childOutcome(int status) {
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) return core::Ok();
    return core::Fail("exit status " + std::to_string(WEXITSTATUS(status)));
  }
  if (WIFSIGNALED(status)) {
    const char* name = ::strsignal(WTERMSIG(status));
    return core::Fail("signal: " + core::LowerFirstASCII(name != nullptr ? name : std::to_string(WTERMSIG(status))));
  }
  return core::Fail("exit status unknown");
}

core::Result<std::unique_ptr<signalRelay>> signalRelay::Start(const core::Context& parent) {
  std::unique_ptr<signalRelay> relay(new signalRelay());
  // The watch calls back on its own thread, never after it is gone.
  relay->watch_ = TRY(signalWatch::Start(parent, {}, {std::begin(kEndingSignals), std::end(kEndingSignals)},
                                         [raw = relay.get()](int sig) { raw->passOn(sig); }));
  return relay;
}

signalRelay::~signalRelay() = default;

void signalRelay::passOn(int sig) {
  int none = 0;
  caught_.compare_exchange_strong(none, sig);
  if (const pid_t pid = pid_.load(); pid > 0) ::kill(pid, sig);
}

int signalRelay::finish(const siginfo_t* ended) {
  watch_->settle();
  if (caught_.load() == 0 && ended != nullptr && EndedAsBySignal(*ended)) watch_->awaitSignal(kLateSignalLimit);
  pid_.store(0);
  watch_->end();
  return caught_.load();
}

void signalRelay::attach(pid_t pid) {
  pid_.store(pid);
  // A signal between the start and here found no child; it may reach the
  // child twice now, which ends it no differently.
  if (const int sig = caught_.load(); sig != 0) ::kill(pid, sig);
}

core::Result<int> reapChild(pid_t pid, const std::function<void(const siginfo_t* ended)>& beforeReap,
                            std::string_view name) {
  auto failed = [&](int number) {
    beforeReap(nullptr);
    return core::Fail(core::SystemError("wait", name, number));
  };
  // The wait is a poll of the child's descriptor (where the kernel has
  // one), as the other waits of the program are: a signal that comes while
  // it waits is handled at once, also under a runtime that holds handlers
  // back until a call it knows to block (ThreadSanitizer's).
  if (const core::FileDescriptor handle(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))); handle) {
    pollfd p{handle.Get(), POLLIN, 0};
    while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
  }
  siginfo_t ended{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOWAIT) != 0) {
    if (errno != EINTR) return failed(errno);
  }
  beforeReap(&ended);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return core::Fail(core::SystemError("wait", name, errno));
  }
  return status;
}

childProcess& childProcess::operator=(childProcess&& other) noexcept {
  if (this != &other) {
    (void)wait();
    pid_ = std::exchange(other.pid_, -1);
  }
  return *this;
}

void childProcess::signal(int sig) const {
  if (pid_ > 0) ::kill(pid_, sig);
}

core::Status childProcess::wait() {
  if (pid_ <= 0) return core::Ok();
  int status = 0;
  pid_t got = 0;
  while ((got = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  if (got < 0) return core::Fail(core::SystemError("wait", "child", errno));
  return childOutcome(status);
}

bool childProcess::waitFor(std::chrono::milliseconds limit) {
  if (pid_ <= 0) return true;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Readable once the child has ended; without it (an old kernel) the wait
  // looks again every few milliseconds.
  const core::FileDescriptor ended(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
  for (;;) {
    int status = 0;
    pid_t got = 0;
    while ((got = ::waitpid(pid_, &status, WNOHANG)) < 0 && errno == EINTR) {
    }
    if (got != 0) {  // ended, or not ours to wait for
      pid_ = -1;
      return true;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    if (ended) {
      pollfd p{ended.Get(), POLLIN, 0};
      (void)::poll(&p, 1, static_cast<int>(left.count()));
    } else {
      std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(10)));
    }
  }
}

void childProcess::leave() {
  if (pid_ <= 0) return;
  int status = 0;
  while (::waitpid(pid_, &status, WNOHANG) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

std::vector<char*> nullTerminated(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

core::Result<childProcess> startChild(std::string_view program, const std::vector<std::string>& args,
                                      std::string_view searchPath) {
  const std::string path = TRY(lookPath(program, searchPath));
  const std::string name(program);
  std::vector<std::string> argText{name};
  argText.insert(argText.end(), args.begin(), args.end());
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
  }
  auto pid = spawnChild(path, nullTerminated(argText).data(), environ, &actions, true);
  posix_spawn_file_actions_destroy(&actions);
  if (!pid) return core::Fail(core::Error::Wrap("starting " + name, pid.error()));
  return childProcess(*pid);
}

namespace {

// One of a child's standard output and error: the runtime's own descriptor
// (no pipe), or a pipe whose read end is copied to `sink`.
struct childOutput {
  core::Pipe pipe;
  std::ostream* sink = nullptr;
};

// Adds to `actions` where the child's standard output and error go: to the
// runtime's descriptors, else into pipes that are copied to `out` and `err`.
core::Result<std::array<childOutput, 2>> routeOutputs(posix_spawn_file_actions_t& actions, const Runtime& runtime,
                                                      std::ostream& out, std::ostream& err,
                                                      const std::string& path) {
  std::array<childOutput, 2> outputs;
  const int own[2] = {runtime.stdoutFd, runtime.stderrFd};
  std::ostream* streams[2] = {&out, &err};
  for (int i = 0; i < 2; ++i) {
    if (own[i] >= 0) {
      if (own[i] != i + 1) posix_spawn_file_actions_adddup2(&actions, own[i], i + 1);
      continue;
    }
    auto pipe = core::Pipe::Open();
    if (!pipe) return core::Fail(core::Error::Wrap("pipe " + path, pipe.error()));
    outputs[i].pipe = *std::move(pipe);
    posix_spawn_file_actions_adddup2(&actions, outputs[i].pipe.write.Get(), i + 1);
    outputs[i].sink = streams[i];
  }
  return outputs;
}

// Copies both pipes at once, so that a child filling one never blocks,
// until both ended; the errno of a failed poll, else 0.
int copyOutputs(std::array<childOutput, 2>& outputs) {
  pollfd fds[2];
  int open = 0;
  for (int i = 0; i < 2; ++i) {
    fds[i] = {outputs[i].pipe.read.Get(), POLLIN, 0};
    if (outputs[i].pipe.read) ++open;
  }
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[8192];
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        outputs[i].sink->write(buf, n);
        outputs[i].sink->flush();
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;
        --open;
      }
    }
  }
  return 0;
}

}  // namespace

core::Status runChild(const core::Context& ctx, const Runtime& runtime, std::ostream& out, std::ostream& err,
                      const std::string& path, const std::vector<std::string>& args,
                      const std::vector<std::string>& env) {
  if (auto e = ctx.Err()) return core::Fail(*e);
  out.flush();
  err.flush();
  std::unique_ptr<signalRelay> relay = TRY(signalRelay::Start(ctx));

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  core::Result<std::array<childOutput, 2>> routed = routeOutputs(actions, runtime, out, err, path);
  if (!routed) {
    posix_spawn_file_actions_destroy(&actions);
    return core::Fail(std::move(routed).error());
  }
  std::array<childOutput, 2>& outputs = *routed;

  std::vector<std::string> argText = args;
  std::vector<std::string> envText = env;
  const core::Result<pid_t> spawned =
      spawnChild(path, nullTerminated(argText).data(), nullTerminated(envText).data(), &actions);
  posix_spawn_file_actions_destroy(&actions);
  for (childOutput& o : outputs) o.pipe.write.Reset();
  const pid_t pid = TRY(spawned);

  relay->attach(pid);
  core::CancelRegistration killOnCancel = ctx.OnCancel([pid] { ::kill(pid, SIGKILL); });

  const int pollFailure = copyOutputs(outputs);
  // Nobody reads the pipes any more. Closed, they let a child that still
  // writes end (EPIPE) instead of blocking on a full pipe while we wait.
  for (childOutput& o : outputs) o.pipe.read.Reset();

  // The child stays a zombie until the cancel's kill and the relay are
  // gone: until it is reaped its PID cannot name another process.
  int caught = 0;
  const core::Result<int> reaped = reapChild(
      pid,
      [&](const siginfo_t* ended) {
        killOnCancel.Reset();
        caught = relay->finish(ended);
        relay.reset();
      },
      path);
  if (caught != 0) return core::Fail(newSignalExit(caught));
  const int status = TRY(reaped);
  if (pollFailure != 0) return core::Fail(core::SystemError("poll", path, pollFailure));
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return core::Ok();
  // A child killed because the command was cancelled: the cancellation is
  // what happened.
  if (auto e = ctx.Err()) return core::Fail(*e);
  return childOutcome(status);
}

}  // namespace cli
