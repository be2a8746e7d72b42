#include "internal/process/child.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

#include "core/ascii.h"
#include "core/os_error.h"
#include "core/quote.h"
#include "core/scope_exit.h"
#include "core/thread.h"
#include "internal/process/relay.h"

extern char** environ;

namespace process {
namespace {

bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// Whether a child's end is what one of the ending signals makes of a
// program: killed by it, or ended with 128+signal after handling it (a
// shell, rclone).
bool LooksEndedByAnEndingSignal(const siginfo_t& ended) {
  if (ended.si_code == CLD_KILLED || ended.si_code == CLD_DUMPED) return IsEndingSignal(ended.si_status);
  return ended.si_code == CLD_EXITED && ended.si_status > 128 && IsEndingSignal(ended.si_status - 128);
}

// How long a child's end that looks like a signal's may come before our
// own signal is seen. Sent to the group, ours was queued before the child
// could even take its own, so it is either taken in at once (Settle) or
// being delivered on another thread right then: a moment, even on a loaded
// machine. A child that was signalled alone costs this wait once.
constexpr std::chrono::milliseconds kLateSignalLimit{500};

// The error of a child that could not be started: "fork/exec PATH: reason".
core::Error StartError(const std::string& path, int failed) {
  return core::Error("fork/exec " + path + ": " + core::ErrnoReason(failed));
}

}  // namespace

core::Result<std::string> LookPath(std::string_view program, std::string_view searchPath) {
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

std::vector<char*> NullTerminated(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

core::Status ChildOutcome(int status) {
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

// ---- the copy of a child's output -----------------------------------------------

// Copies the pipes of a child's standard output and error into their
// streams, both at once so that a child filling one never blocks, until
// both ended; on a thread of its own, so that the starter may write to the
// child's input meanwhile (the pager).
struct Child::Copier {
  struct End {
    core::FileDescriptor read;
    std::ostream* sink = nullptr;
  };
  End ends[2];
  std::thread thread;
  int failure = 0;  // errno of a failed poll; the pipes are closed then

  void Copy() {
    pollfd fds[2];
    int open = 0;
    for (int i = 0; i < 2; ++i) {
      fds[i] = {ends[i].read.Get(), POLLIN, 0};
      if (ends[i].read) ++open;
    }
    while (open > 0) {
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        failure = errno;
        // Nobody reads the pipes any more. Closed, they let a child that
        // still writes end (EPIPE) instead of blocking on a full pipe.
        for (End& end : ends) end.read.Reset();
        return;
      }
      for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || fds[i].revents == 0) continue;
        char buf[8192];
        const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
        if (n > 0) {
          ends[i].sink->write(buf, n);
          ends[i].sink->flush();
        } else if (n == 0 || errno != EINTR) {
          fds[i].fd = -1;
          --open;
        }
      }
    }
  }
};

// ---- Child ----------------------------------------------------------------------

core::Result<Child> Child::Start(const std::string& path, ChildOptions options) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  // Every step of the set-up is checked: a child that could not be set up
  // as asked is not started at all. `failed` is the first one's errno.
  int failed = posix_spawn_file_actions_init(&actions);
  if (failed != 0) return core::Fail(StartError(path, failed));
  const core::ScopeExit destroyActions([&actions] { posix_spawn_file_actions_destroy(&actions); });
  failed = posix_spawnattr_init(&attributes);
  if (failed != 0) return core::Fail(StartError(path, failed));
  const core::ScopeExit destroyAttributes([&attributes] { posix_spawnattr_destroy(&attributes); });
  const auto step = [&failed](int result) {
    if (failed == 0) failed = result;
  };

