// The signal watch: a signal cancels the run only while a watch lives, the
// handler before it comes back, a signal the process ignores stays
// ignored, every signal that came is kept, and one still pending is taken
// in when asked.

#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/context.h"
#include "internal/cli/frame/interrupt.h"

namespace {

using namespace std::chrono_literals;

void KeepSignal(int) {}

TEST(SignalWatchTest, InterruptCancelsOnlyWhileWatched) {
  struct sigaction mine {};
  mine.sa_handler = KeepSignal;
  sigemptyset(&mine.sa_mask);
  struct sigaction before {};
  ASSERT_EQ(sigaction(SIGINT, &mine, &before), 0);
  {
    auto watch = cli::signalWatch::Start(core::Context::Background());
    ASSERT_TRUE(watch) << watch.error().message();
    EXPECT_FALSE(cli::signalWatch::Start(core::Context::Background())) << "one watch at a time";
    const core::Context ctx = (*watch)->context();
    EXPECT_FALSE(ctx.Done());
    ASSERT_EQ(kill(getpid(), SIGINT), 0);
    EXPECT_TRUE((*watch)->awaitSignal(10s));
    ASSERT_TRUE(ctx.Done());
    EXPECT_TRUE(core::Is(*ctx.Err(), core::ErrCanceled));
  }
  struct sigaction after {};
  sigaction(SIGINT, nullptr, &after);
  EXPECT_EQ(after.sa_handler, KeepSignal) << "the handler before the watch is back";
  // A new watch can start, and its parent's cancellation reaches it.
  auto [parent, cancel] = core::WithCancel(core::Context::Background());
  auto again = cli::signalWatch::Start(parent);
  ASSERT_TRUE(again);
  cancel();
  EXPECT_TRUE((*again)->context().Done());
  again->reset();
  sigaction(SIGINT, &before, nullptr);
}

// A signal the process ignores (nohup, a background job of a script) stays
// ignored while a watch lives, and after it: it cancels nothing.
TEST(SignalWatchTest, AnIgnoredSignalCancelsNothing) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(strsignal(sig));
    struct sigaction ignore {}, keep {}, before {}, beforeUsr1 {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    keep.sa_handler = KeepSignal;
    sigemptyset(&keep.sa_mask);
    ASSERT_EQ(sigaction(sig, &ignore, &before), 0);
    ASSERT_EQ(sigaction(SIGUSR1, &keep, &beforeUsr1), 0);
    {
      auto watch = cli::signalWatch::Start(core::Context::Background(), {sig, SIGUSR1});
      ASSERT_TRUE(watch) << watch.error().message();
      struct sigaction during {};
      sigaction(sig, nullptr, &during);
      EXPECT_EQ(during.sa_handler, SIG_IGN);
      // The signals come in order: had the ignored one been taken, it would
      // be the one the watch caught.
      ASSERT_EQ(kill(getpid(), sig), 0);
      ASSERT_EQ(kill(getpid(), SIGUSR1), 0);
      EXPECT_TRUE((*watch)->awaitSignal(10s));
      ASSERT_TRUE((*watch)->context().Done());
      EXPECT_EQ((*watch)->caught(), SIGUSR1);
    }
    struct sigaction after {};
    sigaction(sig, nullptr, &after);
    EXPECT_EQ(after.sa_handler, SIG_IGN);
    sigaction(SIGUSR1, &beforeUsr1, nullptr);
    sigaction(sig, &before, nullptr);
  }
}

// The handlers of SIGUSR1 and SIGUSR2 are this test's own while it lives
// (signals that no runner ignores or sends).
class OwnUserSignals {
 public:
  OwnUserSignals() {
    struct sigaction keep {};
    keep.sa_handler = KeepSignal;
    sigemptyset(&keep.sa_mask);
    sigaction(SIGUSR1, &keep, &before_[0]);
    sigaction(SIGUSR2, &keep, &before_[1]);
  }
  ~OwnUserSignals() {
    sigaction(SIGUSR1, &before_[0], nullptr);
    sigaction(SIGUSR2, &before_[1], nullptr);
  }

 private:
  struct sigaction before_[2];
};

// A second signal is kept beside the first (a termination after an
// interrupt), each once, in the order they came; what came is still there
// once the watch ended and the handlers from before are back.
TEST(SignalWatchTest, KeepsEverySignalThatCame) {
  const OwnUserSignals own;
  auto watch = cli::signalWatch::Start(core::Context::Background(), {SIGUSR1, SIGUSR2});
  ASSERT_TRUE(watch) << watch.error().message();
  for (int sig : {SIGUSR1, SIGUSR2, SIGUSR1}) {
    ASSERT_EQ(kill(getpid(), sig), 0);
    (*watch)->settle();
  }
  EXPECT_EQ((*watch)->end(), SIGUSR1);
  EXPECT_EQ((*watch)->received(), (std::vector<int>{SIGUSR1, SIGUSR2}));
  struct sigaction now {};
  sigaction(SIGUSR2, nullptr, &now);
  EXPECT_EQ(now.sa_handler, KeepSignal);
  EXPECT_TRUE((*watch)->context().Done());
}

// A signal that is still pending when the span asks (the thread that
// would take it blocks it) is taken in by settle, not left to come once the
// handlers from before are back. It is sent to this thread, which blocks
// it, so that no other thread of the test binary can take it first.
TEST(SignalWatchTest, SettleTakesAPendingSignalIn) {
  const OwnUserSignals own;
  sigset_t only, before;
  sigemptyset(&only);
  sigaddset(&only, SIGUSR2);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &only, &before), 0);
  {
    auto watch = cli::signalWatch::Start(core::Context::Background(), {SIGUSR2});
    ASSERT_TRUE(watch) << watch.error().message();
    ASSERT_EQ(pthread_kill(pthread_self(), SIGUSR2), 0);
    EXPECT_EQ((*watch)->caught(), 0);
    EXPECT_EQ((*watch)->settle(), SIGUSR2);
    EXPECT_TRUE((*watch)->context().Done());
  }
  const timespec none{0, 0};
  EXPECT_EQ(sigtimedwait(&only, nullptr, &none), -1) << "nothing is left pending";
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

}  // namespace
