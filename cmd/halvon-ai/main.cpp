// Entry point of halvon-ai: everything happens in cli::Execute, which
// returns the exit code, so that destructors run and streams are flushed (a
// run that a signal ended is ended by that signal there, after the same
// clean-up).
#include <signal.h>

#include "internal/cli/root.h"
#include "internal/process/signals.h"

// The version text handed to Execute; the build sets it (the top-level
// CMakeLists.txt, cmake -DHALVON_VERSION=v0.59.0).
#ifndef HALVON_VERSION
#error "HALVON_VERSION is set by the build"
#endif

int main(int argc, char** argv) {
  // First thing, before any thread starts: the managed signals blocked in
  // this thread, which every later one inherits, and the thread that
  // handles them started (a parent's mask, which survives the exec,
  // changes nothing). Should the system refuse that thread, they are
  // unblocked again and the program ends by them as a plain one does.
  (void)process::StartSignalThread();
  // A reader that goes away (a pager the user quit, `| head`) makes writes
  // fail with EPIPE, which the command handles, instead of killing the
  // process by a signal.
  signal(SIGPIPE, SIG_IGN);
  // A parent that ignores SIGCHLD hands that on through exec; the kernel
  // would then reap our children itself, and no wait for one could tell how
  // it ended.
  signal(SIGCHLD, SIG_DFL);
  return cli::Execute(HALVON_VERSION, argc, argv);
}
