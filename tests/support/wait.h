#pragma once
// Waiting for what another thread or process does: a condition checked
// until it holds, and a thread seen asleep in the kernel (blocked in a
// poll, a read or a wait). A test waits for the event it checks; the limit
// is only the failsafe that turns a fault into a failure instead of a hang,
// far beyond what a loaded machine takes. Header-only.
//
//   ASSERT_TRUE(test_support::WaitUntil([&] { return fs::exists(ready); }));

#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace test_support {

/// How long a test waits for an event before it gives up.
inline constexpr std::chrono::seconds kEventLimit{20};

/// Checks `condition` until it holds (true) or `limit` has passed (false).
/// The pause between checks grows from 1 ms to 50 ms: a quick event is seen
/// at once, a slow one (a child process starting) costs few checks.
template <class Condition>
bool WaitUntil(Condition condition, std::chrono::milliseconds limit = kEventLimit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::chrono::milliseconds pause{1};
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
  return true;
}

/// Sends `sig` to this process and waits until it is pending no more: the
/// program's signal thread has taken it.
inline bool SendToTheProcess(int sig) {
  if (::kill(::getpid(), sig) != 0) return false;
  return WaitUntil([sig] {
    sigset_t pending;
    return sigpending(&pending) == 0 && sigismember(&pending, sig) == 0;
  });
}

/// The kernel's id of the calling thread, for `Asleep`.
inline pid_t ThreadId() { return ::gettid(); }

/// Whether the thread `tid` of this process sleeps in the kernel (state S
/// in /proc): it waits in a blocking call, as opposed to running or being
/// ready to run. A thread that was just woken (by a signal, by data) is
/// ready to run until it blocks again.
inline bool Asleep(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  const std::string text((std::istreambuf_iterator<char>(stat)), {});
  const size_t paren = text.rfind(')');  // the name in parentheses may hold anything
  return paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] == 'S';
}

}  // namespace test_support
