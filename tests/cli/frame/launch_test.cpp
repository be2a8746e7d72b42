// runChild: a helper program run and waited for, its output copied, and the
// ways its wait can go wrong: a cancel before the start, during the copy,
// during the wait and while the child is being reaped, and a failed poll of
// its pipes. Every kind of child (rclone's runChild, the pager, the browser
// opener): the signals that end the program reach it, and it starts with
// the default signal dispositions. startChild and lookPath: the arguments
// arrive whole, and only the absolute entries of the search path count.
//
// This file stands in for poll, waitpid, waitid, kill and pthread_join of
// the C library within the test binary (compiled on its own, without the
// library's inline wrappers), so that a test can fail a poll, act right
// after a reap or once a child's end is seen, or hold the signal relay's
// thread back; outside the test that asks, each only hands the call on.

#undef _FORTIFY_SOURCE

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

#include <sys/resource.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "core/context.h"
#include "internal/cli/frame/launch.h"
#include "internal/cli/frame/pager.h"
#include "internal/cli/frame/runtime.h"
#include "tests/cli/harness.h"

namespace {

// Set by a test on its own thread only.
thread_local int tFailNextPoll = 0;                    // errno of the next poll, once
thread_local std::function<void(pid_t)> tAfterReap;  // called after waitpid reaped a child
thread_local std::function<void()> tAfterEnded;      // called after waitid saw a child's end
thread_local bool tTestThread = false;                // this thread runs the test

std::atomic<pid_t> gReaped{0};             // the child reaped last under tAfterReap
std::atomic<bool> gKilledReaped{false};  // a signal went to that PID after the reap

// While set, a poll on another thread than the test's (the signal relay's
// thread waiting for its pipe) waits first: until a thread is joined (the
// relay's, when it ends) or a failsafe of 10 s.
std::mutex gHoldMu;
std::condition_variable gHoldChanged;
std::atomic<bool> gHold{false};  // changed under gHoldMu

void Hold(bool hold) {
  {
    std::lock_guard lock(gHoldMu);
    gHold = hold;
  }
  gHoldChanged.notify_all();
}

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
  if (!tTestThread && gHold) {
    std::unique_lock lock(gHoldMu);
    gHoldChanged.wait_for(lock, std::chrono::seconds(10), [] { return !gHold; });
  }
  static const auto next = Next<int (*)(struct pollfd*, nfds_t, int)>("poll");
  return next(fds, n, timeout);
}

extern "C" int pthread_join(pthread_t thread, void** result) {
  if (gHold) Hold(false);
  static const auto next = Next<int (*)(pthread_t, void**)>("pthread_join");
  return next(thread, result);
}

