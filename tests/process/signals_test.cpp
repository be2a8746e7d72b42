// The program's signal handling. A watch that cancels its context: only
// while it lives, the handler before it comes back, a signal the process
// ignores stays ignored, every signal that came is kept, and one still
// pending is taken in when asked. A hold without a thread: every arrival
// as a byte, holds nested, and what it passes on to a child. Last words,
// said before a signal nobody holds goes on.

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/context.h"
#include "internal/process/child.h"
#include "internal/process/signals.h"
#include "tests/support/wait.h"
#include "tests/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using Signals = std::vector<int>;

void KeepSignal(int) {}

process::SignalWatch::Options Only(std::vector<int> signals) { return {.signals = std::move(signals)}; }

TEST(SignalWatchTest, InterruptCancelsOnlyWhileWatched) {
  struct sigaction mine {};
  mine.sa_handler = KeepSignal;
  sigemptyset(&mine.sa_mask);
  struct sigaction before {};
  ASSERT_EQ(sigaction(SIGINT, &mine, &before), 0);
  {
    auto watch = process::SignalWatch::Start(core::Context::Background(), Only({SIGINT}));
    ASSERT_TRUE(watch) << watch.error().message();
    EXPECT_FALSE(process::SignalWatch::Start(core::Context::Background())) << "one watch at a time";
    const core::Context ctx = (*watch)->context();
    EXPECT_FALSE(ctx.Done());
    ASSERT_EQ(kill(getpid(), SIGINT), 0);
    EXPECT_TRUE((*watch)->AwaitSignal(10s));
    ASSERT_TRUE(ctx.Done());
    EXPECT_TRUE(core::Is(*ctx.Err(), core::ErrCanceled));
  }
  struct sigaction after {};
  sigaction(SIGINT, nullptr, &after);
  EXPECT_EQ(after.sa_handler, KeepSignal) << "the handler before the watch is back";
  // A new watch can start, and its parent's cancellation reaches it.
  auto [parent, cancel] = core::WithCancel(core::Context::Background());
  auto again = process::SignalWatch::Start(parent, Only({SIGINT}));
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
      auto watch = process::SignalWatch::Start(core::Context::Background(), Only({sig, SIGUSR1}));
      ASSERT_TRUE(watch) << watch.error().message();
      struct sigaction during {};
      sigaction(sig, nullptr, &during);
      EXPECT_EQ(during.sa_handler, SIG_IGN);
      // The signals come in order: had the ignored one been taken, it would
      // be the one the watch caught.
      ASSERT_EQ(kill(getpid(), sig), 0);
      ASSERT_EQ(kill(getpid(), SIGUSR1), 0);
      EXPECT_TRUE((*watch)->AwaitSignal(10s));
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
  auto watch = process::SignalWatch::Start(core::Context::Background(), Only({SIGUSR1, SIGUSR2}));
  ASSERT_TRUE(watch) << watch.error().message();
  for (int sig : {SIGUSR1, SIGUSR2, SIGUSR1}) {
    ASSERT_EQ(kill(getpid(), sig), 0);
    (*watch)->Settle();
  }
  EXPECT_EQ((*watch)->End(), SIGUSR1);
  EXPECT_EQ((*watch)->received(), (std::vector<int>{SIGUSR1, SIGUSR2}));
  struct sigaction now {};
  sigaction(SIGUSR2, nullptr, &now);
  EXPECT_EQ(now.sa_handler, KeepSignal);
  EXPECT_TRUE((*watch)->context().Done());
}

// A signal that is still pending when the span asks (the thread that
// would take it blocks it) is taken in by Settle, not left to come once the
// handlers from before are back. It is sent to this thread, which blocks
// it, so that no other thread of the test binary can take it first.
TEST(SignalWatchTest, SettleTakesAPendingSignalIn) {
  const OwnUserSignals own;
  sigset_t only, before;
  sigemptyset(&only);
  sigaddset(&only, SIGUSR2);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &only, &before), 0);
  {
    auto watch = process::SignalWatch::Start(core::Context::Background(), Only({SIGUSR2}));
    ASSERT_TRUE(watch) << watch.error().message();
    ASSERT_EQ(pthread_kill(pthread_self(), SIGUSR2), 0);
    EXPECT_EQ((*watch)->caught(), 0);
    EXPECT_EQ((*watch)->Settle(), SIGUSR2);
    (*watch)->End();
    EXPECT_TRUE((*watch)->context().Done());
  }
  const timespec none{0, 0};
  EXPECT_EQ(sigtimedwait(&only, nullptr, &none), -1) << "nothing is left pending";
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

