// The signal watch: a signal cancels the run only while a watch lives, the
// handler before it comes back, and a signal the process ignores stays
// ignored.

#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <thread>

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
    for (int i = 0; i < 500 && !ctx.Done(); ++i) std::this_thread::sleep_for(10ms);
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
      const core::Context ctx = (*watch)->context();
      for (int i = 0; i < 500 && !ctx.Done(); ++i) std::this_thread::sleep_for(10ms);
      ASSERT_TRUE(ctx.Done());
      EXPECT_EQ((*watch)->caught(), SIGUSR1);
    }
    struct sigaction after {};
    sigaction(sig, nullptr, &after);
    EXPECT_EQ(after.sa_handler, SIG_IGN);
    sigaction(SIGUSR1, &beforeUsr1, nullptr);
    sigaction(sig, &before, nullptr);
  }
}

}  // namespace
