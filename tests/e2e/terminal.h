#pragma once
// The built program (or a shell that runs it) at a pseudo-terminal as a
// terminal window runs it: started as the session leader on the slave,
// what it draws read from the master, the terminal's mode and a process's
// state looked at from outside. Header-only.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "tests/support/pty.h"
#include "tests/support/signals.h"
#include "tests/support/wait.h"

namespace e2e {

/// Whether two modes of a terminal agree in every flag a program changes.
inline bool SameMode(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag && a.c_cflag == b.c_cflag;
}

/// What execve needs of `exe`, `args` and `env`, made before a fork.
struct ExecForm {
  ExecForm(const std::string& exe, const std::vector<std::string>& args, const std::map<std::string, std::string>& env)
      : argText{exe} {
    argText.insert(argText.end(), args.begin(), args.end());
    for (const auto& [name, value] : env) envText.push_back(name + "=" + value);
    for (std::string& a : argText) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);
  }
  std::vector<std::string> argText, envText;
  std::vector<char*> argv, envp;
};

/// `exe` with `args` on the slave of `pty` (its controlling terminal and all
/// three standard streams), in the environment `env`: the leader of a
/// session of its own, as a terminal window starts its shell. Every signal
/// is at its default action and none is blocked, but for those of
/// `blocked`; it is killed should the test end first. Call it from a thread
/// that outlives the child (see BeginAsTheTestsChild).
inline pid_t StartOnTerminal(const test_support::Pty& pty, const std::string& exe, const std::vector<std::string>& args,
                             const std::map<std::string, std::string>& env, const std::vector<int>& blocked = {}) {
  // Everything the child needs is made before the fork.
  ExecForm form(exe, args, env);
  sigset_t mask;
  sigemptyset(&mask);
  for (const int sig : blocked) sigaddset(&mask, sig);
  const int master = pty.master, slave = pty.slave;
  const pid_t test = getpid();
  const pid_t child = fork();
  if (child != 0) return child;
  test_support::BeginAsTheTestsChild(test);
  close(master);
  if (setsid() < 0 || ioctl(slave, TIOCSCTTY, 0) != 0) _exit(120);
  dup2(slave, 0);
  dup2(slave, 1);
  dup2(slave, 2);
  sigprocmask(SIG_SETMASK, &mask, nullptr);
  const rlimit noCore{0, 0};  // SIGQUIT dumps no core here
  setrlimit(RLIMIT_CORE, &noCore);
  execve(exe.c_str(), form.argv.data(), form.envp.data());
  _exit(121);
}

/// Opens `pty` as a terminal window of 24 rows and 80 columns.
inline bool OpenWindow(const test_support::Pty& pty) {
  const winsize size{24, 80, 0, 0};
  return pty.Open() && ioctl(pty.master, TIOCSWINSZ, &size) == 0;
}

/// The text of a file under /proc; empty once its process is gone (a read
/// of a vanished process fails, which a stream would throw for).
inline std::string ProcText(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return text;
}

/// The state letter in a /proc stat text; '?' when there is none.
inline char StateIn(const std::string& stat) {
  const size_t paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() ? stat[paren + 2] : '?';
}

/// The state letter of process `pid` ('T' when stopped, 'Z' once it ended
/// and waits for its parent, '?' once it is gone).
inline char StateOf(pid_t pid) { return StateIn(ProcText("/proc/" + std::to_string(pid) + "/stat")); }

/// Reads what the program draws until `ready` holds or the failsafe passed;
/// answers the terminal's colour question at once, as a terminal would.
inline bool Await(int master, std::string& drawn, const std::function<bool(const std::string&)>& ready) {
  bool answered = false;
  const auto deadline = std::chrono::steady_clock::now() + test_support::kEventLimit;
  while (!ready(drawn)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 20) > 0) {
      char buf[4096];
      const ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) return false;
      drawn.append(buf, static_cast<size_t>(n));
    }
    if (!answered && drawn.find("\x1b[c") != std::string::npos) {
      answered = true;
      (void)!write(master, "\x1b[?1;2c", 7);
    }
  }
  return true;
}

/// Waits for `child`, reading the terminal meanwhile so that it never blocks
/// on a full one; what it read goes to `drawn` when given. A child that has
/// not ended after 30 s (the failsafe of a test that fails) is killed. A
/// master of -1 (a terminal closed already) is not read: only waited.
inline int Reap(pid_t child, int master, std::string* drawn = nullptr) {
  using namespace std::chrono_literals;
  int status = 0;
  bool ended = false;
  const auto failsafe = std::chrono::steady_clock::now() + 30s;
  for (;;) {
    if (!ended) {
      if (std::chrono::steady_clock::now() > failsafe) kill(child, SIGKILL);
      const pid_t got = waitpid(child, &status, WNOHANG);
      if (got < 0) return -1;
      ended = got == child;
    }
    // Once it has ended, what it wrote last is still read.
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, ended ? 0 : 20) > 0) {
      char buf[4096];
      const ssize_t n = read(master, buf, sizeof buf);
      if (n > 0 && drawn != nullptr) drawn->append(buf, static_cast<size_t>(n));
      if (n > 0) continue;
    }
    if (ended) return status;
  }
}

}  // namespace e2e
