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
#include <functional>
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
#include "tests/support/forked.h"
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
  EXPECT_EQ(hold->Arrivals(), Signals{}) << "nothing before a signal";
  for (int sig : {SIGQUIT, SIGHUP, SIGQUIT}) Send(sig);
  EXPECT_EQ(hold->Arrivals(), (Signals{SIGQUIT, SIGHUP, SIGQUIT}));
  EXPECT_EQ(hold->Arrivals(), Signals{}) << "each signal is taken once";
  EXPECT_EQ(gBefore.load(), 0) << "the handler from before is left out while held";

  hold->End();
  Send(SIGHUP);
  EXPECT_EQ(hold->Arrivals(), Signals{});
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
  EXPECT_EQ(inner->Arrivals(), Signals{SIGHUP}) << "the inner hold takes over what it holds";
  EXPECT_EQ(outer->Arrivals(), Signals{SIGQUIT}) << "and only that";

  inner->End();
  Send(SIGHUP);
  EXPECT_EQ(inner->Arrivals(), Signals{});
  EXPECT_EQ(outer->Arrivals(), Signals{SIGHUP}) << "the outer hold has its signal back";

  outer->End();
  Send(SIGHUP);
  Send(SIGQUIT);
  EXPECT_EQ(outer->Arrivals(), Signals{});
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
  EXPECT_EQ(second->Arrivals(), Signals{SIGHUP});
  second->End();
  Send(SIGHUP);
  EXPECT_EQ(second->Arrivals(), Signals{});
  EXPECT_EQ(gBefore.load(), 1) << "the handler from before gets it once both ended";
}

// A hold refuses what it could never get: the stop, which is always the
// module's, and the signals the module leaves alone.
TEST(SignalHoldTest, ASignalNoHoldCanGetIsRefused) {
  for (const int sig : {SIGTSTP, SIGKILL, SIGUSR1, SIGTTOU, 0, NSIG}) {
    SCOPED_TRACE(sig);
    for (const process::SignalHold::Options& options :
         {Only({SIGHUP, sig}), process::SignalHold::Options{.notify = {sig}},
          process::SignalHold::Options{.cancelOnly = {sig}}}) {
      auto hold = process::SignalHold::Begin(options);
      ASSERT_FALSE(hold);
      EXPECT_NE(hold.error().message().find("cannot be held"), std::string::npos) << hold.error().message();
    }
  }
}

// A callback runs with no lock of the module held: one that ends its own
// hold, or begins another, goes on.
TEST(SignalHoldTest, ACallbackMayEndItsOwnHoldOrBeginAnother) {
  const KeptSignals kept({SIGHUP, SIGTERM});
  std::atomic<process::SignalWatch*> self{nullptr};
  std::atomic<bool> ended{false};
  auto begun = process::SignalWatch::Begin(core::Context::Background(), {.signals = {SIGHUP},
                                                                          .notify = {SIGWINCH},
                                                                          .onNotify = [&] {
                                                                            self.load()->End();
                                                                            ended = true;
                                                                          }});
  ASSERT_TRUE(begun) << begun.error().message();
  std::unique_ptr<process::SignalWatch> watch = *std::move(begun);
  self = watch.get();
  ASSERT_EQ(kill(getpid(), SIGWINCH), 0);
  ASSERT_TRUE(test_support::WaitUntil([&] { return ended.load(); })) << "the notify ended its own hold";
  watch.reset();

  auto cancelling = process::SignalWatch::Begin(core::Context::Background(), Only({SIGHUP}));
  ASSERT_TRUE(cancelling) << cancelling.error().message();
  std::unique_ptr<process::SignalHold> inner;
  std::atomic<bool> began{false};
  const core::CancelRegistration onCancel = (*cancelling)->context().OnCancel([&] {
    auto hold = process::SignalHold::Begin(Only({SIGTERM}));
    if (hold) inner = *std::move(hold);
    began.store(true);  // after `inner`: the test reads it once this is seen
  });
  ASSERT_EQ(kill(getpid(), SIGHUP), 0);
  ASSERT_TRUE(test_support::WaitUntil([&] { return began.load(); })) << "the cancel began another hold";
  ASSERT_NE(inner, nullptr);
  Send(SIGTERM);
  EXPECT_EQ(inner->caught(), SIGTERM);
  inner.reset();
  EXPECT_EQ((*cancelling)->End(), SIGHUP);
}

