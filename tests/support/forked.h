#pragma once
// A child forked without exec for a test that must see a process end (by
// a signal, or with a code) and then look at what it left: unlike a death
// test's fresh start of the binary, the child shares the test's state up
// to the fork (its folders, its descriptors). Header-only.

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>

namespace test_support {

/// The wait status of a child that runs `body` and then exits with 0.
inline int StatusOfForked(const std::function<void()>& body) {
  const pid_t pid = fork();
  if (pid == 0) {
    body();
    std::_Exit(0);
  }
  int status = -1;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

/// Whether `status` says the child was killed by `sig`.
inline bool KilledBy(int status, int sig) { return WIFSIGNALED(status) && WTERMSIG(status) == sig; }

}  // namespace test_support
