// The pager beside rclone's way of running a child (process::Run): the
// signals that end the program reach the child, whether they are sent to
// the program alone or to its whole process group and whichever the
// program sees first, the child's end or the signal; and every kind of
// child (rclone's, the pager, the browser opener) starts with the default
// signal dispositions.

#include "tests/support/libc_seams.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "core/context.h"
#include "internal/cli/frame/pager.h"
#include "internal/cli/frame/runtime.h"
#include "internal/process/child.h"
#include "tests/cli/harness.h"
#include "tests/support/signals.h"
#include "tests/support/stand_in.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;
using libc_seams::Hold;
using libc_seams::tAfterEnded;
using libc_seams::tTestThread;

// A shell script run as rclone is: output copied into streams of the test.
core::Status RunShell(const std::string& script) {
  std::ostringstream out, err;
  return process::Run(core::Context::Background(), "/bin/sh",
                      {
                          .argv = {"sh", "-c", script},
                          .env = std::vector<std::string>{},
                          .out = process::Output::Into(out),
                          .err = process::Output::Into(err),
                      });
}

// Whether `path` exists within the failsafe (a wait for a file that a
// child writes when it has got somewhere).
bool AwaitFile(const std::string& path) {
  return test_support::WaitUntil([&] { return std::filesystem::exists(path); });
}

// ---- signals and dispositions of every child -------------------------------------

using cli_test::TempDir;

// The signal a command's result ends the program by: 0 for success, -1
// for another failure.
int EndingSignal(const core::Status& status) {
  if (status) return 0;
  const process::SignalEnd* e = status.error().As<process::SignalEnd>();
  return e != nullptr ? e->signal : -1;
}

std::string SignalName(int sig) {
  const char* name = ::sigabbrev_np(sig);
  return name != nullptr ? name : std::to_string(sig);
}

// A child that says which signal it got (in `dir`/got) and ends by it
// cleanly; it waits for one once `dir`/ready exists.
std::string TrappingChild(const TempDir& dir) {
  std::string script = test_support::UntilTheTestEnds() + " >/dev/null 2>&1 & sleeper=$!\n";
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
         dir.Path("ready") + "\nexec " + test_support::UntilTheTestEnds() + "\n";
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
    {"process::Run (rclone)", [](const TempDir&, const std::string& script) { return RunShell(script); }},
    {"the pager", RunPager},
};

// A signal sent to the program alone (a supervisor, a closed terminal)
// while a child runs: the child gets it and is waited for, then the
// command ends by the signal.
TEST(ChildSignalTest, TheChildGetsTheSignalAndIsWaitedFor) {
  const test_support::DefaultSignals defaults(process::kEndingSignals);
  for (const SignalledChild& child : kSignalledChildren) {
    for (const int sig : process::kEndingSignals) {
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
  const test_support::DefaultSignals defaults(process::kEndingSignals);
  tTestThread = true;
  enum class Arrival {
    Pending,      // not yet delivered to the program when the child's end is seen
    InThePipe,    // the signal thread took it, but no thread of the command has looked yet
    AfterTheEnd,  // comes once the child's end was seen, before the outcome
  };
  const std::pair<const char*, Arrival> arrivals[] = {
      {"still pending", Arrival::Pending},
      {"in the watch's pipe", Arrival::InThePipe},
      {"after the child's end", Arrival::AfterTheEnd},
  };
  for (const SignalledChild& child : kSignalledChildren) {
    for (const auto& [arrivalName, arrival] : arrivals) {
      for (const int sig : process::kEndingSignals) {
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
        // The program's helper threads (the pager's signal watch, the copy
        // of the output) are held back from the start: only the program's
        // own taking in after the child's end can find it.
        Hold(arrival != Arrival::Pending);
        if (arrival == Arrival::AfterTheEnd) {
          tAfterEnded = [sig] { pthread_kill(pthread_self(), sig); };
        }
        std::thread signaller([&dir, sig, arrival = arrival, test = pthread_self()] {
          if (!AwaitFile(dir.Path("ready"))) return;
          if (arrival == Arrival::Pending) pthread_kill(test, sig);
          // Sent to the process, it is pending until the signal thread has
          // taken it: its byte is in the watch's pipe then.
          if (arrival == Arrival::InThePipe) (void)test_support::SendToTheProcess(sig);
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
      {"process::Run (rclone)", [&] { (void)RunShell(report); }},
      {"the browser opener",
       [&] {
         dir.Write("xdg-open", "#!/bin/sh\n" + report, true);
         auto opener = process::Launch("xdg-open", {"https://idp.example/a"}, dir.path());
         if (opener) (void)opener->Wait();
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

}  // namespace
