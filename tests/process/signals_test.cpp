// The program's signal handling, taken by one thread in ordinary code. A
// watch that cancels its context: only while it lives, a signal the process
// ignores stays ignored, every signal that came is kept, and one still
// pending for the test's own thread is taken in when asked. A hold: every
// arrival as a byte, holds nested, and what it passes on to a child. Last
// words, said before a signal nobody holds goes on to its disposition.

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/context.h"
#include "core/thread.h"
#include "internal/process/child.h"
#include "internal/process/relay.h"
#include "internal/process/signals.h"
#include "tests/support/signals.h"
#include "tests/support/stand_in.h"
#include "tests/support/wait.h"
#include "tests/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using Signals = std::vector<int>;

void KeepSignal(int) {}

process::SignalWatch::Options Only(std::vector<int> signals) { return {.signals = std::move(signals)}; }

// Once this returns, every signal that was pending for the process or this
// thread has been acted on: by its hold, or by its disposition.
void Settled() {
  auto drain = process::SignalHold::Begin({.signals = {}});
  ASSERT_TRUE(drain) << drain.error().message();
  (*drain)->Settle();
}

// `sig` sent to the process (any thread may take it), acted on.
void Send(int sig) {
  ASSERT_EQ(kill(getpid(), sig), 0);
  Settled();
}

// The handlers of the ending signals `signals` are this test's own while it
// lives: one that nobody holds then calls it instead of ending the test.
class KeptSignals {
 public:
  explicit KeptSignals(std::vector<int> signals) : signals_(std::move(signals)) {
    struct sigaction keep {};
    keep.sa_handler = KeepSignal;
    sigemptyset(&keep.sa_mask);
    before_.resize(signals_.size());
    for (size_t i = 0; i < signals_.size(); ++i) sigaction(signals_[i], &keep, &before_[i]);
  }
  ~KeptSignals() {
    for (size_t i = 0; i < signals_.size(); ++i) sigaction(signals_[i], &before_[i], nullptr);
  }

 private:
  std::vector<int> signals_;
  std::vector<struct sigaction> before_;
};

TEST(SignalWatchTest, InterruptCancelsOnlyWhileWatched) {
  const KeptSignals kept({SIGINT});
  {
    auto watch = process::SignalWatch::Begin(core::Context::Background(), Only({SIGINT}));
    ASSERT_TRUE(watch) << watch.error().message();
    const core::Context ctx = (*watch)->context();
    EXPECT_FALSE(ctx.Done());
    ASSERT_EQ(kill(getpid(), SIGINT), 0);
    EXPECT_TRUE((*watch)->AwaitSignal(10s));
    ASSERT_TRUE(ctx.Done());
    EXPECT_TRUE(core::Is(*ctx.Err(), core::ErrCanceled));
    EXPECT_FALSE((*watch)->AwaitSignal(0ms)) << "nothing came since the last wait";
  }
  struct sigaction after {};
  sigaction(SIGINT, nullptr, &after);
  EXPECT_EQ(after.sa_handler, KeepSignal) << "the handler before the watch is still there";
  // A new watch can begin, and its parent's cancellation reaches it.
  auto [parent, cancel] = core::WithCancel(core::Context::Background());
  auto again = process::SignalWatch::Begin(parent, Only({SIGINT}));
  ASSERT_TRUE(again);
  cancel();
  EXPECT_TRUE((*again)->context().Done());
  again->reset();
  Send(SIGINT);  // nobody holds it: the handler gets it
}

// A signal the process ignores (nohup, a background job of a script) stays
// ignored while a watch lives, and after it: it cancels nothing.
TEST(SignalWatchTest, AnIgnoredSignalCancelsNothing) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(strsignal(sig));
    const test_support::DefaultSignals noticed({SIGWINCH});
    struct sigaction ignore {}, before {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ASSERT_EQ(sigaction(sig, &ignore, &before), 0);
    {
      auto watch = process::SignalWatch::Begin(core::Context::Background(), Only({sig, SIGWINCH}));
      ASSERT_TRUE(watch) << watch.error().message();
      // Both are taken before the wait ends: had the ignored one been
      // taken, it would be the one the watch caught.
      ASSERT_EQ(kill(getpid(), sig), 0);
      ASSERT_EQ(kill(getpid(), SIGWINCH), 0);
      EXPECT_TRUE((*watch)->AwaitSignal(10s));
      (*watch)->Settle();
      ASSERT_TRUE((*watch)->context().Done());
      EXPECT_EQ((*watch)->caught(), SIGWINCH);
    }
    Send(sig);  // nobody holds it, and it is still ignored
    struct sigaction after {};
    sigaction(sig, nullptr, &after);
    EXPECT_EQ(after.sa_handler, SIG_IGN);
    sigaction(sig, &before, nullptr);
  }
}