extern "C" int waitid(idtype_t type, id_t id, siginfo_t* info, int options) {
  static const auto next = Next<int (*)(idtype_t, id_t, siginfo_t*, int)>("waitid");
  const int got = next(type, id, info, options);
  if (got == 0 && tAfterEnded) tAfterEnded();
  return got;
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

TEST(NullTerminatedTest, PointsIntoTheTextsAndEndsWithANull) {
  std::vector<std::string> none;
  EXPECT_EQ(cli::nullTerminated(none), std::vector<char*>{nullptr});
  std::vector<std::string> texts = {"rclone", "", "a b"};
  const std::vector<char*> argv = cli::nullTerminated(texts);
  ASSERT_EQ(argv.size(), 4u);
  for (size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(argv[i], texts[i].data());
  EXPECT_EQ(argv[3], nullptr);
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

// Whether `path` exists within 10 s (the failsafe of a wait for a file that
// a child writes when it has got somewhere).
bool AwaitFile(const std::string& path) {
  for (int i = 0; i < 1000 && !std::filesystem::exists(path); ++i) std::this_thread::sleep_for(10ms);
  return std::filesystem::exists(path);
}

// A cancel while the output is copied, and one while the child runs on
// after closing its output (the wait, not the copy, is under way); each
// once the child has written its line.
TEST(RunChildTest, CancelKillsTheChildAndReapsIt) {
  for (const char* rest : {"exec sleep 30", "exec sleep 30 >/dev/null 2>&1"}) {
    SCOPED_TRACE(rest);
    cli_test::TempDir dir;
    const std::string started = dir.Path("started");
    auto [ctx, cancel] = core::WithCancel(core::Context::Background());
    gReaped = 0;
    tAfterReap = [](pid_t) {};
    std::thread canceller([cancel = cancel, started] {
      AwaitFile(started);
      cancel();
    });
    const ChildRun r = RunShell(ctx, "echo started; : > " + started + "; " + rest);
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

// ---- signals and dispositions of every child -------------------------------------

using cli_test::TempDir;

// The signal a command's result ends the program by: 0 for success, -1
// for another failure.
int EndingSignal(const core::Status& status) {
  if (status) return 0;
  const cli::signalExit* e = status.error().As<cli::signalExit>();
  return e != nullptr ? e->signal : -1;
}

std::string SignalName(int sig) {
  const char* name = ::sigabbrev_np(sig);
  return name != nullptr ? name : std::to_string(sig);
}

// The ending signals at their default action while it lives, as a user's
// shell leaves them (a test runner started in the background ignores some,
// and a signal the program ignores is relayed to no child).
class DefaultEndingSignals {
 public:
  DefaultEndingSignals() {
    for (size_t i = 0; i < std::size(cli::kEndingSignals); ++i) {
      previous_[i] = signal(cli::kEndingSignals[i], SIG_DFL);
    }
  }
  ~DefaultEndingSignals() {
    for (size_t i = 0; i < std::size(cli::kEndingSignals); ++i) signal(cli::kEndingSignals[i], previous_[i]);
  }

 private:
  sighandler_t previous_[std::size(cli::kEndingSignals)];
};

// A child that says which signal it got (in `dir`/got) and ends by it
// cleanly; it waits for one once `dir`/ready exists.
std::string TrappingChild(const TempDir& dir) {
  std::string script = "sleep 1000 >/dev/null 2>&1 & sleeper=$!\n";
  for (const char* name : {"INT", "TERM", "HUP", "QUIT"}) {
    script += std::string("trap 'kill $sleeper; echo ") + name + " > " + dir.Path("got") + "; exit 0' " + name + "\n";
  }
  return script + "echo $$ $sleeper > " + dir.Path("ready.tmp") + "; mv " + dir.Path("ready.tmp") + " " +
         dir.Path("ready") + "\nwait $sleeper\n";
}

// A child that the ending signals end at once, by their default action
// (without a core dump), as Ctrl+C ends most programs; once it has read its
// input (the pager's line) its PID is in `dir`/ready.
std::string PlainChild(const TempDir& dir) {
  return "ulimit -c 0\nread line\necho $$ > " + dir.Path("ready.tmp") + "; mv " + dir.Path("ready.tmp") + " " +
         dir.Path("ready") + "\nexec sleep 1000\n";
}

// Sends `sig` to this process once the child is ready. A child that never
// gets it is ended after a while, so that a failing test does not hang.
std::thread SignalWhenReady(const TempDir& dir, int sig) {
  return std::thread([&dir, sig] {
    AwaitFile(dir.Path("ready"));
    ::kill(::getpid(), sig);
    if (AwaitFile(dir.Path("got"))) return;
    int child = 0, sleeper = 0;
    std::istringstream(dir.Read("ready")) >> child >> sleeper;
    for (int pid : {sleeper, child}) {
      if (pid > 0) ::kill(pid, SIGKILL);
    }
  });
}

// Pages a line through `script` as PAGER (in `dir`) and waits for it.
core::Status RunPager(const TempDir& dir, const std::string& script) {
  dir.Write("pager-stub", "#!/bin/sh\n" + script, true);
  cli_test::Harness h;
  h.env["PATH"] = dir.path() + ":/usr/bin:/bin";
  h.env["PAGER"] = "pager-stub";
  auto opts = h.Options();
  std::ostringstream out, err;
  auto p = cli::startPager(*opts, "auto", out, err);
  if (!p || *p == nullptr) return core::Fail("no pager");
  (*p)->w() << "a log line\n" << std::flush;
  return (*p)->wait();
}

struct SignalledChild {
  const char* name;
  std::function<core::Status(const TempDir& dir, const std::string& script)> run;
};

const SignalledChild kSignalledChildren[] = {
    {"runChild (rclone)",
     [](const TempDir&, const std::string& script) { return RunShell(core::Context::Background(), script).status; }},
    {"the pager", RunPager},
};

// A signal sent to the program alone (a supervisor, a closed terminal)
// while a child runs: the child gets it and is waited for, then the
// command ends by the signal.
TEST(ChildSignalTest, TheChildGetsTheSignalAndIsWaitedFor) {
  const DefaultEndingSignals defaults;
  for (const SignalledChild& child : kSignalledChildren) {
    for (const int sig : cli::kEndingSignals) {
      SCOPED_TRACE(std::string(child.name) + ", SIG" + SignalName(sig));
      TempDir dir;
      std::thread signaller = SignalWhenReady(dir, sig);
      const core::Status status = child.run(dir, TrappingChild(dir));
      signaller.join();
      EXPECT_EQ(EndingSignal(status), sig) << (status ? "" : status.error().message());
      EXPECT_EQ(dir.Read("got"), SignalName(sig) + "\n") << "the child got the signal and ended before the wait did";
    }
  }
}

// A signal sent to the process group (Ctrl+C, a closed terminal, kill
// -TERM -PGID) reaches the child too, which may end by it before the
// program has taken in its own: whichever the program sees first, the
// command ends by the signal, as it does for one sent to it alone.
TEST(ChildSignalTest, ASignalToTheGroupEndsTheCommandWhicheverComesFirst) {
  const DefaultEndingSignals defaults;
  tTestThread = true;
  enum class Arrival {
    Pending,      // not yet delivered to the program when the child's end is seen
    InThePipe,    // its handler ran, but the relay's thread has not taken it
    AfterTheEnd,  // comes once the child's end was seen, before the outcome
  };
  const std::pair<const char*, Arrival> arrivals[] = {
      {"still pending", Arrival::Pending},
      {"in the relay's pipe", Arrival::InThePipe},
      {"after the child's end", Arrival::AfterTheEnd},
  };
  for (const SignalledChild& child : kSignalledChildren) {
    for (const auto& [arrivalName, arrival] : arrivals) {
      for (const int sig : cli::kEndingSignals) {
        SCOPED_TRACE(std::string(child.name) + ", " + arrivalName + ", SIG" + SignalName(sig));
        TempDir dir;
        sigset_t only, before;
        sigemptyset(&only);
        sigaddset(&only, sig);
        // Blocked here, and sent to this thread (so that no other thread
        // of the test binary takes it first), the signal stays pending.
        if (arrival == Arrival::Pending) {
          ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &only, &before), 0);
        }
        // The relay's thread is held back from the start: only the
        // program's own taking in after the child's end can find it.
        Hold(arrival != Arrival::Pending);
        if (arrival == Arrival::AfterTheEnd) {
          tAfterEnded = [sig] { pthread_kill(pthread_self(), sig); };
        }
        std::thread signaller([&dir, sig, arrival = arrival, test = pthread_self()] {
          if (!AwaitFile(dir.Path("ready"))) return;
          if (arrival == Arrival::Pending) pthread_kill(test, sig);
          // Handled on this thread before pthread_kill returns: its byte is
          // in the relay's pipe.
          if (arrival == Arrival::InThePipe) pthread_kill(pthread_self(), sig);
          pid_t pid = 0;
          std::istringstream(dir.Read("ready")) >> pid;
          if (pid > 0) ::kill(pid, sig);
        });
        const core::Status status = child.run(dir, PlainChild(dir));
        signaller.join();
        tAfterEnded = nullptr;
        Hold(false);
        if (arrival == Arrival::Pending) {
          const timespec none{0, 0};
          EXPECT_EQ(sigtimedwait(&only, nullptr, &none), -1) << "the program took the pending signal in";
          pthread_sigmask(SIG_SETMASK, &before, nullptr);
        }
        EXPECT_EQ(EndingSignal(status), sig) << (status ? "" : status.error().message());
      }
    }
  }
  tTestThread = false;
}

// Whatever this process ignores (SIGPIPE) or the starting thread blocks, a
// child starts with the defaults: nothing ignored that we ignore, nothing
// blocked.
TEST(ChildSignalTest, ChildrenStartWithTheDefaultDispositions) {
  struct sigaction ignore {}, previousPipe{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGPIPE, &ignore, &previousPipe), 0);
  sigset_t blocked, previousMask;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &previousMask), 0);

  TempDir dir;
  const std::string report = "grep -E '^Sig(Ign|Blk):' /proc/self/status > " + dir.Path("status") + "\n";
  struct Child {
    const char* name;
    std::function<void()> run;
  };
  const Child children[] = {
      {"runChild (rclone)", [&] { (void)RunShell(core::Context::Background(), report); }},
      {"the browser opener",
       [&] {
         dir.Write("xdg-open", "#!/bin/sh\n" + report, true);
         auto opener = cli::startChild("xdg-open", {"https://idp.example/a"}, dir.path());
         if (opener) (void)opener->wait();
       }},
      {"the pager",
       [&] { (void)RunPager(dir, report); }},
  };
  for (const Child& child : children) {
    SCOPED_TRACE(child.name);
    std::filesystem::remove(dir.Path("status"));
    child.run();
    const std::string status = dir.Read("status");
    unsigned long long ignored = ~0ULL, mask = ~0ULL;
    ASSERT_EQ(std::sscanf(status.c_str(), "SigBlk: %llx SigIgn: %llx", &mask, &ignored), 2) << status;
    EXPECT_EQ(ignored & (1ULL << (SIGPIPE - 1)), 0u) << "SIGPIPE is not ignored: " << status;
    EXPECT_EQ(mask, 0u) << "nothing is blocked: " << status;
  }
  pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
  sigaction(SIGPIPE, &previousPipe, nullptr);
}

