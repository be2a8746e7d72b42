#pragma once
// Runs the built program as a child process, as a user's shell would: its
// own environment (a fresh HOME, TZ=UTC, no update check), the arguments
// given, standard input from /dev/null (or another path), standard output
// and error captured;
// standard output either a pipe or a pseudo-terminal of a given size; every
// signal at its default action and none blocked, whatever the test binary
// was started with; in the test's process group, or in one of its own. A
// Signaller signals it once it has got to the step a test wants to
// interrupt.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/signals.h"
#include "tests/support/wait.h"

namespace e2e {

struct Outcome {
  int code = -1;    // exit code; -1 when the program did not exit normally
  int signal = 0;   // the signal that ended the program; 0 when it exited
  std::string out;
  std::string err;
};

/// While it lives, a program started from this process dumps no core when
/// SIGQUIT ends it (children take the limit over).
class NoCoreDumps {
 public:
  NoCoreDumps() {
    getrlimit(RLIMIT_CORE, &before_);
    rlimit none = before_;
    none.rlim_cur = 0;
    setrlimit(RLIMIT_CORE, &none);
  }
  ~NoCoreDumps() { setrlimit(RLIMIT_CORE, &before_); }
  NoCoreDumps(const NoCoreDumps&) = delete;
  NoCoreDumps& operator=(const NoCoreDumps&) = delete;

 private:
  rlimit before_{};
};

/// Signals a started program once it has got somewhere. Start, called
/// from Program::onStart, begins a thread that waits until `ready` holds
/// and then sends `sig` to the program or, with `group`, to its process
/// group. Should the failsafe of the wait pass first, the program (or its
/// group) is killed instead, so that the test ends rather than hangs; a
/// program that ends before it is ready gets nothing. Sent, called once the
/// run is over, says whether the signal went out as meant.
class Signaller {
 public:
  Signaller(int sig, std::function<bool()> ready, bool group = false)
      : sig_(sig), group_(group), ready_(std::move(ready)) {}
  ~Signaller() { Join(); }
  Signaller(const Signaller&) = delete;
  Signaller& operator=(const Signaller&) = delete;

  void Start(pid_t pid) {
    thread_ = std::thread([this, target = group_ ? -pid : pid] {
      const bool ready = test_support::WaitUntil([this] { return ended_.load() || ready_(); });
      // Once the run is over the process is reaped and its ID may be
      // another's.
      if (ended_.load()) return;
      sent_ = ready;
      ::kill(target, ready ? sig_ : SIGKILL);
    });
  }

  bool Sent() {
    ended_ = true;
    Join();
    return sent_;
  }

 private:
  void Join() {
    if (thread_.joinable()) thread_.join();
  }

  const int sig_;
  const bool group_;
  const std::function<bool()> ready_;
  std::atomic<bool> ended_{false};
  bool sent_ = false;  // written by the thread, read after it was joined
  std::thread thread_;
};

/// A new temporary directory whose name starts with `prefix`, with a copy
/// of the built program in it as "halvon-ai" (one a test may replace or
/// stop without touching the build); the directory, or empty on failure.
inline std::string DirWithTheProgram(const std::string& prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "_XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) return {};
  std::error_code failed;
  std::filesystem::copy_file(HALVON_BINARY, pattern + "/halvon-ai", failed);
  if (failed || chmod((pattern + "/halvon-ai").c_str(), 0755) != 0) {
    std::filesystem::remove_all(pattern, failed);
    return {};
  }
  return pattern;
}

class Program {
 public:
  explicit Program(std::string path = HALVON_BINARY) : path_(std::move(path)) {
    std::string pattern = (std::filesystem::temp_directory_path() / "halvon_e2e_XXXXXX").string();
    home_ = mkdtemp(pattern.data()) != nullptr ? pattern : "/nonexistent";
    env["HOME"] = home_;
    env["XDG_CONFIG_HOME"] = home_ + "/.config";
    env["PATH"] = "/usr/bin:/bin";
    env["TZ"] = "UTC";
    env["HALVON_UPDATE_CHECK"] = "off";
  }
  ~Program() {
    std::error_code ignored;
    std::filesystem::remove_all(home_, ignored);
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  /// The child's whole environment; tests add or change entries.
  std::map<std::string, std::string> env;
  /// What the child's standard input is opened on (read-only), unless it
  /// runs on a terminal.
  std::string stdinPath = "/dev/null";
  /// Starts the child with standard output closed (a shell's ">&-"); its
  /// output is then "" whatever it tries to write.
  bool closeStdout = false;
  /// How the terminal of RunOnTerminal answers queries: once the output
  /// holds a trigger (the first of each pair), the reply is typed; a reply
  /// to the empty trigger is typed at the start.
  std::vector<std::pair<std::string, std::string>> terminalReplies;
  /// Called with the child's process ID once it runs (to signal it, say).
  std::function<void(pid_t)> onStart;
  /// Starts the child as an interactive shell starts a job: in a process
  /// group of its own (its ID is the child's), so that a test can signal
  /// the group as a terminal does without signalling itself.
  bool ownProcessGroup = false;

  Outcome Run(const std::vector<std::string>& args) const {
    int outPipe[2];
    if (pipe(outPipe) != 0) return {};
    return Start(args, outPipe);
  }

  /// As Run, with standard input and output on a pseudo-terminal of `rows`
  /// rows and `cols` columns, as at a user's terminal (standard error stays
  /// a pipe). The terminal is raw, so `out` holds the bytes exactly as the
  /// program wrote them; it answers as `terminalReplies` say.
  Outcome RunOnTerminal(const std::vector<std::string>& args, unsigned short rows,
                        unsigned short cols = 80) const {
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
      if (master >= 0) close(master);
      return {};
    }
    const int slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios mode{};
    const winsize size{rows, cols, 0, 0};
    if (slave < 0 || tcgetattr(slave, &mode) != 0) {
      if (slave >= 0) close(slave);
      close(master);
      return {};
    }
    cfmakeraw(&mode);
    tcsetattr(slave, TCSANOW, &mode);
    ioctl(slave, TIOCSWINSZ, &size);
    int ends[2] = {master, slave};
    return Start(args, ends, true);
  }