// A window change only calls back: it cancels nothing and is no signal
// the watch caught.
TEST(SignalWatchTest, ANotifyingSignalCallsBackAndCancelsNothing) {
  const OwnUserSignals own;
  std::atomic<int> called{0};
  auto watch = process::SignalWatch::Start(core::Context::Background(),
                                           {.signals = {SIGUSR1}, .notify = {SIGUSR2}, .onNotify = [&called] { ++called; }});
  ASSERT_TRUE(watch) << watch.error().message();
  ASSERT_EQ(kill(getpid(), SIGUSR2), 0);
  EXPECT_TRUE(test_support::WaitUntil([&called] { return called.load() > 0; }));
  EXPECT_FALSE((*watch)->context().Done());
  EXPECT_EQ((*watch)->End(), 0);
  EXPECT_TRUE((*watch)->received().empty());
}

// ---- holds without a thread -------------------------------------------------------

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
    sigaction(sig_, &action, &old_);
    gBefore = 0;
  }
  ~CountingHandler() { sigaction(sig_, &old_, nullptr); }

 private:
  int sig_;
  struct sigaction old_ {};
};

std::unique_ptr<process::SignalHold> HoldOf(std::vector<int> signals) {
  auto hold = process::SignalHold::Begin(Only(std::move(signals)));
  EXPECT_TRUE(hold) << hold.error().message();
  return hold ? *std::move(hold) : nullptr;
}

TEST(SignalHoldTest, HeldSignalsArriveAsBytes) {
  CountingHandler usr1(SIGUSR1), usr2(SIGUSR2);
  auto hold = HoldOf({SIGUSR1, SIGUSR2});
  ASSERT_NE(hold, nullptr);
  EXPECT_EQ(hold->Take(), Signals{}) << "nothing before a signal";
  raise(SIGUSR2);
  raise(SIGUSR1);
  raise(SIGUSR2);
  EXPECT_EQ(hold->Take(), (Signals{SIGUSR2, SIGUSR1, SIGUSR2}));
  EXPECT_EQ(hold->Take(), Signals{}) << "each signal is taken once";
  EXPECT_EQ(gBefore.load(), 0) << "the handler from before is left out while held";

  hold->End();
  raise(SIGUSR1);
  EXPECT_EQ(hold->Take(), Signals{});
  EXPECT_EQ(gBefore.load(), 1) << "the handler from before is back";
}

TEST(SignalHoldTest, NestedHoldsHandTheSignalBack) {
  CountingHandler usr1(SIGUSR1), usr2(SIGUSR2);
  auto outer = HoldOf({SIGUSR1, SIGUSR2});
  auto inner = HoldOf({SIGUSR1});
  ASSERT_NE(outer, nullptr);
  ASSERT_NE(inner, nullptr);

  raise(SIGUSR1);
  raise(SIGUSR2);
  EXPECT_EQ(inner->Take(), Signals{SIGUSR1}) << "the inner hold takes over what it holds";
  EXPECT_EQ(outer->Take(), Signals{SIGUSR2}) << "and only that";

  inner->End();
  raise(SIGUSR1);
  EXPECT_EQ(inner->Take(), Signals{});
  EXPECT_EQ(outer->Take(), Signals{SIGUSR1}) << "the outer hold has its signal back";

  outer->End();
  raise(SIGUSR1);
  raise(SIGUSR2);
  EXPECT_EQ(outer->Take(), Signals{});
  EXPECT_EQ(gBefore.load(), 2);
}

// Holds may end in any order: the holder of a signal is always the newest
// hold of it that lives, and one that ended is never reached again.
TEST(SignalHoldTest, HoldsEndInAnyOrder) {
  CountingHandler usr1(SIGUSR1);
  auto first = HoldOf({SIGUSR1});
  auto second = HoldOf({SIGUSR1});
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  first->End();
  first.reset();
  raise(SIGUSR1);
  EXPECT_EQ(second->Take(), Signals{SIGUSR1});
  second->End();
  raise(SIGUSR1);
  EXPECT_EQ(second->Take(), Signals{});
  EXPECT_EQ(gBefore.load(), 1) << "the handler from before is back once both ended";
}

TEST(SignalHoldTest, TheDestructorRestores) {
  CountingHandler usr1(SIGUSR1);
  {
    auto hold = HoldOf({SIGUSR1, SIGKILL, 0, NSIG});  // the ones that cannot be held are passed over
    ASSERT_NE(hold, nullptr);
    raise(SIGUSR1);
    EXPECT_EQ(hold->Take(), Signals{SIGUSR1});
  }
  raise(SIGUSR1);
  EXPECT_EQ(gBefore.load(), 1);
}