// ---- startChild and lookPath ------------------------------------------------------

namespace fs = std::filesystem;

// The helper program gets the address as one argument, however it looks.
TEST(LaunchTest, ArgumentsArriveWhole) {
  TempDir dir;
  const std::string script = dir.path() + "/xdg-open";
  const std::string record = dir.path() + "/args";
  std::ofstream(script) << "#!/bin/sh\n"
                           "{ echo \"$#\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > " +
                               record + ".tmp\n"
                                        "mv " +
                               record + ".tmp " + record + "\n";
  fs::permissions(script, fs::perms::owner_all);
  const std::string address = "https://idp.example/a?x=1&y=$(touch pwned);z `id` 'q'";
  auto opener = cli::startChild("xdg-open", {address}, "relative/dir::" + dir.path());
  ASSERT_TRUE(opener);
  // Started, not waited for: it runs beside the caller until waited for.
  EXPECT_TRUE(opener->wait());
  std::ifstream in(record);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "1\n" + address + "\n");
  EXPECT_FALSE(fs::exists(dir.path() + "/pwned"));
  EXPECT_FALSE(fs::exists("pwned"));
}

TEST(LaunchTest, LookPath) {
  TempDir dir;
  const std::string tool = dir.path() + "/tool";
  std::ofstream(tool) << "#!/bin/sh\n";
  fs::permissions(tool, fs::perms::owner_all);
  std::ofstream(dir.path() + "/plain") << "not executable";
  EXPECT_EQ(cli::lookPath("tool", "/nonexistent:" + dir.path()).value_or(""), tool);
  EXPECT_EQ(cli::lookPath(tool, "").value_or(""), tool);
  auto missing = cli::lookPath("plain", dir.path());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "\"plain\" not found in PATH");
  // Relative entries are never searched.
  const fs::path cwd = fs::current_path();
  fs::current_path(dir.path());
  EXPECT_FALSE(cli::lookPath("tool", ".:"));
  fs::current_path(cwd);
  EXPECT_FALSE(cli::startChild("no-such-program-here", {"x"}, dir.path()));
}

}  // namespace