  core::Pipe input;
  if (options.input == Input::Pipe) {
    input = TRY(core::Pipe::Open());
    step(posix_spawn_file_actions_adddup2(&actions, input.read.Get(), STDIN_FILENO));
  } else {
    step(posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0));
  }
  auto copier = std::make_unique<Copier>();
  core::FileDescriptor writeEnds[2];
  bool copying = false;
  const Output* outputs[2] = {&options.out, &options.err};
  for (int i = 0; i < 2; ++i) {
    const Output& o = *outputs[i];
    const int target = i + 1;
    // What the stream holds goes out before what the child writes.
    if (o.stream_ != nullptr) o.stream_->flush();
    if (o.fd_ >= 0) {
      if (o.fd_ != target) step(posix_spawn_file_actions_adddup2(&actions, o.fd_, target));
    } else if (o.stream_ != nullptr) {
      core::Pipe pipe = TRY(core::Pipe::Open());
      step(posix_spawn_file_actions_adddup2(&actions, pipe.write.Get(), target));
      writeEnds[i] = std::move(pipe.write);
      copier->ends[i] = {std::move(pipe.read), o.stream_};
      copying = true;
    } else {
      step(posix_spawn_file_actions_addopen(&actions, target, "/dev/null", O_WRONLY, 0));
    }
  }
  // Nothing else of ours goes over: not the connections of a request under
  // way, not what this process inherited without close-on-exec.
  step(posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1));
  // This process ignores SIGPIPE (a write to a gone reader is an error
  // here) and blocks the signals it manages; a child gets the default back,
  // and a mask of none. A child in a group of its own is never in the
  // terminal's foreground: with SIGTTOU blocked, a terminal set to stop
  // background writers lets its output through, as it would from a session
  // of its own.
  sigset_t defaults, mask;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigemptyset(&mask);
  if (options.group == Group::Own) sigaddset(&mask, SIGTTOU);
  step(posix_spawnattr_setsigdefault(&attributes, &defaults));
  step(posix_spawnattr_setsigmask(&attributes, &mask));
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (options.group == Group::Own) {
    flags |= POSIX_SPAWN_SETPGROUP;
    step(posix_spawnattr_setpgroup(&attributes, 0));
  }
  if (options.group == Group::OwnSession) flags |= POSIX_SPAWN_SETSID;
  step(posix_spawnattr_setflags(&attributes, flags));
  if (failed != 0) return core::Fail(StartError(path, failed));
  // The copy starts before the child, so that a thread refused leaves no
  // child behind. It sees nothing until the child has the write ends.
  if (copying) copier->thread = TRY(core::StartThread([raw = copier.get()] { raw->Copy(); }));

  std::vector<std::string> argText = std::move(options.argv);
  std::vector<std::string> envText;
  if (options.env) envText = std::move(*options.env);
  std::vector<char*> argv = NullTerminated(argText);
  std::vector<char*> envp = NullTerminated(envText);
  pid_t pid = -1;
  const int spawned =
      ::posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), options.env ? envp.data() : environ);
  // Only the child writes to its output pipes, so their ends close when it
  // ends; only it reads its input.
  for (core::FileDescriptor& end : writeEnds) end.Reset();
  input.read.Reset();
  if (spawned != 0) {
    if (copier->thread.joinable()) copier->thread.join();
    return core::Fail(StartError(path, spawned));
  }
  Child child;
  child.path_ = path;
  child.pid_ = pid;
  // Until the child is reaped its PID names it, so this opens its own.
  child.pidfd_.Reset(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  child.group_ = options.group;
  child.input_ = std::move(input.write);
  if (copying) child.copier_ = std::move(copier);
  return child;
}

Child::Child() = default;

Child::~Child() {
  if (running()) (void)Wait();
}

Child::Child(Child&& other) noexcept
    : path_(std::move(other.path_)),
      pid_(std::exchange(other.pid_, -1)),
      pidfd_(std::move(other.pidfd_)),
      input_(std::move(other.input_)),
      copier_(std::move(other.copier_)),
      forwarder_(std::exchange(other.forwarder_, nullptr)),
      group_(other.group_) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    if (running()) (void)Wait();
    path_ = std::move(other.path_);
    pid_ = std::exchange(other.pid_, -1);
    pidfd_ = std::move(other.pidfd_);
    input_ = std::move(other.input_);
    copier_ = std::move(other.copier_);
    forwarder_ = std::exchange(other.forwarder_, nullptr);
    group_ = other.group_;
  }
  return *this;
}

core::FileDescriptor Child::TakeInput() { return std::move(input_); }

void Child::ForwardFrom(SignalHold& hold) {
  if (!running()) return;
  forwarder_ = &hold;
  Relay::Forward(hold, pid_, pidfd_ ? pidfd_.Get() : -1, group_);
}

void Child::StopForwarding() {
  if (forwarder_ != nullptr) Relay::StopForwarding(*forwarder_);
  forwarder_ = nullptr;
}

bool Child::AwaitEnd(std::optional<std::chrono::steady_clock::time_point> deadline, siginfo_t* ended) {
  // A poll of the child's descriptor, which can keep to a deadline; waitid
  // below then reads how it ended without reaping it.
  bool readable = false;
  if (pidfd_) {
    pollfd p{pidfd_.Get(), POLLIN, 0};
    for (;;) {
      int timeout = -1;
      if (deadline) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
        timeout = static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
      }
      const int ready = ::poll(&p, 1, timeout);
      if (ready > 0) {
        readable = true;
        break;
      }
      if (ready == 0) {
        errno = ETIMEDOUT;
        return false;
      }
      if (errno != EINTR) break;  // waitid below decides
    }
  }
  // Without a descriptor (an old kernel), a wait with a deadline looks
  // only once.
  const int options = WEXITED | WNOWAIT | (deadline && !readable ? WNOHANG : 0);
  for (;;) {
    ended->si_pid = 0;
    if (::waitid(P_PID, static_cast<id_t>(pid_), ended, options) == 0) break;
    if (errno != EINTR) return false;
  }
  if (ended->si_pid == 0) {
    errno = ETIMEDOUT;
    return false;
  }
  return true;
}

