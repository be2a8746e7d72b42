// Child processes: a program run and waited for (Run), its output copied,
// and the ways its wait can go wrong: a cancel before the start, during the
// copy, during the wait and while the child is being reaped, and a failed
// poll of its pipes. A child beside the command (Launch): the arguments
// arrive whole, and only the absolute entries of the search path count.
// WaitFor and Leave, which the browser login's opener uses.

#include "tests/support/libc_seams.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "core/context.h"
#include "core/thread.h"
#include "internal/process/child.h"
#include "tests/support/stand_in.h"
#include "tests/support/wait.h"
#include "tests/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using libc_seams::gKilledReaped;
using libc_seams::gReaped;
using libc_seams::tAfterReap;
using test_support::TempDir;
namespace fs = std::filesystem;

struct ChildRun {
  core::Status status;
  std::string out, err;
  std::chrono::steady_clock::duration took{};
};

ChildRun RunShell(const core::Context& ctx, const std::string& script) {
  ChildRun r;
  std::ostringstream out, err;
  const auto start = std::chrono::steady_clock::now();
  r.status = process::Run(ctx, "/bin/sh",
                          {
                              .argv = {"sh", "-c", script},
                              .env = std::vector<std::string>{},
                              .out = process::Output::Into(out),
                              .err = process::Output::Into(err),
                          });
  r.took = std::chrono::steady_clock::now() - start;
  r.out = out.str();
  r.err = err.str();
  return r;
}

TEST(NullTerminatedTest, PointsIntoTheTextsAndEndsWithANull) {
  std::vector<std::string> none;
  EXPECT_EQ(process::NullTerminated(none), std::vector<char*>{nullptr});
  std::vector<std::string> texts = {"rclone", "", "a b"};
  const std::vector<char*> argv = process::NullTerminated(texts);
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

// Output that the child writes to a descriptor of its own reaches it
// directly, after what the stream held; /dev/null takes what nobody wants.
TEST(RunChildTest, DescriptorsAndNullOutputs) {
  TempDir dir;
  dir.Write("out", "before\n");
  const std::string path = dir.Path("out");
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // The stream's buffered line goes to the same file first.
  std::ofstream same(path, std::ios::app);
  same << "held\n";
  const core::Status status = process::Run(core::Context::Background(), "/bin/sh",
                                           {
                                               .argv = {"sh", "-c", "echo child; echo gone >&2"},
                                               .out = process::Output::Of(same, fd),
                                               .err = process::Output::Null(),
                                           });
  ::close(fd);
  EXPECT_TRUE(status) << status.error().message();
  EXPECT_EQ(dir.Read("out"), "before\nheld\nchild\n");
}

// A child has standard input, output and error and nothing else: not a
// descriptor this process opened without close-on-exec, nor one it
// inherited so, whichever kind of output it gets.
TEST(RunChildTest, OnlyTheStandardDescriptorsGoOver) {
  int open[2];
  ASSERT_EQ(::pipe(open), 0);  // no close-on-exec
  const int socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(socket, 0);
  TempDir dir;
  const std::string listed = dir.Path("fds");
  const int listedFd = ::open(listed.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(listedFd, 0);
  // The shell's own descriptors, as ls (its child) finds them.
  const std::string script = "ls /proc/$$/fd";
  std::ostringstream copied;
  std::ofstream unused;
  for (const process::Output& out : {process::Output::Into(copied), process::Output::Of(unused, listedFd)}) {
    const core::Status status = process::Run(core::Context::Background(), "/bin/sh",
                                             {.argv = {"sh", "-c", script}, .out = out});
    EXPECT_TRUE(status) << status.error().message();
  }
  ::close(listedFd);
  EXPECT_EQ(copied.str(), "0\n1\n2\n");
  EXPECT_EQ(dir.Read("fds"), "0\n1\n2\n");
  for (const int fd : {open[0], open[1], socket}) ::close(fd);
}

// A set-up step of the child that fails (here the close of every other
// descriptor) fails the start with its reason, and no child is started:
// none may start with descriptors of ours it must not have.
TEST(RunChildTest, AFailedSetUpStepStartsNoChild) {
  std::ostringstream out;
  for (const process::Output& output : {process::Output::Null(), process::Output::Into(out)}) {
    const int spawnsBefore = libc_seams::gSpawns.load();
    libc_seams::gFailCloseFrom = EINVAL;
    auto child = process::Child::Start("/bin/sh", {.argv = {"sh", "-c", "echo started"}, .out = output});
    libc_seams::gFailCloseFrom = 0;
    ASSERT_FALSE(child);
    EXPECT_EQ(child.error().message(), "fork/exec /bin/sh: invalid argument");
    EXPECT_EQ(libc_seams::gSpawns.load(), spawnsBefore) << "no child was started";
  }
  EXPECT_EQ(out.str(), "");
}

// The copy of a child's output starts before the child: a thread the
// system refuses fails the start, and no child was started.
TEST(RunChildTest, ARefusedCopyThreadStartsNoChild) {
  std::ostringstream out;
  const int spawnsBefore = libc_seams::gSpawns.load();
  core::testing::FailThreadStarts(1);
  auto child = process::Child::Start("/bin/sh", {.argv = {"sh", "-c", "echo started"}, .out = process::Output::Into(out)});
  core::testing::FailThreadStarts(0);
  ASSERT_FALSE(child);
  EXPECT_NE(child.error().message().find("cannot start a thread"), std::string::npos) << child.error().message();
  EXPECT_EQ(libc_seams::gSpawns.load(), spawnsBefore) << "no child was started";
  EXPECT_EQ(out.str(), "");
}

// WaitFor keeps to its limit whatever the output: a child whose output is
// copied is not waited for whole.
TEST(LaunchTest, WaitForKeepsToItsLimitWhenTheOutputIsCopied) {
  std::ostringstream out;
  auto child = process::Child::Start(
      "/bin/sh", {.argv = {"sh", "-c", "read x; echo done"}, .input = process::Input::Pipe, .out = process::Output::Into(out)});
  ASSERT_TRUE(child) << child.error().message();
  core::FileDescriptor input = child->TakeInput();
  EXPECT_FALSE(child->WaitFor(1ms)) << "it reads its input until that ends";
  input.Reset();
  EXPECT_TRUE(child->WaitFor(test_support::kEventLimit));
  EXPECT_EQ(out.str(), "done\n");
  EXPECT_FALSE(child->running());
}

// Whether `path` exists within the failsafe (a wait for a file that a
// child writes when it has got somewhere).
bool AwaitFile(const std::string& path) {
  return test_support::WaitUntil([&] { return fs::exists(path); });
}

// A cancel while the output is copied, and one while the child runs on
// after closing its output (the wait, not the copy, is under way); each
// once the child has written its line.
TEST(RunChildTest, CancelKillsTheChildAndReapsIt) {
  const std::string stays = "exec " + test_support::UntilTheTestEnds();
  for (const std::string& rest : {stays, stays + " >/dev/null 2>&1"}) {
    SCOPED_TRACE(rest);
    TempDir dir;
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
    (void)test_support::WaitUntil([&done] { return done.load(); }, 5s);
    cancel();
  });
  libc_seams::gFailNextPairPoll = ENOMEM;
  const ChildRun r = RunShell(ctx, "head -c 1000000 /dev/zero; exit 0");
  libc_seams::gFailNextPairPoll = 0;
  done = true;
  guard.join();
  ASSERT_FALSE(r.status);
  EXPECT_EQ(r.status.error().message(), "poll /bin/sh: cannot allocate memory");
  EXPECT_LT(r.took, 5s);
}

// ---- a child beside the command ------------------------------------------------------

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
  auto opener = process::Launch("xdg-open", {address}, "relative/dir::" + dir.path());
  ASSERT_TRUE(opener);
  // Started, not waited for: it runs beside the caller until waited for.
  const core::Result<int> status = opener->Wait();
  ASSERT_TRUE(status);
  EXPECT_TRUE(process::ChildOutcome(*status));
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
  EXPECT_EQ(process::LookPath("tool", "/nonexistent:" + dir.path()).value_or(""), tool);
  EXPECT_EQ(process::LookPath(tool, "").value_or(""), tool);
  auto missing = process::LookPath("plain", dir.path());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "\"plain\" not found in PATH");
  // Relative entries are never searched.
  const fs::path cwd = fs::current_path();
  fs::current_path(dir.path());
  EXPECT_FALSE(process::LookPath("tool", ".:"));
  fs::current_path(cwd);
  EXPECT_FALSE(process::Launch("no-such-program-here", {"x"}, dir.path()));
}

