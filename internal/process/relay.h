#pragma once
// Within the module: how a child gets the signals a hold takes. Used by
// child.cpp (Child::ForwardFrom, its wait and its kill).

#include <sys/types.h>

#include "internal/process/signals.h"

namespace process {

struct Relay {
  /// `hold` passes each of its signals on to the child `pid` from now on
  /// (through `pidfd`, the child's pidfd, unless it is -1); those that came
  /// before are passed on at once. A child of our process group (Group::
  /// Ours) gets no keyboard signal the terminal sent, which reached it
  /// already; a child outside it stops and continues with the program.
  static void Forward(SignalHold& hold, pid_t pid, int pidfd, Group group);
  /// Passes nothing on from now on, so that the child may be reaped.
  static void StopForwarding(SignalHold& hold);
};

/// Sends `sig` to a child: through its pidfd when it has one (>= 0), which
/// can never reach another process that got its PID after it was reaped.
void SendSignal(int pidfd, pid_t pid, int sig);

}  // namespace process
