// The terminal modes of the forms, the spinner and the secret input under
// the signals that end a process: each puts the terminal back before the
// signal goes on to the handler from before (here a counting one, so that
// the test process lives on).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "core/thread.h"
#include "internal/term/console.h"
#include "internal/term/form.h"
#include "internal/term/spinner.h"
#include "tests/support/streams.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;

std::atomic<int> gSignalsSeen{0};
void CountSignal(int) { gSignalsSeen.fetch_add(1); }

bool SameTermios(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag && a.c_cflag == b.c_cflag;
}

termios TermiosOf(int fd) {
  termios mode{};
  tcgetattr(fd, &mode);
  return mode;
}

// Waits until the terminal's mode is no longer `before`.
bool ModeChanges(int fd, const termios& before) {
  return test_support::WaitUntil([&] { return !SameTermios(before, TermiosOf(fd)); });
}

TEST(ModeSignalTest, EachSignalInEachModePutsTheTerminalBack) {
  struct Span {
    std::string name;
    // Runs the span on `fd` until `end` says so or Enter is typed.
    std::function<void(int fd, const std::atomic<bool>& end)> run;
  };
  const Span spans[] = {
      {"confirmation",
       [](int fd, const std::atomic<bool>&) {
         std::ostringstream out;
         (void)term::ConfirmForm{.title = "sure?", .affirmative = "yes", .negative = "no"}.Run(fd, out);
       }},
      {"choice",
       [](int fd, const std::atomic<bool>&) {
         std::ostringstream out;
         (void)term::SelectForm{.title = "pick", .labels = {"a", "b"}}.Run(fd, out);
       }},
      {"masked input",
       [](int fd, const std::atomic<bool>&) {
         std::ostringstream out;
         (void)term::InputForm{.title = "secret", .masked = true}.Run(fd, out);
       }},
      {"spinner",
       [](int fd, const std::atomic<bool>& end) {
         std::ostringstream out;
         term::Spinner{.title = "waiting"}.Run(fd, -1, out, [&end] {
           while (!end) std::this_thread::sleep_for(5ms);
         });
       }},
      {"echo off",
       [](int fd, const std::atomic<bool>& end) {
         auto silent = term::RawMode::NoEcho(fd);
         while (!end) std::this_thread::sleep_for(5ms);
       }},
  };
  for (const Span& span : spans) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
      SCOPED_TRACE(span.name + ", " + strsignal(sig));
      struct sigaction counter {}, old {};
      counter.sa_handler = CountSignal;
      sigemptyset(&counter.sa_mask);
      ASSERT_EQ(sigaction(sig, &counter, &old), 0);
      gSignalsSeen = 0;
      int master = -1, slave = -1;
      ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
      const termios before = TermiosOf(slave);
      std::atomic<bool> end{false};
      auto running = core::StartThread([&] { span.run(slave, end); });
      ASSERT_TRUE(running);
      EXPECT_TRUE(ModeChanges(slave, before));

      kill(getpid(), sig);
      (void)test_support::WaitUntil([] { return gSignalsSeen > 0; });
      EXPECT_EQ(gSignalsSeen.load(), 1) << "the signal goes on to the handler from before";
      EXPECT_TRUE(SameTermios(before, TermiosOf(slave)));

      // Enter ends a form, whichever mode the terminal is in.
      end = true;
      (void)!write(master, "\r", 1);
      running->join();
      EXPECT_TRUE(SameTermios(before, TermiosOf(slave)));
      sigaction(sig, &old, nullptr);
      close(master);
      close(slave);
    }
  }
}

// The descriptor behind a spinner's output, and what the handler from
// before found written there when the signal reached it.
int gCursorFd = -1;
char gCursorSeen[256];
std::atomic<ssize_t> gCursorSeenSize{-1};
void RecordCursorOutput(int) {
  gCursorSeenSize = read(gCursorFd, gCursorSeen, sizeof gCursorSeen);
  gSignalsSeen.fetch_add(1);
}

// The spinner hides the cursor: each signal that may end the process shows
// it again, on the descriptor behind the spinner's output, before the
// signal goes on.
TEST(ModeSignalTest, EachSignalInTheSpinnerShowsTheCursorFirst) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(strsignal(sig));
    int cursor[2];
    ASSERT_EQ(pipe2(cursor, O_NONBLOCK | O_CLOEXEC), 0);
    gCursorFd = cursor[0];
    gCursorSeenSize = -1;
    gSignalsSeen = 0;
    struct sigaction recorder {}, old {};
    recorder.sa_handler = RecordCursorOutput;
    sigemptyset(&recorder.sa_mask);
    ASSERT_EQ(sigaction(sig, &recorder, &old), 0);
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);

    test_support::WatchedOutput frames;
    std::ostream out(&frames);
    std::atomic<bool> end{false};
    auto running = core::StartThread([&] {
      term::Spinner{.title = "waiting"}.Run(slave, cursor[1], out, [&end] {
        while (!end) std::this_thread::sleep_for(5ms);
      });
    });
    ASSERT_TRUE(running);
    frames.WaitFor(std::string(term::kHideCursor));

    kill(getpid(), sig);
    (void)test_support::WaitUntil([] { return gSignalsSeen > 0; });
    EXPECT_EQ(gSignalsSeen.load(), 1) << "the signal goes on to the handler from before";
    const ssize_t seen = gCursorSeenSize.load();
    EXPECT_EQ(std::string(gCursorSeen, seen > 0 ? static_cast<size_t>(seen) : 0), term::kShowCursor)
        << "the cursor is shown before the signal goes on";

    end = true;
    running->join();
    EXPECT_TRUE(frames.Text().ends_with(term::kShowCursor));
    sigaction(sig, &old, nullptr);
    for (int fd : {master, slave, cursor[0], cursor[1]}) close(fd);
  }
}

// A signal the process ignores ends nothing: the mode stays, and so does
// the signal's disposition.
TEST(ModeSignalTest, AnIgnoredSignalLeavesTheModeAlone) {
  struct sigaction ignore {}, old {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ASSERT_EQ(sigaction(SIGHUP, &ignore, &old), 0);
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  const termios before = TermiosOf(slave);
  {
    auto raw = term::RawMode::Enable(slave);
    ASSERT_TRUE(raw);
    const termios during = TermiosOf(slave);
    ASSERT_TRUE(test_support::SendToTheProcess(SIGHUP));
    EXPECT_TRUE(SameTermios(during, TermiosOf(slave)));
    struct sigaction now {};
    sigaction(SIGHUP, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_IGN);
  }
  EXPECT_TRUE(SameTermios(before, TermiosOf(slave)));
  sigaction(SIGHUP, &old, nullptr);
  close(master);
  close(slave);
}

}  // namespace