void Child::Kill() { SendSignal(pidfd_ ? pidfd_.Get() : -1, pid_, SIGKILL); }

core::Result<int> Child::Reap(int options) {
  assert(forwarder_ == nullptr && "a child is reaped only once nothing is passed on to it");
  int status = 0;
  pid_t got = 0;
  while ((got = ::waitpid(pid_, &status, options)) < 0 && errno == EINTR) {
  }
  const int failed = got < 0 ? errno : 0;
  pid_ = -1;
  pidfd_.Reset();
  if (failed != 0) return core::Fail(core::SystemError("wait", path_, failed));
  return status;
}

core::Result<int> Child::Wait(const core::Context& cancel) {
  if (!running()) return 0;
  input_.Reset();  // nobody writes to it any more: a child reading it sees its end
  siginfo_t ended{};
  bool seen = false;
  int failed = 0;
  {
    // Ends before the reap: until then the PID cannot name another process.
    const core::CancelRegistration killOnCancel = cancel.OnCancel([this] { Kill(); });
    seen = AwaitEnd(std::nullopt, &ended);
    if (!seen) failed = errno;
  }
  if (forwarder_ != nullptr) {
    forwarder_->Settle();
    if (seen && forwarder_->caught() == 0 && LooksEndedByAnEndingSignal(ended)) forwarder_->AwaitSignal(kLateSignalLimit);
  }
  StopForwarding();
  core::Result<int> status = core::Fail(core::SystemError("wait", path_, failed));
  if (seen) {
    status = Reap(0);
  } else {
    pid_ = -1;  // not ours to wait for
    pidfd_.Reset();
  }
  int copyFailure = 0;
  if (copier_) {
    if (copier_->thread.joinable()) copier_->thread.join();
    copyFailure = copier_->failure;
    copier_.reset();
  }
  if (status && copyFailure != 0) return core::Fail(core::SystemError("poll", path_, copyFailure));
  return status;
}

bool Child::WaitFor(std::chrono::milliseconds limit) {
  if (!running()) return true;
  siginfo_t ended{};
  if (!AwaitEnd(std::chrono::steady_clock::now() + limit, &ended) && errno == ETIMEDOUT) return false;
  StopForwarding();
  input_.Reset();
  (void)Reap(0);
  // Its output's pipes close with it (unless a child of its own holds
  // them): the copy ends.
  if (copier_ && copier_->thread.joinable()) copier_->thread.join();
  copier_.reset();
  return true;
}

void Child::Leave() {
  if (!running()) return;
  // A child whose output is copied is waited for: its copy ends with it.
  if (copier_) {
    (void)Wait();
    return;
  }
  StopForwarding();
  input_.Reset();
  (void)Reap(WNOHANG);
}

core::Result<Child> Launch(std::string_view program, const std::vector<std::string>& args,
                           std::string_view searchPath) {
  const std::string path = TRY(LookPath(program, searchPath));
  const std::string name(program);
  std::vector<std::string> argv{name};
  argv.insert(argv.end(), args.begin(), args.end());
  auto child = Child::Start(path, {.argv = std::move(argv), .group = Group::OwnSession});
  if (!child) return core::Fail(core::Error::Wrap("starting " + name, child.error()));
  return child;
}

core::Status Run(const core::Context& ctx, const std::string& path, ChildOptions options) {
  if (auto e = ctx.Err()) return core::Fail(*e);
  // Held from before the start, so that no signal finds the child started
  // and its signal not passed on.
  const std::unique_ptr<SignalHold> relay = TRY(SignalHold::Begin());
  Child child = TRY(Child::Start(path, std::move(options)));
  child.ForwardFrom(*relay);
  const core::Result<int> status = child.Wait(ctx);
  if (const int sig = relay->End(); sig != 0) return core::Fail(SignalEndError(sig));
  const int s = TRY(status);
  if (WIFEXITED(s) && WEXITSTATUS(s) == 0) return core::Ok();
  // A child killed because the command was cancelled: the cancellation is
  // what happened.
  if (auto e = ctx.Err()) return core::Fail(*e);
  return ChildOutcome(s);
}

}  // namespace process