TEST(SignalHoldTest, TheDestructorRestores) {
  CountingHandler hup(SIGHUP);
  {
    auto hold = HoldOf({SIGHUP});
    ASSERT_NE(hold, nullptr);
    Send(SIGHUP);
    EXPECT_EQ(hold->Arrivals(), Signals{SIGHUP});
  }
  Send(SIGHUP);
  EXPECT_EQ(gBefore.load(), 1);
}

// A signal the process ignores stays ignored through a hold and after it:
// under nohup a hang-up must end no wait and no screen.
TEST(SignalHoldTest, IgnoredSignalsStayIgnored) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGWINCH}) {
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
      EXPECT_EQ(hold->Arrivals(), Signals{});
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

std::atomic<int> gEndWords{0};
void CountEndWords() { gEndWords.fetch_add(1); }

// An ending signal nobody holds has the terminal layer put the terminal
// back before the handler of the process gets it; a held one does not.
TEST(TerminalWordsTest, SaidBeforeASignalNobodyHoldsGoesOn) {
  CountingHandler term(SIGTERM);
  gEndWords = 0;
  process::SetTerminalWords({.end = CountEndWords});
  Send(SIGTERM);
  EXPECT_TRUE(test_support::WaitUntil([] { return gBefore.load() == 1; }));
  EXPECT_EQ(gEndWords.load(), 1);
  {
    auto hold = HoldOf({SIGTERM});
    Send(SIGTERM);
    EXPECT_EQ(gEndWords.load(), 1) << "a held signal says nothing";
    EXPECT_EQ(gBefore.load(), 1);
  }
  process::SetTerminalWords({});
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

using test_support::KilledBy;
using test_support::StatusOfForked;

// A child forked without exec (a death test's) has no signal thread: it
// gets the signals by the dispositions it has, as its parent would.
TEST(StartSignalThreadTest, AForkedChildKeepsTheDispositions) {
  for (const int sig : process::kEndingSignals) {
    SCOPED_TRACE(strsignal(sig));
    const int status = StatusOfForked([sig] {
      AsAProgramStarts();
      kill(getpid(), sig);
    });
    EXPECT_TRUE(KilledBy(status, sig)) << "wait status " << status;
  }
}

// A signal thread the system refuses (in a forked child, whose first use
// of the module starts one of its own) leaves the signals to their
// dispositions: a TERM ends the process at once. Once a later start
// succeeds, they are handled again.
TEST(StartSignalThreadTest, ARefusedSignalThreadLeavesTheSignalsToTheirDispositions) {
  const auto blocked = [](int sig) {
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    return sigismember(&mask, sig) == 1;
  };
  int status = StatusOfForked([&blocked] {
    AsAProgramStarts();
    core::testing::FailThreadStarts(1);
    if (process::StartSignalThread()) std::_Exit(100);
    if (blocked(SIGTERM)) std::_Exit(101);
    kill(getpid(), SIGTERM);
  });
  EXPECT_TRUE(KilledBy(status, SIGTERM)) << "wait status " << status;
  status = StatusOfForked([&blocked] {
    AsAProgramStarts();
    core::testing::FailThreadStarts(1);
    if (process::StartSignalThread()) std::_Exit(100);
    if (!process::StartSignalThread() || !blocked(SIGTERM)) std::_Exit(101);
    auto hold = process::SignalHold::Begin({.signals = {SIGTERM}});
    if (!hold) std::_Exit(102);
    kill(getpid(), SIGTERM);
    std::_Exit((*hold)->AwaitSignal(test_support::kEventLimit) && (*hold)->caught() == SIGTERM ? 0 : 103);
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
}

// Before main, in another unit's static initializer: the module is there.
const bool kHeldBeforeMain = [] { return static_cast<bool>(process::SignalHold::Begin(Only({SIGHUP}))); }();

TEST(StartSignalThreadTest, AStaticInitializerMayUseTheModule) { EXPECT_TRUE(kHeldBeforeMain); }

// A signal that only cancels (the login's Ctrl+C, after which its menu
// comes back) decides nothing: the next one ends the program. Outside a
// span nothing is decided either.
TEST(EndingSignalSpanTest, ASignalThatOnlyCancelsDecidesNothing) {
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
    for (const process::Group group : {process::Group::Ours, process::Group::Own}) {
      const bool own = group == process::Group::Own;
      SCOPED_TRACE(std::string(own ? "a session of its own" : "our process group") + (deferred ? ", deferred" : ""));
      test_support::TempDir dir;
      auto hold = HoldOf({SIGINT, SIGHUP, SIGTERM});
      ASSERT_NE(hold, nullptr);
      auto child = process::Child::Start(
          "/bin/sh", {.argv = {"sh", "-c", TrappingShell(dir, {"INT", "HUP", "TERM"})}, .group = group});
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
