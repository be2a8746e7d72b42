#pragma once
// Child processes: one type for every program the command starts (the
// browser opener, the pager, rclone). A Child starts with standard input,
// output and error and no other descriptor of ours, with the signal
// dispositions a program expects (SIGPIPE, which this program ignores, back
// at its default, and nothing blocked), its output where the caller says
// (its own descriptors, or a pipe copied into a stream), and ends before
// the program does: it is waited for, and while it runs the signals that
// end the program reach it, passed on by the signal thread from the hold
// that holds them (ForwardFrom); a child outside our process group also
// stops and continues with the program (Group). A signal sent to the process group
// (Ctrl+C, a closed terminal) reaches the child as well, which may end by
// it before the program has taken in its own; so once the child's end is
// seen, the hold takes in what is still pending, and for a child that
// ended as by one of the ending signals it waits a moment for ours, before
// the child is reaped. Its PID is never signalled once it is reaped.
//
//   auto relay = TRY(process::SignalHold::Begin());
//   process::Child child = TRY(process::Child::Start(path, {.argv = {"rclone", "copy", ...}}));
//   child.ForwardFrom(*relay);
//   const core::Result<int> status = child.Wait(ctx);   // ctx's end kills it
//   if (const int sig = relay->End(); sig != 0) ... ended by the signal ...
//
// process::Run does just that for a program that the command waits for.
//
// Thread-safety: a Child is used by one thread at a time.

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/file_descriptor.h"
#include "internal/process/signals.h"

namespace process {

/// The executable file `program` names: itself when it holds a "/", else the
/// first match in the directories of `searchPath` (a PATH value; empty and
/// relative entries are skipped, so that a file in the working directory is
/// never picked by accident). "%q not found in PATH" otherwise.
core::Result<std::string> LookPath(std::string_view program, std::string_view searchPath);

/// The argv or envp form of `texts` for an exec: pointers into them (which
/// must outlive the exec), then a null.
std::vector<char*> NullTerminated(std::vector<std::string>& texts);

/// Success for a wait status of a clean 0; "exit status %d" or "signal: %s"
/// otherwise.
core::Status ChildOutcome(int status);

/// Where one of a child's standard output and error goes.
class Output {
 public:
  /// /dev/null.
  static Output Null() { return {}; }
  /// A pipe whose bytes are copied into `stream` as they come.
  static Output Into(std::ostream& stream) { return Output(-1, &stream); }
  /// `fd` when it is one (>= 0; what `stream` holds is flushed first, so
  /// that it comes before the child's output), else a pipe into `stream`.
  static Output Of(std::ostream& stream, int fd) { return Output(fd, &stream); }

 private:
  friend class Child;
  Output() = default;
  Output(int fd, std::ostream* stream) : fd_(fd), stream_(stream) {}
  int fd_ = -1;
  std::ostream* stream_ = nullptr;
};

enum class Input {
  Null,  // /dev/null
  Pipe,  // a pipe whose write end the starter takes (Child::TakeInput)
};

struct ChildOptions {
  /// argv[0] is the name the child sees; each entry goes over as one
  /// argument exactly as given (no shell).
  std::vector<std::string> argv;
  /// NAME=value entries; none: this process's environment.
  std::optional<std::vector<std::string>> env;
  Input input = Input::Null;
  Output out = Output::Null();
  Output err = Output::Null();
  Group group = Group::Ours;
};

class Child {
 public:
  /// Starts `path`. Errors: "fork/exec PATH: reason", also when one of its
  /// set-up steps (its descriptors, its signals, its group) cannot be
  /// made, and the reason when a pipe or the copy of its output cannot be
  /// set up (nothing is started then).
  static core::Result<Child> Start(const std::string& path, ChildOptions options);

  Child();
  /// Waits for the child, unless it was waited for or left.
  ~Child();
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  /// Started, and neither waited for nor left.
  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  /// The write end of the child's standard input (Input::Pipe); an empty
  /// descriptor once taken.
  core::FileDescriptor TakeInput();

  /// `hold` passes the signals it holds on to the child from now on
  /// (those that came before at once) until the child is waited for or
  /// left; the hold must live that long.
  void ForwardFrom(SignalHold& hold);

  /// Waits for the child's end; `cancel`'s end kills it meanwhile. With a
  /// hold forwarding to it, the hold takes in the signals still pending
  /// once the end is seen, and waits up to half a second for one when the
  /// child ended as by an ending signal and none came yet. Then reaps it:
  /// the wait status, or "wait PATH: reason", or "poll PATH: reason" when
  /// its output could not be copied (the pipes are closed then, so that a
  /// child that still writes ends instead of blocking).
  core::Result<int> Wait(const core::Context& cancel = core::Context::Background());
  /// Waits up to `limit` for the child's end: true once it ended and was
  /// reaped (and the copy of its output ended), or when there is none;
  /// false while it still runs.
  bool WaitFor(std::chrono::milliseconds limit);
  /// Lets the child go without waiting: reaped when it has already ended,
  /// else left to run on (a browser opener may be the browser itself, which
  /// must not hold up the command). Nothing is passed on to it any more.
  /// A child whose output is copied into a stream cannot be left: the copy
  /// must end before the stream may go, so it is waited for (Wait).
  void Leave();

  struct Copier;  // internal

 private:
  // Waits for the end without reaping: until `deadline` (none: for good).
  // Whether it ended, and waitid's record of how.
  bool AwaitEnd(std::optional<std::chrono::steady_clock::time_point> deadline, siginfo_t* ended);
  void StopForwarding();
  void Kill();
  core::Result<int> Reap(int options);

  std::string path_;
  pid_t pid_ = -1;
  core::FileDescriptor pidfd_;  // readable once the child has ended
  core::FileDescriptor input_;
  std::unique_ptr<Copier> copier_;
  SignalHold* forwarder_ = nullptr;
  Group group_ = Group::Ours;
};

/// Starts `program` (looked up in `searchPath`) with `args` beside the
/// command: in a session of its own, its standard streams on /dev/null.
/// Errors: "starting NAME: ..." and LookPath's.
core::Result<Child> Launch(std::string_view program, const std::vector<std::string>& args,
                           std::string_view searchPath);

/// Runs `path` and waits for it, the ending signals passed on to it (held
/// from before its start until it is reaped); `ctx`'s end kills it. Once it
/// has ended: SignalEndError of a signal that came meanwhile, else
/// ChildOutcome of its status (the cancellation when `ctx` ended and the
/// child did not end with 0), or Wait's error. A `ctx` that ended already
/// starts nothing.
core::Status Run(const core::Context& ctx, const std::string& path, ChildOptions options);

}  // namespace process
