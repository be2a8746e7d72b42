#pragma once
// What a test sets to steer the stand-ins of tests/support/libc_seams.h.
// A test file that only steers them includes this; the one file of the
// binary that defines the stand-ins includes libc_seams.h.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

#include <sys/types.h>

namespace libc_seams {

// Set by a test on its own thread only.
inline thread_local std::function<void(pid_t)> tAfterReap;  // called after waitpid reaped a child
inline thread_local std::function<void()> tAfterEnded;      // called after waitid saw a child's end
inline thread_local bool tTestThread = false;                // this thread runs the test

// errno of the next poll of two descriptors (a child's output being
// copied), on whichever thread it comes; once.
inline std::atomic<int> gFailNextPairPoll{0};

// A signal that the next rename sends to the process before it renames
// (a signal between a temporary file's creation and its rename); once.
inline std::atomic<int> gSignalInRename{0};

// errno of the next posix_spawn_file_actions_addclosefrom_np (a step of a
// child's set-up that fails); once. gSpawns counts the posix_spawn calls.
inline std::atomic<int> gFailCloseFrom{0};
inline std::atomic<int> gSpawns{0};

inline std::atomic<pid_t> gReaped{0};             // the child reaped last under tAfterReap
inline std::atomic<bool> gKilledReaped{false};  // a signal went to that PID after the reap

// While set, a poll on another thread than the test's (a helper thread of
// the program waiting for its pipe) waits first: until the hold ends (a
// thread is joined) or a failsafe of 10 s. A poll held by one hold goes on
// once that hold ended, also when the next one began before its thread got
// to run.
inline std::mutex gHoldMu;
inline std::condition_variable gHoldChanged;
inline std::atomic<bool> gHold{false};  // changed under gHoldMu
inline unsigned long gHoldsEnded = 0;   // under gHoldMu

inline void Hold(bool hold) {
  {
    std::lock_guard lock(gHoldMu);
    if (gHold && !hold) ++gHoldsEnded;
    gHold = hold;
  }
  gHoldChanged.notify_all();
}

}  // namespace libc_seams
