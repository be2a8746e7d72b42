#pragma once
// The signal dispositions a test relies on, whatever its runner left it. A
// test binary that a script starts with "&" ignores SIGINT and SIGQUIT, and
// a signal the process ignores stays ignored: it reaches no hold of the
// program's signal module, and a shell started with it ignored cannot trap
// it. So a test that sends a signal sets it to its default first, and a
// child a test starts itself (the program, a shell, the demo server) begins
// with every signal at its default and none blocked, as a user's shell
// starts it. Header-only.
//
//   const test_support::DefaultSignals defaults(process::kEndingSignals);
//   kill(getpid(), SIGINT);   // reaches the hold of the command under test

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <initializer_list>
#include <span>
#include <vector>

namespace test_support {

/// While it lives, `signals` are at their default action in this process
/// and in the children it starts; their dispositions before come back at
/// its end.
class DefaultSignals {
 public:
  explicit DefaultSignals(std::span<const int> signals) : signals_(signals.begin(), signals.end()) {
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    before_.resize(signals_.size());
    for (size_t i = 0; i < signals_.size(); ++i) sigaction(signals_[i], &byDefault, &before_[i]);
  }
  DefaultSignals(std::initializer_list<int> signals) : DefaultSignals(std::span(signals.begin(), signals.size())) {}
  ~DefaultSignals() {
    for (size_t i = 0; i < signals_.size(); ++i) sigaction(signals_[i], &before_[i], nullptr);
  }
  DefaultSignals(const DefaultSignals&) = delete;
  DefaultSignals& operator=(const DefaultSignals&) = delete;

 private:
  std::vector<int> signals_;
  std::vector<struct sigaction> before_;
};

/// Every signal: for posix_spawnattr_setsigdefault, so that a spawned child
/// begins with each at its default action.
inline sigset_t EverySignal() {
  sigset_t all;
  sigfillset(&all);
  return all;
}

/// In a child forked from the test, before its exec: every signal at its
/// default action and none blocked, and the child killed once the test's
/// process is gone, so that a test killed at its time limit leaves it
/// behind no more than one that ends. `test` is the test's process ID,
/// taken before the fork. The parent-death signal comes when the thread
/// that forked ends: fork from a thread that outlives the child. Only
/// async-signal-safe calls, as a fork of a threaded process allows.
inline void BeginAsTheTestsChild(pid_t test) {
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &byDefault, nullptr);  // SIGKILL, SIGSTOP: refused, as they are
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != test) _exit(127);  // the test ended before the signal was asked for
}

}  // namespace test_support
