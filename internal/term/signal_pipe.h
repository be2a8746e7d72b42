#pragma once
// Signals as bytes on a pipe (the self-pipe pattern). A signal handler may
// do next to nothing, and what a signal should cause (a cancelled context, a
// redraw) takes locks; so while a SignalPipe routes a signal, the handler
// only writes the signal's number (every number fits a byte) to the pipe,
// and the owner's thread, polling ReadFd, does the work:
//
//   term::SignalPipe signals;
//   TRY(signals.Open());
//   signals.Route({SIGINT, SIGTERM});
//   ... poll signals.ReadFd() beside the rest; for (int sig : signals.Take()) ...
//   signals.Restore();  // or the destructor
//
// Routes nest: a pipe that routes a signal another pipe routes takes it
// over, and Restore hands it back along with the handler it replaced, so
// that the interrupt watch of a command and the terminal program inside it
// each get the signals meant for them. The inner one restores first, as
// scopes end; the outer one must not be gone before.
//
// Thread-safety: Open, Route, Restore and Take are for the owner's thread;
// the handler may run on any thread, at any time.

#include <signal.h>

#include <initializer_list>
#include <span>
#include <vector>

#include "core/error.h"
#include "core/file_descriptor.h"

namespace term {

class SignalPipe {
 public:
  SignalPipe() = default;
  /// Restores what Route replaced and closes the pipe.
  ~SignalPipe();
  SignalPipe(const SignalPipe&) = delete;
  SignalPipe& operator=(const SignalPipe&) = delete;

  /// Makes the pipe (both ends non-blocking, closed on exec); the error is
  /// the system's reason as strerror words it.
  core::Status Open();
  /// Has each of `signals` write to this pipe from now on, the handler it
  /// had kept for Restore. A signal the process ignores, and one whose
  /// handler cannot be set (SIGKILL, a number out of range), is left as it
  /// is: it never reaches the pipe.
  void Route(std::span<const int> signals);
  void Route(std::initializer_list<int> signals) { Route(std::span<const int>(signals.begin(), signals.size())); }
  /// Puts back the handlers Route replaced, newest first; a signal routed
  /// here goes back to the pipe that routed it before.
  void Restore();

  /// The descriptor to poll for readability; -1 before Open.
  int ReadFd() const { return pipe_.read.Get(); }
  /// The signals that arrived since the last call, oldest first; reads what
  /// is in the pipe without waiting.
  std::vector<int> Take();

 private:
  struct Replaced {
    int signal;
    struct sigaction handler;
    int route;  // the pipe's write end the signal went to, plus one; 0: none
  };
  core::Pipe pipe_;
  std::vector<Replaced> replaced_;
};

}  // namespace term
