/*
 * Finds installed programs on a search path and runs one as a child process whose output reaches
 * the command's streams. runChild starts the child with posix_spawn and puts standard input on
 * /dev/null. Standard output and error each go either straight to a descriptor the runtime owns or
 * through a close-on-exec pipe that the parent drains with poll. While the child runs, a cancel
 * registration kills it with SIGKILL, and the wait status becomes a status naming the exit code or
 * the signal.
 */
#include "internal/cli/child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/os_error.h"

namespace cli {
namespace {

// Lowercases only an ASCII capital in the first position, so a system message such as "No such
// file or directory" reads naturally inside an error line.
std::string LowerFirst(std::string text) {
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

// Owns both ends of a pipe and closes whichever are still open when it leaves scope, which covers
// the early returns of runChild as well.
struct Pipe {
  int read = -1;
  int write = -1;
  ~Pipe() {
    if (read >= 0) ::close(read);
    if (write >= 0) ::close(write);
  }
};

}  // namespace

std::optional<std::string> lookPath(std::string_view name, std::string_view searchPath) {
  size_t start = 0;
  // Using start <= size lets a trailing ':' produce one last empty entry, which is then skipped;
  // "/bin:" therefore checks /bin only, and the loop ends once start passes the end.
  while (start <= searchPath.size()) {
    size_t end = searchPath.find(':', start);
    if (end == std::string_view::npos) end = searchPath.size();
    const std::string_view dir = searchPath.substr(start, end - start);
    start = end + 1;
    if (dir.empty() || dir.front() != '/') continue;
    std::string candidate(dir);
    // A missing separator is added, so "/usr/bin" and "/usr/bin/" both give "/usr/bin/" followed
    // by the name.
    if (candidate.back() != '/') candidate += '/';
    candidate += name;
    struct stat st {};
    // Two checks must both pass: S_ISREG with an execute bit rules out directories and
    // non-executable files, and access(X_OK) checks the current user's right to run the file.
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0 &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return std::nullopt;
}

core::Status runChild(const core::Context& ctx, const Runtime& runtime, std::ostream& out, std::ostream& err,
                      const std::string& path, const std::vector<std::string>& args,
                      const std::vector<std::string>& env) {
  // A context that is already cancelled fails here, before anything is spawned.
  if (auto e = ctx.Err()) return core::Fail(*e);
  // Flushing first keeps text the command has buffered ahead of the child's output when both reach
  // the same descriptor.
  out.flush();
  err.flush();

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's descriptor 0 is opened on /dev/null, so the child can never wait for terminal
  // input.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  Pipe outPipe, errPipe;
  std::ostream* sinks[2] = {nullptr, nullptr};
  int* readEnds[2] = {&outPipe.read, &errPipe.read};
  const int own[2] = {runtime.stdoutFd, runtime.stderrFd};
  Pipe* pipes[2] = {&outPipe, &errPipe};
  std::ostream* streams[2] = {&out, &err};
  for (int i = 0; i < 2; ++i) {
    // A descriptor the runtime owns is duplicated onto 1 or 2 (no call is made when it already has
    // that number) and gets no pipe and no sink.
    if (own[i] >= 0) {
      if (own[i] != i + 1) posix_spawn_file_actions_adddup2(&actions, own[i], i + 1);
      continue;
    }
    int fds[2];
    // O_CLOEXEC keeps the pipe ends out of the child except through the dup2 onto 1 or 2, because
    // dup2 clears that flag on the new copy.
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
  // posix_spawn takes non-const char pointers, so the strings are copied and the pointers come
  // from the copies; both arrays end in a null pointer.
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
  // The parent closes its write ends straight after the spawn; while it held them, the reads below
  // would never see end of file.
  for (Pipe* p : pipes) {
    if (p->write >= 0) {
      ::close(p->write);
      p->write = -1;
    }
  }
  // posix_spawn returns its error number as the result instead of setting errno.
  if (spawned != 0) return core::Fail(core::Error("fork/exec " + path + ": " + LowerFirst(std::strerror(spawned))));

  // The registration lasts from the spawn until the child is reaped; Reset after waitpid ends it.
  core::CancelRegistration killOnCancel = ctx.OnCancel([pid] { ::kill(pid, SIGKILL); });

  // Both pipes at once, so that a child filling one never blocks.
  pollfd fds[2];
  // An unused pipe keeps fd -1, which poll ignores, and does not count as open.
  int open = 0;
  for (int i = 0; i < 2; ++i) {
    fds[i] = {*readEnds[i], POLLIN, 0};
    if (*readEnds[i] >= 0) ++open;
  }
  // Loops until both pipes report end of file or an error; a poll failure other than EINTR ends
  // the loop early and goes on to waitpid.
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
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

  int status = 0;
  // waitpid is retried after EINTR; any other failure is reported with the path.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return core::Fail(core::SystemError("wait", path, errno));
  }
  killOnCancel.Reset();
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return core::Ok();
  // A child killed because the command was cancelled: the cancellation is
  // what happened.
  if (auto e = ctx.Err()) return core::Fail(*e);
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) return core::Ok();
    return core::Fail("exit status " + std::to_string(WEXITSTATUS(status)));
  }
  // The name from strsignal is lowercased, so SIGKILL typically reads "signal: killed"; when
  // strsignal returns null, the number is printed instead.
  if (WIFSIGNALED(status)) {
    const char* name = ::strsignal(WTERMSIG(status));
    return core::Fail("signal: " + LowerFirst(name != nullptr ? name : std::to_string(WTERMSIG(status))));
  }
  return core::Fail("exit status unknown");
}

}  // namespace cli