// A child that stays is waited for no longer than asked and then left to
// run; one that ends within the time is reaped; a left child that has
// ended is reaped on the spot.
TEST(LaunchTest, WaitForAndLeave) {
  TempDir dir;
  dir.Write("stays", "#!/bin/sh\nexec " + test_support::UntilTheTestEnds() + "\n", true);
  dir.Write("ends", "#!/bin/sh\nexit 0\n", true);
  auto stays = process::Launch("stays", {}, dir.path());
  ASSERT_TRUE(stays);
  const pid_t pid = stays->pid();
  EXPECT_FALSE(stays->WaitFor(50ms));
  stays->Leave();
  EXPECT_FALSE(stays->running());
  EXPECT_EQ(::kill(pid, 0), 0) << "a child left runs on";
  ::kill(pid, SIGKILL);
  (void)::waitpid(pid, nullptr, 0);

  auto ends = process::Launch("ends", {}, dir.path());
  ASSERT_TRUE(ends);
  const pid_t ended = ends->pid();
  EXPECT_TRUE(ends->WaitFor(std::chrono::milliseconds(test_support::kEventLimit)));
  EXPECT_EQ(::waitpid(ended, nullptr, WNOHANG), -1) << "reaped";

  auto left = process::Launch("ends", {}, dir.path());
  ASSERT_TRUE(left);
  const pid_t gone = left->pid();
  ASSERT_TRUE(test_support::WaitUntil([gone] {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(gone), &info, WEXITED | WNOWAIT | WNOHANG) == 0 && info.si_pid == gone;
  }));
  left->Leave();
  EXPECT_EQ(::waitpid(gone, nullptr, WNOHANG), -1) << "reaped as it was left";
}

}  // namespace
