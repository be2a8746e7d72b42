#include "internal/cli/launch.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/quote.h"

extern char** environ;

namespace cli {
namespace {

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
  if (devNull < 0) return core::Fail(std::string("opening /dev/null: ") + std::strerror(errno));

  const pid_t child = fork();
  if (child < 0) {
    const int saved = errno;
    close(devNull);
    return core::Fail(std::string("starting ") + name + ": " + std::strerror(saved));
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

}  // namespace cli
