#include "internal/cli/frame/launch.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/ascii.h"
#include "core/os_error.h"
#include "core/quote.h"

extern char** environ;

namespace cli {
namespace {

struct Pipe {
  int read = -1;
  int write = -1;
  ~Pipe() {
    if (read >= 0) ::close(read);
    if (write >= 0) ::close(write);
  }
};

bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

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

core::Status startDetached(std::string_view program, const std::vector<std::string>& args,
                           std::string_view searchPath) {
  const std::string path = TRY(lookPath(program, searchPath));
  // Everything the children need is made here: between fork and exec only
  // async-signal-safe calls are allowed.
  std::string name(program);
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(name.data());
  std::vector<std::string> owned(args);
  for (std::string& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (devNull < 0) return core::Fail(std::string("opening /dev/null: ") + core::ErrnoReason(errno));

  const pid_t child = fork();
  if (child < 0) {
    const int saved = errno;
    close(devNull);
    return core::Fail(std::string("starting ") + name + ": " + core::ErrnoReason(saved));
  }
  if (child == 0) {
    // The middle child only starts the program and ends, so that the program
    // is reparented to init and never waits to be reaped by us.
    const pid_t grandchild = fork();
    if (grandchild != 0) _exit(grandchild < 0 ? 1 : 0);
    setsid();  // Ctrl+C at our terminal is not meant for the browser
    dup2(devNull, STDIN_FILENO);
    dup2(devNull, STDOUT_FILENO);
    dup2(devNull, STDERR_FILENO);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &dfl, nullptr);  // an ignored SIGPIPE would be inherited
    execve(path.c_str(), argv.data(), environ);
    _exit(127);
  }
  close(devNull);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return core::Fail("starting " + name + ": fork failed");
  return core::Ok();
}

core::Status runChild(const core::Context& ctx, const Runtime& runtime, std::ostream& out, std::ostream& err,
                      const std::string& path, const std::vector<std::string>& args,
                      const std::vector<std::string>& env) {
  if (auto e = ctx.Err()) return core::Fail(*e);
  out.flush();
  err.flush();

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  Pipe outPipe, errPipe;
  std::ostream* sinks[2] = {nullptr, nullptr};
  int* readEnds[2] = {&outPipe.read, &errPipe.read};
  const int own[2] = {runtime.stdoutFd, runtime.stderrFd};
  Pipe* pipes[2] = {&outPipe, &errPipe};
  std::ostream* streams[2] = {&out, &err};
  for (int i = 0; i < 2; ++i) {
    if (own[i] >= 0) {
      if (own[i] != i + 1) posix_spawn_file_actions_adddup2(&actions, own[i], i + 1);
      continue;
    }
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      posix_spawn_file_actions_destroy(&actions);
      return core::Fail(core::SystemError("pipe", path, errno));
    }
    pipes[i]->read = fds[0];
    pipes[i]->write = fds[1];
    posix_spawn_file_actions_adddup2(&actions, fds[1], i + 1);
    sinks[i] = streams[i];
  }

  std::vector<char*> argv;
  std::vector<std::string> argText = args;
  for (std::string& a : argText) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envText = env;
  std::vector<char*> envp;
  for (std::string& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  for (Pipe* p : pipes) {
    if (p->write >= 0) {
      ::close(p->write);
      p->write = -1;
    }
  }
  if (spawned != 0) return core::Fail(core::Error("fork/exec " + path + ": " + core::ErrnoReason(spawned)));

  core::CancelRegistration killOnCancel = ctx.OnCancel([pid] { ::kill(pid, SIGKILL); });

  // Both pipes at once, so that a child filling one never blocks.
  pollfd fds[2];
  int open = 0;
  for (int i = 0; i < 2; ++i) {
    fds[i] = {*readEnds[i], POLLIN, 0};
    if (*readEnds[i] >= 0) ++open;
  }
  int pollFailure = 0;
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      pollFailure = errno;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[8192];
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->write(buf, n);
        sinks[i]->flush();
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;
        --open;
      }
    }
  }
  // Nobody reads the pipes any more. Closed, they let a child that still
  // writes end (EPIPE) instead of blocking on a full pipe while we wait.
  for (int* end : readEnds) {
    if (*end >= 0) ::close(*end);
    *end = -1;
  }

  // The child stays a zombie until the cancel's kill is unregistered: until
  // it is reaped its PID cannot name another process.
  siginfo_t ended{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOWAIT) != 0) {
    if (errno != EINTR) return core::Fail(core::SystemError("wait", path, errno));
  }
  killOnCancel.Reset();
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return core::Fail(core::SystemError("wait", path, errno));
  }
  if (pollFailure != 0) return core::Fail(core::SystemError("poll", path, pollFailure));
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return core::Ok();
  // A child killed because the command was cancelled: the cancellation is
  // what happened.
  if (auto e = ctx.Err()) return core::Fail(*e);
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

}  // namespace cli
