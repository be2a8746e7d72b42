// Whose the terminal is, and writes to a terminal that stops reading: the
// one foreground check, a write that a signal or a deadline ends instead of
// the terminal, nothing written while the terminal is given away, and the
// words said newest first before a signal nobody holds goes on.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <string>

#include "core/file_descriptor.h"
#include "core/thread.h"
#include "internal/term/turn.h"
#include "tests/support/forked.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;

struct OpenPty {
  int master = -1, slave = -1;
  OpenPty() { EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0); }
  ~OpenPty() {
    for (int fd : {master, slave}) {
      if (fd >= 0) close(fd);
    }
  }
};

// The exit code of a child forked without exec that runs `body`, whose
// result is its answer; 100 and up for one that did not exit.
int ExitOfForked(const std::function<int()>& body) {
  const int status = test_support::StatusOfForked([&body] { std::_Exit(body()); });
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

TEST(InTheForegroundTest, AsJobControlHasIt) {
  // No terminal: nobody else's to draw on.
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  EXPECT_TRUE(term::InTheForeground(pipeFds[1]));
  close(pipeFds[0]);
  close(pipeFds[1]);
  {
    // A terminal handed over that never was the program's controlling one.
    OpenPty pty;
    EXPECT_TRUE(term::InTheForeground(pty.slave));
    // Hung up (its window closed).
    close(pty.master);
    pty.master = -1;
    EXPECT_FALSE(term::InTheForeground(pty.slave));
  }
  struct Case {
    std::string name;
    // In the session's leader, whose controlling terminal `slave` is.
    std::function<int(int slave)> then;
  };
  const Case cases[] = {
      {"in its foreground", [](int slave) { return term::InTheForeground(slave) ? 0 : 1; }},
      {"another group in the foreground",
       [](int slave) {
         const pid_t other = fork();
         if (other == 0) {
           setpgid(0, 0);
           pause();
           std::_Exit(0);
         }
         setpgid(other, other);
         signal(SIGTTOU, SIG_IGN);
         const int given = tcsetpgrp(slave, other);
         const bool ours = term::InTheForeground(slave);
         kill(other, SIGKILL);
         return given == 0 && !ours ? 0 : 1;
       }},
      {"no longer its controlling terminal",
       [](int slave) {
         if (!term::InTheForeground(slave)) return 2;
         signal(SIGHUP, SIG_IGN);
         if (ioctl(slave, TIOCNOTTY) != 0) return 3;
         return term::InTheForeground(slave) ? 1 : 0;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenPty pty;
    const int answer = ExitOfForked([&] {
      if (setsid() < 0 || ioctl(pty.slave, TIOCSCTTY, 0) != 0) return 50;
      return c.then(pty.slave);
    });
    EXPECT_EQ(answer, 0);
  }
}

// A child forked while another thread holds the turn finds it free: that
// thread is not in the child.
TEST(TerminalTurnTest, AForkedChildFindsTheTurnFree) {
  std::promise<void> holding, release;
  auto holder = core::StartThread([&] {
    const term::TerminalTurn turn;
    holding.set_value();
    release.get_future().wait();
  });
  ASSERT_TRUE(holder);
  ASSERT_EQ(holding.get_future().wait_for(test_support::kEventLimit), std::future_status::ready);
  const int answer = ExitOfForked([] {
    return term::TerminalTurn(std::chrono::steady_clock::now() + test_support::kEventLimit).locked() ? 0 : 1;
  });
  release.set_value();
  holder->join();
  EXPECT_EQ(answer, 0);
}

// A pseudo-terminal whose master nobody reads fills up: the write then
// waits only until its interrupt or its deadline.
TEST(WriteToTerminalTest, ATerminalThatStopsReadingHoldsNoWriteForEver) {
  OpenPty pty;
  const std::string lots(1 << 20, 'x');
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(term::WriteToTerminal(pty.slave, lots, {.deadline = started + 200ms}), term::Written::TimedOut);
  EXPECT_LT(std::chrono::steady_clock::now() - started, test_support::kEventLimit);

  auto interrupt = core::Pipe::Open(O_CLOEXEC);
  ASSERT_TRUE(interrupt);
  ASSERT_EQ(write(interrupt->write.Get(), "!", 1), 1);
  EXPECT_EQ(term::WriteToTerminal(pty.slave, lots, {.interruptFd = interrupt->read.Get()}), term::Written::Interrupted);

  // The terminal is still the program's: the turn is free again.
  const term::TerminalTurn turn;
  EXPECT_TRUE(turn.Ours(pty.slave));
}

int gWordsFd = -1;
void SayA(const term::TerminalTurn&) { (void)!write(gWordsFd, "a", 1); }
void SayB(const term::TerminalTurn&) { (void)!write(gWordsFd, "b", 1); }
std::atomic<int> gHandled{0};
void CountHandled(int) { gHandled.fetch_add(1); }

// An ending signal nobody holds says the words, newest first, before the
// handler of the process gets it; words removed are not said. A terminal
// given away is taken again by the next write in its foreground.
TEST(TerminalWordsTest, SaidNewestFirstAndTakenAgainInTheForeground) {
  struct sigaction count {}, before {};
  count.sa_handler = CountHandled;
  sigemptyset(&count.sa_mask);
  ASSERT_EQ(sigaction(SIGTERM, &count, &before), 0);
  int words[2];
  ASSERT_EQ(pipe2(words, O_NONBLOCK | O_CLOEXEC), 0);
  gWordsFd = words[1];
  auto said = [&words] {
    char buf[16];
    const ssize_t n = read(words[0], buf, sizeof buf);
    return std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
  };
  OpenPty pty;
  gHandled = 0;
  term::AddWords(pty.slave, SayA);
  term::AddWords(pty.slave, SayB, SayA);
  ASSERT_EQ(kill(getpid(), SIGTERM), 0);
  ASSERT_TRUE(test_support::WaitUntil([] { return gHandled.load() == 1; }));
  EXPECT_EQ(said(), "ba");

  {
    term::TerminalTurn turn;
    turn.GiveAway();
    EXPECT_FALSE(turn.Ours(pty.slave));
  }
  // A span's write finds the program in the terminal's foreground: the
  // terminal is taken again first, the resumes oldest first.
  EXPECT_EQ(term::WriteToTerminal(pty.slave, "drawn"), term::Written::All);
  EXPECT_EQ(said(), "a");
  EXPECT_TRUE(term::TerminalTurn().Ours(pty.slave));

  term::RemoveWords(SayB);
  ASSERT_EQ(kill(getpid(), SIGTERM), 0);
  ASSERT_TRUE(test_support::WaitUntil([] { return gHandled.load() == 2; }));
  EXPECT_EQ(said(), "a");
  term::RemoveWords(SayA);
  sigaction(SIGTERM, &before, nullptr);
  close(words[0]);
  close(words[1]);
}

}  // namespace
