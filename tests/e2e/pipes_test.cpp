// The built program at the ends of a shell's pipes and terminals: a reader
// that goes away (`| head -1`) ends a command quietly (a closed standard
// output stays an error: catalog_test.cpp), and a secret read with echo off
// gives the echo back when a signal ends the read.

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "tests/e2e/program.h"
#include "tests/fakes/control_plane.h"
#include "tests/support/pty.h"
#include "tests/support/signals.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;

// `command` run by sh with the program as "$HALVON"; its standard error,
// with the program's exit code on a last line "exit N".
class PipeTest : public ::testing::Test {
 protected:
  PipeTest() {
    shell.env["HALVON"] = HALVON_BINARY;
    shell.env["HALVON_SERVER"] = cp.URL();
    shell.env["HALVON_TOKEN"] = "T";
  }

  e2e::Outcome Pipe(const std::string& command) {
    return shell.Run({"-c", "{ " + command + "; echo \"exit $?\" >&2; } | head -1"});
  }

  fakes::ControlPlane cp;
  e2e::Program shell{"/bin/sh"};
};

TEST_F(PipeTest, HeadOfALongListingEndsItQuietly) {
  std::string items;
  for (int i = 0; i < 4000; ++i) {
    if (i > 0) items += ",";
    items += R"({"name":"placement-)" + std::to_string(i) + R"(","model":"org/some-model","flavor":"h100x1"})";
  }
  cp.On("GET", "/v1/model-placements").Reply(200, R"({"items":[)" + items + "]}");
  for (const char* format : {"json", "yaml", "table"}) {
    SCOPED_TRACE(format);
    const e2e::Outcome r = Pipe(std::string("\"$HALVON\" placement list -o ") + format);
    EXPECT_EQ(r.code, 0);
    EXPECT_FALSE(r.out.empty());
    EXPECT_EQ(r.err, "exit 0\n");
  }
}

TEST_F(PipeTest, HeadOfAFollowedLogEndsItQuietly) {
  std::string more;
  for (int i = 0; i < 20000; ++i) more += "2026-01-10T09:08:09Z line " + std::to_string(i) + "\n";
  cp.On("GET", "/v1/pods/chat-0/logs")
      .Stream(200, {{0ms, "2026-01-10T09:08:07Z first\n"}, {300ms, more}}, true,
              {{"Content-Type", "text/plain"}, {"X-Halvon-Log-Source", "chat-0/main"}});
  const e2e::Outcome r = Pipe("\"$HALVON\" pod logs -f chat-0");
  EXPECT_NE(r.out.find("first"), std::string::npos) << r.out;
  EXPECT_EQ(r.err.find("Error"), std::string::npos) << r.err;
  EXPECT_TRUE(r.err.ends_with("exit 0\n")) << r.err;
}

// The program reads a secret from its controlling terminal (a pty) while a
// signal comes: Ctrl+C typed at the terminal, or SIGTERM, SIGHUP or SIGQUIT
// sent to it. It ends by that signal, and the terminal echoes again.
TEST(SecretReadTest, EchoComesBackWhenASignalEndsTheRead) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(strsignal(sig));
    const test_support::Pty pty;
    ASSERT_TRUE(pty.Open());
    const int master = pty.master, slave = pty.slave;
    e2e::Program home;  // a fresh HOME, removed afterwards
    const std::string homeDir = home.env["HOME"];
    const pid_t test = getpid();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      test_support::BeginAsTheTestsChild(test);
      close(master);
      if (setsid() < 0 || ioctl(slave, TIOCSCTTY, 0) != 0) _exit(120);
      const int null = open("/dev/null", O_WRONLY);
      dup2(slave, 0);
      dup2(null, 1);
      dup2(null, 2);
      const rlimit noCore{0, 0};  // SIGQUIT dumps no core here
      setrlimit(RLIMIT_CORE, &noCore);
      const std::string homeEnv = "HOME=" + homeDir;
      char* envp[] = {const_cast<char*>(homeEnv.c_str()), const_cast<char*>("HALVON_UPDATE_CHECK=off"),
                      const_cast<char*>("PATH=/usr/bin:/bin"), nullptr};
      char* argv[] = {const_cast<char*>(HALVON_BINARY), const_cast<char*>("secret"), const_cast<char*>("create"),
                      const_cast<char*>("s"), const_cast<char*>("--from-stdin"), const_cast<char*>("KEY"), nullptr};
      execve(HALVON_BINARY, argv, envp);
      _exit(121);
    }
    // Echo goes off (lines still edited) once the read has begun.
    termios mode{};
    ASSERT_TRUE(test_support::WaitUntil([&] {
      return tcgetattr(slave, &mode) == 0 && (mode.c_lflag & ECHO) == 0 && (mode.c_lflag & ICANON) != 0;
    }));
    ASSERT_EQ(write(master, "hunt", 4), 4);  // half a secret typed
    if (sig == SIGINT) {
      ASSERT_EQ(write(master, "\x03", 1), 1);
    } else {
      ASSERT_EQ(kill(child, sig), 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    ASSERT_EQ(tcgetattr(slave, &mode), 0);
    EXPECT_NE(mode.c_lflag & ECHO, 0u);
  }
}

}  // namespace
