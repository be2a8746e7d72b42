#pragma once
// Starting helper programs: one that runs beside the command (the browser
// opener), and one that a command runs and waits for (rclone). Every child
// ends before the program does: a signal that ends the program (SIGINT,
// SIGTERM, SIGHUP, SIGQUIT) is passed on to it, and it is waited for, before
// the program ends by that signal (newSignalExit). It makes no difference
// whether the signal was sent to the program alone or to its process group
// (Ctrl+C, a closed terminal), which the child may then end by before the
// program has seen its own: once the child's end is seen, the signal is
// taken in (signalRelay::finish) before the outcome is decided. Children
// start with the signal dispositions a program expects (SIGPIPE, which this
// one ignores, back to the default, and no signal blocked).

#include <signal.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/context.h"
#include "core/error.h"

namespace cli {

struct Runtime;  // frame/runtime.h
class signalWatch;  // frame/interrupt.h

/// The signals that end the program; while a child runs they reach it too.
inline constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

/// The executable file `program` names: itself when it holds a "/", else the
/// first match in the directories of `searchPath` (a PATH value; empty and
/// relative entries are skipped, so that a file in the working directory is
/// never picked by accident). "%q not found in PATH" otherwise.
core::Result<std::string> lookPath(std::string_view program, std::string_view searchPath);

/// posix_spawn of `path` with `argv` and `envp` (null-terminated), the
/// descriptors `actions` sets up (may be null), in a session of its own when
/// `ownSession`, with SIGPIPE at its default and no signal blocked. The
/// error is "fork/exec PATH: reason".
core::Result<pid_t> spawnChild(const std::string& path, char* const argv[], char* const envp[],
                               const void* actions, bool ownSession = false);

/// The argv or envp form of `texts` for spawnChild: pointers into them (which
/// must outlive the spawn), then a null.
std::vector<char*> nullTerminated(std::vector<std::string>& texts);

/// "exit status %d" or "signal: %s" for a wait status that is not a clean 0.
core::Status childOutcome(int status);

/// While it lives, each signal that ends the program is passed on to the
/// child it is attached to instead of ending the program; the first is
/// kept. Started before the child, so that no signal finds the child
/// started and unwatched; it must be finished before the child is reaped
/// (a reaped PID may name another process): see reapChild.
class signalRelay {
 public:
  static core::Result<std::unique_ptr<signalRelay>> Start(const core::Context& parent);
  ~signalRelay();
  signalRelay(const signalRelay&) = delete;
  signalRelay& operator=(const signalRelay&) = delete;

  /// Passes signals on to `pid` from now on, a signal that came before
  /// included.
  void attach(pid_t pid);
  /// The first signal that came; 0 while none did.
  int caught() const { return caught_.load(); }

  /// Once the attached child has ended (and before it is reaped): takes in
  /// a signal sent to the process group with the child's, which the child
  /// may have ended by first; when the child's end looks like one of the
  /// ending signals' (`ended`, waitid's record, may be null) and none came
  /// yet, waits a moment for it. Then passes nothing on any more, puts the
  /// handlers from before back and returns the first signal that came (0:
  /// none).
  int finish(const siginfo_t* ended);

 private:
  signalRelay() = default;
  void passOn(int sig);
  std::unique_ptr<signalWatch> watch_;
  std::atomic<pid_t> pid_{0};
  std::atomic<int> caught_{0};
};

/// Waits for `pid` to end, calls `beforeReap` while the child is not yet
/// reaped (to finish a relay, or a kill on cancel: until the reap its PID
/// cannot name another process) with waitid's record of its end (null when
/// the wait failed), then reaps it: the wait status, or "wait NAME: reason".
core::Result<int> reapChild(pid_t pid, const std::function<void(const siginfo_t* ended)>& beforeReap,
                            std::string_view name);

/// A child that runs beside the command, waited for when it goes (or by
/// wait); empty when none was started.
class childProcess {
 public:
  childProcess() = default;
  explicit childProcess(pid_t pid) : pid_(pid) {}
  ~childProcess() { (void)wait(); }
  childProcess(childProcess&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}
  childProcess& operator=(childProcess&& other) noexcept;
  childProcess(const childProcess&) = delete;
  childProcess& operator=(const childProcess&) = delete;

  bool running() const { return pid_ > 0; }
  /// Passes `sig` on; nothing once the child was waited for.
  void signal(int sig) const;
  /// Waits for the child's end, once: childOutcome of it.
  core::Status wait();
  /// Waits up to `limit` for the child's end: true once it ended (and was
  /// waited for) or when there is none, false while it still runs.
  bool waitFor(std::chrono::milliseconds limit);
  /// Lets the child go without waiting: reaped when it has already ended,
  /// else left to run on in its own session (a browser opener may be the
  /// browser itself, which must not hold up the command).
  void leave();

 private:
  pid_t pid_ = -1;
};

/// Starts `program` (looked up in `searchPath`) with `args`, each handed over
/// as one argument exactly as given (no shell), in a session of its own (so
/// that Ctrl+C at our terminal is not meant for it) and with its standard
/// streams on /dev/null, and returns without waiting for it.
core::Result<childProcess> startChild(std::string_view program, const std::vector<std::string>& args,
                                      std::string_view searchPath);

/// Runs `path` with `args` (args[0] is the program's name) and the
/// environment `env` (NAME=value entries), standard input on /dev/null,
/// standard output and error on `out` and `err` (the process's own
/// descriptors when the runtime has them, else copied through pipes).
/// Waits for the child; the context's end kills it, never a process that
/// took its PID after it. A signal that ends the program is passed on to the
/// child, and once the child has ended the result is newSignalExit of that
/// signal. Fails with "exit status %d" or "signal: %s" when the child
/// does not end with 0, with "fork/exec PATH: reason" when it cannot be
/// started, and with "poll PATH: reason" when its output could not be
/// waited for (the pipes are closed then, and the child's end awaited).
core::Status runChild(const core::Context& ctx, const Runtime& runtime, std::ostream& out, std::ostream& err,
                      const std::string& path, const std::vector<std::string>& args,
                      const std::vector<std::string>& env);

}  // namespace cli