// A second signal is kept beside the first (a termination after a
// hang-up), each once; what came is still there once the watch ended.
TEST(SignalWatchTest, KeepsEverySignalThatCame) {
  const KeptSignals kept({SIGTERM, SIGHUP});
  auto watch = process::SignalWatch::Begin(core::Context::Background(), Only({SIGTERM, SIGHUP}));
  ASSERT_TRUE(watch) << watch.error().message();
  for (int sig : {SIGTERM, SIGHUP, SIGTERM}) Send(sig);
  EXPECT_EQ((*watch)->End(), SIGTERM);
  EXPECT_EQ((*watch)->received(), (std::vector<int>{SIGHUP, SIGTERM}));
  EXPECT_TRUE((*watch)->context().Done());
}

// A signal sent to this thread alone, which only this thread can take, is
// taken in by Settle, not left pending once the watch ended.
TEST(SignalWatchTest, SettleTakesAPendingSignalIn) {
  const test_support::DefaultSignals defaults({SIGHUP});
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, SIGHUP);
  {
    auto watch = process::SignalWatch::Begin(core::Context::Background(), Only({SIGHUP}));
    ASSERT_TRUE(watch) << watch.error().message();
    ASSERT_EQ(pthread_kill(pthread_self(), SIGHUP), 0);
    EXPECT_EQ((*watch)->caught(), 0) << "the signal thread cannot take it";
    EXPECT_EQ((*watch)->Settle(), SIGHUP);
    (*watch)->End();
    EXPECT_TRUE((*watch)->context().Done());
  }
  const timespec none{0, 0};
  EXPECT_EQ(sigtimedwait(&only, nullptr, &none), -1) << "nothing is left pending";
}

// A window change only calls back: it cancels nothing and is no signal
// the watch caught.
TEST(SignalWatchTest, ANotifyingSignalCallsBackAndCancelsNothing) {
  const test_support::DefaultSignals defaults({SIGWINCH});
  std::atomic<int> called{0};
  auto watch = process::SignalWatch::Begin(core::Context::Background(),
                                           {.signals = {SIGTERM}, .notify = {SIGWINCH}, .onNotify = [&called] { ++called; }});
  ASSERT_TRUE(watch) << watch.error().message();
  ASSERT_EQ(kill(getpid(), SIGWINCH), 0);
  EXPECT_TRUE((*watch)->AwaitSignal(10s));
  EXPECT_EQ(called.load(), 1);
  EXPECT_FALSE((*watch)->context().Done());
  EXPECT_EQ((*watch)->End(), 0);
  EXPECT_TRUE((*watch)->received().empty());
}

// ---- holds ------------------------------------------------------------------------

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
  CountingHandler hup(SIGHUP), quit(SIGQUIT);
  auto hold = HoldOf({SIGHUP, SIGQUIT});
  ASSERT_NE(hold, nullptr);
  EXPECT_EQ(hold->Take(), Signals{}) << "nothing before a signal";
  for (int sig : {SIGQUIT, SIGHUP, SIGQUIT}) Send(sig);
  EXPECT_EQ(hold->Take(), (Signals{SIGQUIT, SIGHUP, SIGQUIT}));
  EXPECT_EQ(hold->Take(), Signals{}) << "each signal is taken once";
  EXPECT_EQ(gBefore.load(), 0) << "the handler from before is left out while held";

  hold->End();
  Send(SIGHUP);
  EXPECT_EQ(hold->Take(), Signals{});
  EXPECT_EQ(gBefore.load(), 1) << "the handler from before gets it again";
}

TEST(SignalHoldTest, NestedHoldsHandTheSignalBack) {
  CountingHandler hup(SIGHUP), quit(SIGQUIT);
  auto outer = HoldOf({SIGHUP, SIGQUIT});
  auto inner = HoldOf({SIGHUP});
  ASSERT_NE(outer, nullptr);
  ASSERT_NE(inner, nullptr);

  Send(SIGHUP);
  Send(SIGQUIT);
  EXPECT_EQ(inner->Take(), Signals{SIGHUP}) << "the inner hold takes over what it holds";
  EXPECT_EQ(outer->Take(), Signals{SIGQUIT}) << "and only that";

  inner->End();
  Send(SIGHUP);
  EXPECT_EQ(inner->Take(), Signals{});
  EXPECT_EQ(outer->Take(), Signals{SIGHUP}) << "the outer hold has its signal back";

  outer->End();
  Send(SIGHUP);
  Send(SIGQUIT);
  EXPECT_EQ(outer->Take(), Signals{});
  EXPECT_EQ(gBefore.load(), 2);
}

