/*
 * Tests term::SignalPipe. After Open, Route takes over a set of signals so that each one raised is
 * kept and handed back by Take in the order raised; Take empties what it returns. Restore, or the
 * destructor, puts back the handlers from before Route. A CountingHandler set up first counts what
 * reaches the earlier handler, so a count of zero shows the pipe held the signal.
 */
#include "internal/term/signal_pipe.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <cstring>
#include <vector>

namespace {

// Bumped by CountBefore from signal context; shared by every CountingHandler, so it counts
// deliveries of both signals together.
std::atomic<int> gBefore{0};
void CountBefore(int) { gBefore.fetch_add(1); }

// Sets a counting handler for `sig` for the test's span, and the one from
// before back at its end.
class CountingHandler {
 public:
  explicit CountingHandler(int sig) : sig_(sig) {
    struct sigaction action {};
    action.sa_handler = CountBefore;
    sigemptyset(&action.sa_mask);
    // old_ keeps the disposition from before, for the destructor to set back.
    sigaction(sig_, &action, &old_);
    // Reset after installing, so each test's count starts at zero.
    gBefore = 0;
  }
  ~CountingHandler() { sigaction(sig_, &old_, nullptr); }

 private:
  int sig_;
  struct sigaction old_ {};
};

using Signals = std::vector<int>;

TEST(SignalPipeTest, RoutedSignalsArriveAsBytes) {
  CountingHandler usr1(SIGUSR1), usr2(SIGUSR2);
  term::SignalPipe pipe;
  ASSERT_TRUE(pipe.Open());
  EXPECT_EQ(pipe.Take(), Signals{}) << "nothing before a signal";
  pipe.Route({SIGUSR1, SIGUSR2});
  raise(SIGUSR2);
  raise(SIGUSR1);
  raise(SIGUSR2);
  EXPECT_EQ(pipe.Take(), (Signals{SIGUSR2, SIGUSR1, SIGUSR2}));
  EXPECT_EQ(pipe.Take(), Signals{}) << "each signal is taken once";
  EXPECT_EQ(gBefore.load(), 0) << "the handler from before is left out while routed";

  pipe.Restore();
  raise(SIGUSR1);
  EXPECT_EQ(pipe.Take(), Signals{});
  EXPECT_EQ(gBefore.load(), 1) << "the handler from before is back";
}

TEST(SignalPipeTest, NestedRoutesHandTheSignalBack) {
  CountingHandler usr1(SIGUSR1), usr2(SIGUSR2);
  term::SignalPipe outer, inner;
  ASSERT_TRUE(outer.Open());
  ASSERT_TRUE(inner.Open());
  outer.Route({SIGUSR1, SIGUSR2});
  inner.Route({SIGUSR1});

  raise(SIGUSR1);
  raise(SIGUSR2);
  EXPECT_EQ(inner.Take(), Signals{SIGUSR1}) << "the inner pipe takes over what it routes";
  EXPECT_EQ(outer.Take(), Signals{SIGUSR2}) << "and only that";

  inner.Restore();
  raise(SIGUSR1);
  EXPECT_EQ(inner.Take(), Signals{});
  EXPECT_EQ(outer.Take(), Signals{SIGUSR1}) << "the outer pipe has its signal back";

  outer.Restore();
  raise(SIGUSR1);
  raise(SIGUSR2);
  EXPECT_EQ(outer.Take(), Signals{});
  // Two deliveries after outer.Restore, one of SIGUSR1 and one of SIGUSR2, both reach CountBefore
  // through the shared counter: 2.
  EXPECT_EQ(gBefore.load(), 2);
}

TEST(SignalPipeTest, TheDestructorRestores) {
  CountingHandler usr1(SIGUSR1);
  {
    term::SignalPipe pipe;
    ASSERT_TRUE(pipe.Open());
    pipe.Route({SIGUSR1, SIGKILL, 0, NSIG});  // the ones that cannot be routed are passed over
    raise(SIGUSR1);
    EXPECT_EQ(pipe.Take(), Signals{SIGUSR1});
  }
  raise(SIGUSR1);
  // Only this raise, after the pipe's scope, is counted; the routed one before it was not, so the
  // count is 1.
  EXPECT_EQ(gBefore.load(), 1);
}

// A signal the process ignores stays ignored through a route and after it:
// under nohup a hang-up must end no wait and no screen.
TEST(SignalPipeTest, IgnoredSignalsStayIgnored) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGWINCH, SIGUSR1}) {
    SCOPED_TRACE(strsignal(sig));
    struct sigaction ignore {}, old {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    // old keeps the test runner's disposition, set back at the loop's end.
    ASSERT_EQ(sigaction(sig, &ignore, &old), 0);
    auto disposition = [sig] {
      struct sigaction now {};
      sigaction(sig, nullptr, &now);
      return now.sa_handler;
    };
    {
      term::SignalPipe pipe;
      ASSERT_TRUE(pipe.Open());
      pipe.Route({sig});
      EXPECT_EQ(disposition(), SIG_IGN);
      raise(sig);
      EXPECT_EQ(pipe.Take(), Signals{});
      pipe.Restore();
      EXPECT_EQ(disposition(), SIG_IGN);
      // Routed again so that the destructor alone does the restore checked below.
      pipe.Route({sig});  // the destructor restores as well
    }
    EXPECT_EQ(disposition(), SIG_IGN);
    sigaction(sig, &old, nullptr);
  }
}

}  // namespace