 private:
  // Runs the child with standard output on out[1] (and standard input too
  // when `terminal`) and reads out[0] (a pipe, or a terminal's master and
  // slave) and a pipe of standard error until both end, then waits for the
  // child. Closes both descriptors of `out`.
  Outcome Start(const std::vector<std::string>& args, int out[2], bool terminal = false) const {
    Outcome result;
    int* outPipe = out;
    int errPipe[2];
    if (pipe(errPipe) != 0) {
      close(out[0]);
      close(out[1]);
      return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (terminal) {
      posix_spawn_file_actions_adddup2(&actions, outPipe[1], 0);
    } else {
      posix_spawn_file_actions_addopen(&actions, 0, stdinPath.c_str(), O_RDONLY, 0);
    }
    if (closeStdout) {
      posix_spawn_file_actions_addclose(&actions, 1);
    } else {
      posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    }
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) posix_spawn_file_actions_addclose(&actions, fd);

    std::vector<std::string> argvText{path_};
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argvText) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envText;
    for (const auto& [k, v] : env) envText.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);

    // Nothing blocked, whatever this process blocks (the signals the
    // program's module takes, in every thread of a test binary too), and
    // nothing ignored that this process ignores.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    const sigset_t every = test_support::EverySignal();
    posix_spawnattr_setsigdefault(&attributes, &every);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (ownProcessGroup) {
      posix_spawnattr_setpgroup(&attributes, 0);
      flags |= POSIX_SPAWN_SETPGROUP;
    }
    posix_spawnattr_setflags(&attributes, flags);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, path_.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    close(outPipe[1]);
    close(errPipe[1]);
    if (spawned == 0) {
      if (onStart) onStart(pid);
      // Both pipes at once, so that a child filling one never blocks.
      pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
      std::string* sinks[2] = {&result.out, &result.err};
      std::vector<bool> replied(terminalReplies.size(), false);
      for (size_t k = 0; terminal && k < terminalReplies.size(); ++k) {
        const auto& [trigger, reply] = terminalReplies[k];
        if (!trigger.empty()) continue;
        replied[k] = true;
        (void)!write(outPipe[0], reply.data(), reply.size());
      }
      int open = 2;
      while (open > 0) {
        if (poll(fds, 2, -1) < 0) break;
        for (int i = 0; i < 2; ++i) {
          if (fds[i].fd < 0 || fds[i].revents == 0) continue;
          char buf[4096];
          ssize_t n = read(fds[i].fd, buf, sizeof buf);
          if (n > 0) {
            sinks[i]->append(buf, static_cast<size_t>(n));
            for (size_t k = 0; terminal && i == 0 && k < terminalReplies.size(); ++k) {
              const auto& [trigger, reply] = terminalReplies[k];
              if (replied[k] || result.out.find(trigger) == std::string::npos) continue;
              replied[k] = true;
              (void)!write(outPipe[0], reply.data(), reply.size());
            }
          } else if (n < 0 && errno == EINTR) {
            continue;
          } else {
            // The end of a pipe, or EIO from a terminal's master once the
            // child's side is closed.
            fds[i].fd = -1;
            --open;
          }
        }
      }
      int status = 0;
      if (waitpid(pid, &status, 0) == pid) {
        if (WIFEXITED(status)) result.code = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
      }
    }
    close(outPipe[0]);
    close(errPipe[0]);
    return result;
  }

  std::string path_;
  std::string home_;
};

}  // namespace e2e