// Holds may end in any order: the holder of a signal is always the newest
// hold of it that lives, and one that ended is never reached again.
TEST(SignalHoldTest, HoldsEndInAnyOrder) {
  CountingHandler hup(SIGHUP);
  auto first = HoldOf({SIGHUP});
  auto second = HoldOf({SIGHUP});
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  first->End();
  first.reset();
  Send(SIGHUP);
  EXPECT_EQ(second->Take(), Signals{SIGHUP});
  second->End();
  Send(SIGHUP);
  EXPECT_EQ(second->Take(), Signals{});
  EXPECT_EQ(gBefore.load(), 1) << "the handler from before gets it once both ended";
}

TEST(SignalHoldTest, TheDestructorRestores) {
  CountingHandler hup(SIGHUP);
  {
    auto hold = HoldOf({SIGHUP, SIGKILL, SIGUSR1, 0, NSIG});  // the ones the module does not take are passed over
    ASSERT_NE(hold, nullptr);
    Send(SIGHUP);
    EXPECT_EQ(hold->Take(), Signals{SIGHUP});
  }
  Send(SIGHUP);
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
      Send(sig);
      EXPECT_EQ(hold->Take(), Signals{});
      hold->End();
      EXPECT_EQ(disposition(), SIG_IGN);
      auto again = HoldOf({sig});  // the destructor restores as well
    }
    Send(sig);
    EXPECT_EQ(disposition(), SIG_IGN);
    sigaction(sig, &old, nullptr);
  }
}

// A shell that writes the name of each of the signals it traps to
// `dir`/got, once it is ready, and stays until the test ends.
std::string TrappingShell(const test_support::TempDir& dir, const std::vector<std::string>& names) {
  std::string script;
  for (const std::string& name : names) script += "trap 'echo " + name + " >> " + dir.Path("got") + "' " + name + "\n";
  return script + ": > " + dir.Path("ready") + "\n" + test_support::TrapsUntilTheTestEnds();
}

// The signal thread passes a held signal on to the child forwarded to, a
// signal that came before the child at once, and nothing once forwarding
// stopped.
TEST(SignalHoldTest, HeldSignalsArePassedOnToTheChild) {
  const test_support::DefaultSignals defaults({SIGHUP, SIGTERM});
  test_support::TempDir dir;
  auto hold = HoldOf({SIGHUP, SIGTERM});
  ASSERT_NE(hold, nullptr);
  Send(SIGHUP);  // before the child
  auto child = process::Child::Start("/bin/sh", {.argv = {"sh", "-c", TrappingShell(dir, {"HUP", "TERM"})}});
  ASSERT_TRUE(child) << child.error().message();
  ASSERT_TRUE(test_support::WaitUntil([&dir] { return std::filesystem::exists(dir.Path("ready")); }));
  child->ForwardFrom(*hold);
  ASSERT_TRUE(test_support::WaitUntil([&dir] { return dir.Read("got") == "HUP\n"; })) << dir.Read("got");
  Send(SIGTERM);
  ASSERT_TRUE(test_support::WaitUntil([&dir] { return dir.Read("got") == "HUP\nTERM\n"; })) << dir.Read("got");
  process::Relay::StopForwarding(*hold);
  Send(SIGHUP);
  EXPECT_EQ(hold->received(), (Signals{SIGHUP, SIGTERM}));
  ::kill(child->pid(), SIGKILL);
  (void)child->Wait();
  EXPECT_EQ(dir.Read("got"), "HUP\nTERM\n") << "nothing once forwarding stopped";
}

// ---- last words -------------------------------------------------------------------

int gWordsFd = -1;
void SayA() { (void)!write(gWordsFd, "a", 1); }
void SayB() { (void)!write(gWordsFd, "b", 1); }