// A signal the process ignores stays ignored through a hold and after it:
// under nohup a hang-up must end no wait and no screen.
TEST(SignalHoldTest, IgnoredSignalsStayIgnored) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGWINCH, SIGUSR1}) {
    SCOPED_TRACE(strsignal(sig));
    struct sigaction ignore {}, old {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ASSERT_EQ(sigaction(sig, &ignore, &old), 0);
    auto disposition = [sig] {
      struct sigaction now {};
      sigaction(sig, nullptr, &now);
      return now.sa_handler;
    };
    {
      auto hold = HoldOf({sig});
      ASSERT_NE(hold, nullptr);
      EXPECT_EQ(disposition(), SIG_IGN);
      raise(sig);
      EXPECT_EQ(hold->Take(), Signals{});
      hold->End();
      EXPECT_EQ(disposition(), SIG_IGN);
      auto again = HoldOf({sig});  // the destructor restores as well
    }
    EXPECT_EQ(disposition(), SIG_IGN);
    sigaction(sig, &old, nullptr);
  }
}

// The handler itself passes a held signal on to the child forwarded to, a
// signal that came before the child at once, and nothing once forwarding
// stopped.
TEST(SignalHoldTest, TheHandlerPassesHeldSignalsOnToTheChild) {
  CountingHandler usr1(SIGUSR1), usr2(SIGUSR2);
  test_support::TempDir dir;
  std::string script;
  for (const char* name : {"USR1", "USR2"}) script += std::string("trap 'echo ") + name + " >> " + dir.Path("got") + "' " + name + "\n";
  script += ": > " + dir.Path("ready") + "\nwhile :; do sleep 1 & wait $!; done\n";
  auto hold = HoldOf({SIGUSR1, SIGUSR2});
  ASSERT_NE(hold, nullptr);
  raise(SIGUSR1);  // before the child
  auto child = process::Child::Start("/bin/sh", {.argv = {"sh", "-c", script}});
  ASSERT_TRUE(child) << child.error().message();
  ASSERT_TRUE(test_support::WaitUntil([&dir] { return std::filesystem::exists(dir.Path("ready")); }));
  child->ForwardFrom(*hold);
  ASSERT_TRUE(test_support::WaitUntil([&dir] { return dir.Read("got") == "USR1\n"; })) << dir.Read("got");
  raise(SIGUSR2);
  ASSERT_TRUE(test_support::WaitUntil([&dir] { return dir.Read("got") == "USR1\nUSR2\n"; })) << dir.Read("got");
  hold->StopForwarding();
  raise(SIGUSR1);
  EXPECT_EQ(hold->received(), (Signals{SIGUSR1, SIGUSR2}));
  ::kill(child->pid(), SIGKILL);
  (void)child->Wait();
  EXPECT_EQ(dir.Read("got"), "USR1\nUSR2\n") << "nothing once forwarding stopped";
  EXPECT_EQ(gBefore.load(), 0);
}

// ---- last words -------------------------------------------------------------------

int gWordsFd = -1;
void SayA() { (void)!write(gWordsFd, "a", 1); }
void SayB() { (void)!write(gWordsFd, "b", 1); }

// An ending signal nobody holds says the last words, newest first, before
// the handler from before gets it; a held one says none; words removed are
// not said, and the handler from before is back once none are left.
TEST(LastWordsTest, SaidNewestFirstBeforeASignalNobodyHoldsGoesOn) {
  CountingHandler term(SIGTERM);
  int words[2];
  ASSERT_EQ(pipe2(words, O_NONBLOCK | O_CLOEXEC), 0);
  gWordsFd = words[1];
  auto said = [&words] {
    char buf[16];
    const ssize_t n = read(words[0], buf, sizeof buf);
    return std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
  };
  process::AddLastWords(SayA);
  process::AddLastWords(SayB);
  raise(SIGTERM);
  EXPECT_EQ(said(), "ba");
  EXPECT_EQ(gBefore.load(), 1);
  {
    auto hold = HoldOf({SIGTERM});
    raise(SIGTERM);
    EXPECT_EQ(said(), "") << "a held signal says nothing";
    EXPECT_EQ(gBefore.load(), 1);
  }
  process::RemoveLastWords(SayB);
  raise(SIGTERM);
  EXPECT_EQ(said(), "a");
  process::RemoveLastWords(SayA);
  struct sigaction now {};
  sigaction(SIGTERM, nullptr, &now);
  EXPECT_EQ(now.sa_handler, CountBefore);
  raise(SIGTERM);
  EXPECT_EQ(said(), "");
  EXPECT_EQ(gBefore.load(), 3);
  close(words[0]);
  close(words[1]);
}

// ---- the first ending signal decides --------------------------------------------

// In a forked child of the test (the signals below end it by default):
// sets the ending signals to their default, dumps no core.
void AsAProgramStarts() {
  rlimit noCore{};
  setrlimit(RLIMIT_CORE, &noCore);
  for (const int sig : process::kEndingSignals) signal(sig, SIG_DFL);
}

