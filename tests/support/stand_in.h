#pragma once
// The endless wait of a stand-in program (a browser that stays open, a
// pager nobody leaves, a child that traps the signals it is sent), bound to
// the test's process: a test killed at its time limit leaves no stand-in
// behind. A stand-in that the program under test or the signal module's
// child start begins can be given no parent-death signal, and its parent
// may be the program rather than the test, so the wait watches the test's
// process itself. Header-only.
//
//   dir.Write("xdg-open", "#!/bin/sh\nexec " + test_support::UntilTheTestEnds() + "\n", true);

#include <unistd.h>

#include <string>

namespace test_support {

/// A shell command that waits, as `sleep infinity` would, until this
/// test's process has ended (GNU tail looks once a second), and that a
/// signal at its default action ends at once: what a stand-in execs, or
/// starts in the background and waits for.
inline std::string UntilTheTestEnds() { return "tail -f /dev/null --pid=" + std::to_string(::getpid()); }

/// Shell lines that wait until this test's process has ended, in a wait
/// that each trapped signal interrupts (its trap runs at once) and that
/// goes on after it: the end of a stand-in that traps signals and stays.
inline std::string TrapsUntilTheTestEnds() {
  return UntilTheTestEnds() + " & waiter=$!\nwhile kill -0 $waiter 2>/dev/null; do wait $waiter; done\n";
}

}  // namespace test_support
