#pragma once
// Stand-ins for poll, waitpid, waitid, kill and pthread_join of the C
// library within a test binary, so that a test can fail a poll, act right
// after a reap or once a child's end is seen, or hold back the polls of the
// program's helper threads; outside the test that asks, each only hands
// the call on. Include it from exactly one source file of a binary, one that
// is compiled on its own (HALVON_TEST_ALONE in tests/CMakeLists.txt) and
// includes it first, without the library's inline wrappers.

#undef _FORTIFY_SOURCE

#include <dlfcn.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace libc_seams {

// Set by a test on its own thread only.
inline thread_local std::function<void(pid_t)> tAfterReap;  // called after waitpid reaped a child
inline thread_local std::function<void()> tAfterEnded;      // called after waitid saw a child's end
inline thread_local bool tTestThread = false;                // this thread runs the test

// errno of the next poll of two descriptors (a child's output being
// copied), on whichever thread it comes; once.
inline std::atomic<int> gFailNextPairPoll{0};

inline std::atomic<pid_t> gReaped{0};             // the child reaped last under tAfterReap
inline std::atomic<bool> gKilledReaped{false};  // a signal went to that PID after the reap

// While set, a poll on another thread than the test's (a helper thread of
// the program waiting for its pipe) waits first: until a thread is joined
// or a failsafe of 10 s.
inline std::mutex gHoldMu;
inline std::condition_variable gHoldChanged;
inline std::atomic<bool> gHold{false};  // changed under gHoldMu

inline void Hold(bool hold) {
  {
    std::lock_guard lock(gHoldMu);
    gHold = hold;
  }
  gHoldChanged.notify_all();
}

template <class F>
F Next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// Looked up before any test runs: kill may first be called from a signal
// handler, where dlsym must not run.
inline const auto nextPoll = Next<int (*)(struct pollfd*, nfds_t, int)>("poll");
inline const auto nextJoin = Next<int (*)(pthread_t, void**)>("pthread_join");
inline const auto nextWaitid = Next<int (*)(idtype_t, id_t, siginfo_t*, int)>("waitid");
inline const auto nextWaitpid = Next<pid_t (*)(pid_t, int*, int)>("waitpid");
inline const auto nextKill = Next<int (*)(pid_t, int)>("kill");

}  // namespace libc_seams

extern "C" int poll(struct pollfd* fds, nfds_t n, int timeout) {
  using namespace libc_seams;
  if (n == 2) {
    if (const int failure = gFailNextPairPoll.exchange(0); failure != 0) {
      errno = failure;
      return -1;
    }
  }
  if (!tTestThread && gHold) {
    std::unique_lock lock(gHoldMu);
    gHoldChanged.wait_for(lock, std::chrono::seconds(10), [] { return !gHold; });
  }
  return nextPoll(fds, n, timeout);
}

extern "C" int pthread_join(pthread_t thread, void** result) {
  using namespace libc_seams;
  if (gHold) Hold(false);
  return nextJoin(thread, result);
}

extern "C" int waitid(idtype_t type, id_t id, siginfo_t* info, int options) {
  using namespace libc_seams;
  const int got = nextWaitid(type, id, info, options);
  if (got == 0 && info->si_pid != 0 && tAfterEnded) tAfterEnded();
  return got;
}

extern "C" pid_t waitpid(pid_t pid, int* status, int options) {
  using namespace libc_seams;
  const pid_t got = nextWaitpid(pid, status, options);
  if (got > 0 && tAfterReap) {
    gReaped = got;
    tAfterReap(got);
  }
  return got;
}

extern "C" int kill(pid_t pid, int sig) {
  using namespace libc_seams;
  if (pid > 0 && pid == gReaped.load()) gKilledReaped = true;
  return nextKill(pid, sig);
}