// A watch took `first` and ended; then the others come, as a stream of
// signals would, before the program has ended.
void TakeThenSendTheOthers(int first, process::SignalWatch::Options options = {}) {
  auto watch = process::SignalWatch::Start(core::Context::Background(), std::move(options));
  if (!watch) std::_Exit(100);
  raise(first);
  if ((*watch)->Settle() != first) std::_Exit(101);
  (*watch)->End();
  for (const int sig : process::kEndingSignals) {
    if (sig != first) raise(sig);
  }
}

// From the first ending signal a watch took to the span's end, a later one
// changes nothing: the program ends as the first made it end, with
// success (port-forward after an interrupt) or by that first signal.
TEST(EndingSignalSpanTest, TheFirstEndingSignalDecides) {
  GTEST_FLAG_SET(death_test_style, "fast");
  for (const int first : process::kEndingSignals) {
    SCOPED_TRACE(strsignal(first));
    EXPECT_EXIT(
        {
          AsAProgramStarts();
          process::EndingSignalSpan span;
          TakeThenSendTheOthers(first);
          std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(
        {
          AsAProgramStarts();
          process::EndingSignalSpan span;
          TakeThenSendTheOthers(first);
          process::DieBySignal(first);
          std::_Exit(0);
        },
        ::testing::KilledBySignal(first), "");
  }
}

// A signal that only cancels (the login's Ctrl+C, after which its menu
// comes back) decides nothing: the next one ends the program. Outside a
// span nothing is decided either.
TEST(EndingSignalSpanTest, ASignalThatOnlyCancelsDecidesNothing) {
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_EXIT(
      {
        AsAProgramStarts();
        process::EndingSignalSpan span;
        TakeThenSendTheOthers(SIGINT, {.cancelOnly = {SIGINT}});
        std::_Exit(0);
      },
      ::testing::KilledBySignal(SIGTERM), "");
  EXPECT_EXIT(
      {
        AsAProgramStarts();
        TakeThenSendTheOthers(SIGINT);
        std::_Exit(0);
      },
      ::testing::KilledBySignal(SIGTERM), "");
  EXPECT_EXIT(
      {
        AsAProgramStarts();
        { process::EndingSignalSpan ended; TakeThenSendTheOthers(SIGQUIT, Only({SIGQUIT, SIGTERM})); }
        raise(SIGTERM);
        std::_Exit(0);
      },
      ::testing::KilledBySignal(SIGTERM), "");
}

// ---- each signal once ---------------------------------------------------------------

// Sends `sig` to this thread as the terminal sends Ctrl+C to its foreground
// group: with the kernel's code. The handler runs before this returns.
void SendAsTheTerminal(int sig) {
  siginfo_t info{};
  info.si_signo = sig;
  info.si_code = SI_KERNEL;
  info.si_pid = 0;
  ASSERT_EQ(syscall(SYS_rt_tgsigqueueinfo, getpid(), gettid(), sig, &info), 0) << strerror(errno);
}

// A signal the terminal sent to our process group has reached a child in it
// already: the handler passes it on only to a child of a session of its
// own. One sent to the program alone reaches either child, once.
TEST(SignalHoldTest, AChildGetsEachSignalOnce) {
  CountingHandler usr1(SIGUSR1), usr2(SIGUSR2);
  for (const process::Session session : {process::Session::Ours, process::Session::Own}) {
    const bool own = session == process::Session::Own;
    SCOPED_TRACE(own ? "a session of its own" : "our process group");
    test_support::TempDir dir;
    std::string script;
    for (const char* name : {"USR1", "USR2"}) {
      script += std::string("trap 'echo ") + name + " >> " + dir.Path("got") + "' " + name + "\n";
    }
    script += ": > " + dir.Path("ready") + "\nwhile :; do sleep 1 & wait $!; done\n";
    auto hold = HoldOf({SIGUSR1, SIGUSR2});
    ASSERT_NE(hold, nullptr);
    auto child = process::Child::Start("/bin/sh", {.argv = {"sh", "-c", script}, .session = session});
    ASSERT_TRUE(child) << child.error().message();
    ASSERT_TRUE(test_support::WaitUntil([&dir] { return std::filesystem::exists(dir.Path("ready")); }));
    child->ForwardFrom(*hold);
    SendAsTheTerminal(SIGUSR1);
    raise(SIGUSR2);
    // Had USR1 been passed on, it was pending for the child before USR2
    // and its trap ran first.
    ASSERT_TRUE(test_support::WaitUntil([&dir] { return dir.Read("got").find("USR2") != std::string::npos; }))
        << dir.Read("got");
    EXPECT_EQ(dir.Read("got"), own ? "USR1\nUSR2\n" : "USR2\n");
    hold->StopForwarding();
    ::kill(child->pid(), SIGKILL);
    (void)child->Wait();
  }
}

}  // namespace
