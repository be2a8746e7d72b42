#pragma once
// Stand-ins for poll, waitpid, waitid, kill, rename, pthread_join, posix_spawn
// and posix_spawn_file_actions_addclosefrom_np of the C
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
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "tests/support/libc_seams_hooks.h"

namespace libc_seams {

template <class F>
F Next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// Looked up on first use: a thread that another unit's static initializer
// started may call one before this unit's initializers ran.
inline auto nextPoll() {
  static const auto next = Next<int (*)(struct pollfd*, nfds_t, int)>("poll");
  return next;
}
inline auto nextJoin() {
  static const auto next = Next<int (*)(pthread_t, void**)>("pthread_join");
  return next;
}
inline auto nextWaitid() {
  static const auto next = Next<int (*)(idtype_t, id_t, siginfo_t*, int)>("waitid");
  return next;
}
inline auto nextWaitpid() {
  static const auto next = Next<pid_t (*)(pid_t, int*, int)>("waitpid");
  return next;
}
inline auto nextKill() {
  static const auto next = Next<int (*)(pid_t, int)>("kill");
  return next;
}
inline auto nextRename() {
  static const auto next = Next<int (*)(const char*, const char*)>("rename");
  return next;
}
inline auto nextCloseFrom() {
  static const auto next = Next<int (*)(posix_spawn_file_actions_t*, int)>("posix_spawn_file_actions_addclosefrom_np");
  return next;
}
inline auto nextSpawn() {
  static const auto next = Next<int (*)(pid_t*, const char*, const posix_spawn_file_actions_t*, const posix_spawnattr_t*, char* const*,
                 char* const*)>("posix_spawn");
  return next;
}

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
    const unsigned long ended = gHoldsEnded;
    gHoldChanged.wait_for(lock, std::chrono::seconds(10), [ended] { return !gHold || gHoldsEnded != ended; });
  }
  return nextPoll()(fds, n, timeout);
}

extern "C" int pthread_join(pthread_t thread, void** result) {
  using namespace libc_seams;
  if (gHold) Hold(false);
  return nextJoin()(thread, result);
}

extern "C" int waitid(idtype_t type, id_t id, siginfo_t* info, int options) {
  using namespace libc_seams;
  const int got = nextWaitid()(type, id, info, options);
  if (got == 0 && info->si_pid != 0 && tAfterEnded) tAfterEnded();
  return got;
}

extern "C" pid_t waitpid(pid_t pid, int* status, int options) {
  using namespace libc_seams;
  const pid_t got = nextWaitpid()(pid, status, options);
  if (got > 0 && tAfterReap) {
    gReaped = got;
    tAfterReap(got);
  }
  return got;
}

extern "C" int kill(pid_t pid, int sig) {
  using namespace libc_seams;
  if (pid > 0 && pid == gReaped.load()) gKilledReaped = true;
  return nextKill()(pid, sig);
}

extern "C" int rename(const char* from, const char* to) {
  using namespace libc_seams;
  if (const int sig = gSignalInRename.exchange(0); sig != 0) nextKill()(getpid(), sig);
  return nextRename()(from, to);
}

extern "C" int posix_spawn_file_actions_addclosefrom_np(posix_spawn_file_actions_t* actions, int from) noexcept {
  using namespace libc_seams;
  if (const int failure = gFailCloseFrom.exchange(0); failure != 0) return failure;
  return nextCloseFrom()(actions, from);
}

extern "C" int posix_spawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
                           const posix_spawnattr_t* attributes, char* const argv[], char* const envp[]) {
  using namespace libc_seams;
  ++gSpawns;
  return nextSpawn()(pid, path, actions, attributes, argv, envp);
}