// An ending signal nobody holds says the last words, newest first, before
// the handler of the process gets it; a held one says none; words removed
// are not said.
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
  Send(SIGTERM);
  EXPECT_EQ(said(), "ba");
  EXPECT_EQ(gBefore.load(), 1);
  {
    auto hold = HoldOf({SIGTERM});
    Send(SIGTERM);
    EXPECT_EQ(said(), "") << "a held signal says nothing";
    EXPECT_EQ(gBefore.load(), 1);
  }
  process::RemoveLastWords(SayB);
  Send(SIGTERM);
  EXPECT_EQ(said(), "a");
  process::RemoveLastWords(SayA);
  Send(SIGTERM);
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
  auto watch = process::SignalWatch::Begin(core::Context::Background(), std::move(options));
  if (!watch) std::_Exit(100);
  kill(getpid(), first);
  if ((*watch)->Settle() != first) std::_Exit(101);
  (*watch)->End();
  for (const int sig : process::kEndingSignals) {
    if (sig != first) Send(sig);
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

// A signal thread the system refuses (in a forked child, whose first use
// of the module starts one of its own) leaves the signals to their
// dispositions: a TERM ends the process at once. Once a later start
// succeeds, they are taken again.
TEST(TakeSignalsTest, ARefusedSignalThreadLeavesTheSignalsToTheirDispositions) {
  GTEST_FLAG_SET(death_test_style, "fast");
  const auto blocked = [](int sig) {
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    return sigismember(&mask, sig) == 1;
  };
  EXPECT_EXIT(
      {
        AsAProgramStarts();
        core::testing::FailThreadStarts(1);
        if (process::TakeSignals()) std::_Exit(100);
        if (blocked(SIGTERM)) std::_Exit(101);
        kill(getpid(), SIGTERM);
        std::_Exit(0);
      },
      ::testing::KilledBySignal(SIGTERM), "");
  EXPECT_EXIT(
      {
        AsAProgramStarts();
        core::testing::FailThreadStarts(1);
        if (process::TakeSignals()) std::_Exit(100);
        if (!process::TakeSignals() || !blocked(SIGTERM)) std::_Exit(101);
        auto hold = process::SignalHold::Begin({.signals = {SIGTERM}});
        if (!hold) std::_Exit(102);
        kill(getpid(), SIGTERM);
        std::_Exit((*hold)->AwaitSignal(test_support::kEventLimit) && (*hold)->caught() == SIGTERM ? 0 : 103);
      },
      ::testing::ExitedWithCode(0), "");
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
        Send(SIGTERM);
        std::_Exit(0);
      },
      ::testing::KilledBySignal(SIGTERM), "");
}

// ---- each signal once ---------------------------------------------------------------

// Sends `sig` to this thread as the kernel sends the terminal's signals:
// with its code. Taken in before this returns.
void SendAsTheTerminal(int sig) {
  siginfo_t info{};
  info.si_signo = sig;
  info.si_code = SI_KERNEL;
  info.si_pid = 0;
  ASSERT_EQ(syscall(SYS_rt_tgsigqueueinfo, getpid(), gettid(), sig, &info), 0) << strerror(errno);
  Settled();
}

// A keyboard signal the terminal sent to our process group has reached a
// child in it already: it is passed on only to a child of a session of its
// own, also when it comes while the ending signals are deferred. A hang-up
// from the kernel reached the program alone: it is passed on to either
// child, as is one sent to the program alone.
TEST(SignalHoldTest, AChildGetsEachSignalOnce) {
  const test_support::DefaultSignals defaults({SIGINT, SIGHUP, SIGTERM});
  for (const bool deferred : {false, true}) {
    for (const process::Session session : {process::Session::Ours, process::Session::Own}) {
      const bool own = session == process::Session::Own;
      SCOPED_TRACE(std::string(own ? "a session of its own" : "our process group") + (deferred ? ", deferred" : ""));
      test_support::TempDir dir;
      auto hold = HoldOf({SIGINT, SIGHUP, SIGTERM});
      ASSERT_NE(hold, nullptr);
      auto child = process::Child::Start(
          "/bin/sh", {.argv = {"sh", "-c", TrappingShell(dir, {"INT", "HUP", "TERM"})}, .session = session});
      ASSERT_TRUE(child) << child.error().message();
      ASSERT_TRUE(test_support::WaitUntil([&dir] { return std::filesystem::exists(dir.Path("ready")); }));
      child->ForwardFrom(*hold);
      {
        std::optional<process::DeferredSignals> deferral;
        if (deferred) deferral.emplace();
        SendAsTheTerminal(SIGINT);
      }
      if (own) {
        ASSERT_TRUE(test_support::WaitUntil([&dir] { return dir.Read("got") == "INT\n"; })) << dir.Read("got");
      }
      SendAsTheTerminal(SIGHUP);
      // Each in turn: the shell runs a trap that comes while another runs
      // in an order of its own.
      ASSERT_TRUE(test_support::WaitUntil([&dir] { return dir.Read("got").find("HUP") != std::string::npos; }))
          << dir.Read("got");
      Send(SIGTERM);
      // Had the interrupt been passed on to a child of our group, its trap
      // would have run before the others.
      ASSERT_TRUE(test_support::WaitUntil([&dir] { return dir.Read("got").find("TERM") != std::string::npos; }))
          << dir.Read("got");
      EXPECT_EQ(dir.Read("got"), own ? "INT\nHUP\nTERM\n" : "HUP\nTERM\n");
      process::Relay::StopForwarding(*hold);
      ::kill(child->pid(), SIGKILL);
      (void)child->Wait();
    }
  }
}

}  // namespace
