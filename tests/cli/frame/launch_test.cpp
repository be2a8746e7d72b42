// runChild: a helper program run and waited for, its output copied, and the
// ways its wait can go wrong: a cancel before the start, during the copy,
// during the wait and while the child is being reaped, and a failed poll of
// its pipes.
//
// This file stands in for poll, waitpid and kill of the C library within
// the test binary (compiled on its own, without the library's inline
// wrappers), so that a test can fail a poll or act right after a reap;
// outside the test that asks, each only hands the call on.

#undef _FORTIFY_SOURCE

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <sstream>
#include <thread>

#include "core/context.h"
#include "internal/cli/frame/launch.h"

namespace {

// Set by a test on its own thread only.
thread_local int tFailNextPoll = 0;                    // errno of the next poll, once
thread_local std::function<void(pid_t)> tAfterReap;  // called after waitpid reaped a child

std::atomic<pid_t> gReaped{0};             // the child reaped last under tAfterReap
std::atomic<bool> gKilledReaped{false};  // a signal went to that PID after the reap

template <class F>
F Next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int poll(struct pollfd* fds, nfds_t n, int timeout) {
  if (tFailNextPoll != 0) {
    errno = tFailNextPoll;
    tFailNextPoll = 0;
    return -1;
  }
  static const auto next = Next<int (*)(struct pollfd*, nfds_t, int)>("poll");
  return next(fds, n, timeout);
}

extern "C" pid_t waitpid(pid_t pid, int* status, int options) {
  static const auto next = Next<pid_t (*)(pid_t, int*, int)>("waitpid");
  const pid_t got = next(pid, status, options);
  if (got > 0 && tAfterReap) {
    gReaped = got;
    tAfterReap(got);
  }
  return got;
}

extern "C" int kill(pid_t pid, int sig) {
  if (pid > 0 && pid == gReaped.load()) gKilledReaped = true;
  static const auto next = Next<int (*)(pid_t, int)>("kill");
  return next(pid, sig);
}

namespace {

using namespace std::chrono_literals;

struct ChildRun {
  core::Status status;
  std::string out, err;
  std::chrono::steady_clock::duration took{};
};

ChildRun RunShell(const core::Context& ctx, const std::string& script) {
  cli::Runtime runtime;  // no descriptors of its own: the output comes through pipes
  ChildRun r;
  std::ostringstream out, err;
  const auto start = std::chrono::steady_clock::now();
  r.status = cli::runChild(ctx, runtime, out, err, "/bin/sh", {"sh", "-c", script}, {});
  r.took = std::chrono::steady_clock::now() - start;
  r.out = out.str();
  r.err = err.str();
  return r;
}

TEST(RunChildTest, OutcomesAndOutput) {
  struct Case {
    std::string script;
    std::string error;  // "" for success
    std::string out, err;
  };
  const Case cases[] = {
      {"echo out; echo err >&2", "", "out\n", "err\n"},
      {"exit 3", "exit status 3", "", ""},
      {"kill -TERM $$", "signal: terminated", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    const ChildRun r = RunShell(core::Context::Background(), c.script);
    EXPECT_EQ(r.status ? "" : r.status.error().message(), c.error);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

// A cancel while the output is copied, and one while the child runs on
// after closing its output (the wait, not the copy, is under way).
TEST(RunChildTest, CancelKillsTheChildAndReapsIt) {
  for (const char* script : {"echo started; exec sleep 30", "echo started; exec sleep 30 >/dev/null 2>&1"}) {
    SCOPED_TRACE(script);
    auto [ctx, cancel] = core::WithCancel(core::Context::Background());
    gReaped = 0;
    tAfterReap = [](pid_t) {};
    std::thread canceller([cancel = cancel] {
      std::this_thread::sleep_for(100ms);
      cancel();
    });
    const ChildRun r = RunShell(ctx, script);
    canceller.join();
    tAfterReap = nullptr;
    ASSERT_FALSE(r.status);
    EXPECT_TRUE(core::Is(r.status.error(), core::ErrCanceled)) << r.status.error().message();
    EXPECT_EQ(r.out, "started\n");
    EXPECT_LT(r.took, 10s);
    ASSERT_GT(gReaped.load(), 0);
    EXPECT_EQ(waitpid(gReaped.load(), nullptr, WNOHANG), -1) << "no zombie is left";
  }
}

TEST(RunChildTest, ACommandCancelledBeforehandStartsNoChild) {
  auto [ctx, cancel] = core::WithCancel(core::Context::Background());
  cancel();
  gReaped = 0;
  tAfterReap = [](pid_t) {};
  const ChildRun r = RunShell(ctx, "echo started");
  tAfterReap = nullptr;
  ASSERT_FALSE(r.status);
  EXPECT_TRUE(core::Is(r.status.error(), core::ErrCanceled)) << r.status.error().message();
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(gReaped.load(), 0) << "no child was started";
}

// Once the child is reaped its PID may name another process at any time: a
// cancel from then on must not signal it.
TEST(RunChildTest, ACancelAfterTheReapSignalsNothing) {
  auto [ctx, cancel] = core::WithCancel(core::Context::Background());
  gReaped = 0;
  gKilledReaped = false;
  tAfterReap = [cancel = cancel](pid_t) { cancel(); };
  const ChildRun r = RunShell(ctx, "exit 0");
  tAfterReap = nullptr;
  EXPECT_TRUE(r.status) << r.status.error().message();
  EXPECT_GT(gReaped.load(), 0);
  EXPECT_FALSE(gKilledReaped.load());
  gReaped = 0;
}

// A failed poll ends the copying: the pipes are closed, so that a child
// still writing (more than a pipe holds) cannot keep the wait from ending,
// and the failure is the outcome.
TEST(RunChildTest, AFailedPollClosesThePipesBeforeTheWait) {
  auto [ctx, cancel] = core::WithCancel(core::Context::Background());
  // Should the wait hang, the cancel ends it after a while and the test fails.
  std::atomic<bool> done{false};
  std::thread guard([&done, cancel = cancel] {
    for (int i = 0; i < 500 && !done; ++i) std::this_thread::sleep_for(10ms);
    cancel();
  });
  tFailNextPoll = ENOMEM;
  const ChildRun r = RunShell(ctx, "head -c 1000000 /dev/zero; exit 0");
  tFailNextPoll = 0;
  done = true;
  guard.join();
  ASSERT_FALSE(r.status);
  EXPECT_EQ(r.status.error().message(), "poll /bin/sh: cannot allocate memory");
  EXPECT_LT(r.took, 5s);
}

}  // namespace
