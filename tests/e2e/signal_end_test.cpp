// The built program ended by a signal sent to its process group, as a
// terminal sends Ctrl+C or a closed terminal's hang-up and as `kill -TERM
// -PGID` does: the child that the program runs (rclone) gets the signal at
// the same moment and may end by it before the program has taken in its
// own. Whichever comes first, the program ends as for a signal sent to it
// alone: by the signal itself, after its clean-up, so that a shell loop
// around it stops. The update download and an exec session, which run no
// child, likewise.

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>

#include "internal/selfupdate/selfupdate.h"
#include "tests/e2e/program.h"
#include "tests/fakes/control_plane.h"
#include "tests/fakes/release_server.h"
#include "tests/fakes/s3.h"
#include "tests/fakes/websocket_server.h"
#include "tests/support/files.h"
#include "tests/support/stand_in.h"
#include "tests/temp_dir.h"

namespace signal_end {
namespace {

namespace fs = std::filesystem;
using Dir = test_support::TempDir;

std::string SignalName(int sig) {
  const char* name = ::sigabbrev_np(sig);
  return name != nullptr ? name : std::to_string(sig);
}

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Stand-ins for rclone, each ready (its PID in $RECORD/ready) once it
// waits for a signal: one that the signal ends at once, one that handles
// it and ends with 128+signal (as rclone does), and one that handles it and
// ends cleanly. The last two say which signal they got in $RECORD/got.
std::string Ready() {
  return "echo $$ > \"$RECORD/ready.tmp\"; mv \"$RECORD/ready.tmp\" \"$RECORD/ready\"\n";
}
std::string EndsAtOnce() {
  return "#!/bin/sh\nulimit -c 0\n" + Ready() + "exec " + test_support::UntilTheTestEnds() + "\n";
}
std::string Handles(bool clean, const std::string& first = "") {
  std::string script = "#!/bin/sh\n" + first + test_support::UntilTheTestEnds() + " >/dev/null 2>&1 & sleeper=$!\n";
  for (const int sig : kEndingSignals) {
    script += "trap \"kill $sleeper; echo " + SignalName(sig) + " > '$RECORD/got'; exit " +
              std::to_string(clean ? 0 : 128 + sig) + "\" " + SignalName(sig) + "\n";
  }
  return script + Ready() + "wait $sleeper\n";
}

class GroupSignalTest : public ::testing::Test {
 protected:
  GroupSignalTest() {
    cp.On("GET", "/v1/datastore")
        .Reply(200, R"({"endpoint":")" + s3.URL() +
                        R"(","bucket":"data","region":"","accessKey":"AKIDFAKE","secretKey":"fake-secret"})");
  }

  // `program` at the fake control plane, with the rclone of `script` on
  // its PATH and $RECORD for it.
  void Prepare(e2e::Program& program, const std::string& script) const {
    tools.Write("rclone", script, true);
    program.env["HALVON_SERVER"] = cp.URL();
    program.env["HALVON_TOKEN"] = "T";
    program.env["PATH"] = tools.path() + ":/usr/bin:/bin";
    program.env["RECORD"] = record.path();
    program.ownProcessGroup = true;
  }

  fakes::S3 s3;
  fakes::ControlPlane cp;
  Dir tools, record;
};

TEST_F(GroupSignalTest, DataSyncEndsByTheSignalWhateverRcloneMakesOfIt) {
  const e2e::NoCoreDumps noCore;
  struct Rclone {
    const char* name;
    std::string script;
    bool says;  // writes the signal it got to $RECORD/got
  };
  const Rclone stubs[] = {
      {"an rclone that the signal ends at once", EndsAtOnce(), false},
      {"an rclone that ends with 128+signal", Handles(false), true},
      {"an rclone that ends cleanly", Handles(true), true},
  };
  for (const Rclone& stub : stubs) {
    for (const int sig : kEndingSignals) {
      SCOPED_TRACE(std::string(stub.name) + ", SIG" + SignalName(sig));
      fs::remove(record.Path("ready"));
      fs::remove(record.Path("got"));
      e2e::Program program;
      Prepare(program, stub.script);
      e2e::Signaller signaller(sig, [&] { return fs::exists(record.Path("ready")); }, true);
      program.onStart = [&](pid_t pid) { signaller.Start(pid); };
      const e2e::Outcome r = program.Run({"data", "sync", "./dataset"});
      EXPECT_TRUE(signaller.Sent()) << "rclone never waited for the signal: " << r.err;
      EXPECT_EQ(r.signal, sig) << "exit code " << r.code << ": " << r.err;
      EXPECT_EQ(r.err.find("Error:"), std::string::npos) << r.err;
      if (stub.says) {
        EXPECT_EQ(test_support::ReadFile(record.Path("got")), SignalName(sig) + "\n");
      }
    }
  }
}

// Ctrl+C in a shell loop around the sync stops the loop: bash goes on after
// a child that merely exited, however, and ends only when its child died of
// the interrupt.
TEST_F(GroupSignalTest, AnInterruptStopsAShellLoopAroundTheSync) {
  if (!fs::exists("/bin/bash")) GTEST_SKIP() << "no bash";
  // The first run waits for the signal; a later one (the loop going on)
  // ends at once.
  const std::string rclone = Handles(false, "[ -e \"$RECORD/ready\" ] && exit 0\n");
  e2e::Program shell("/bin/bash");
  Prepare(shell, rclone);
  shell.env["HALVON"] = HALVON_BINARY;
  e2e::Signaller signaller(SIGINT, [&] { return fs::exists(record.Path("ready")); }, true);
  shell.onStart = [&](pid_t pid) { signaller.Start(pid); };
  const e2e::Outcome r = shell.Run(
      {"-c", "for d in a b c; do \"$HALVON\" data sync ./$d; echo \"after $d\" >> \"$RECORD/loop\"; done"});
  EXPECT_TRUE(signaller.Sent()) << "rclone never waited for the signal: " << r.err;
  EXPECT_EQ(r.signal, SIGINT) << "exit code " << r.code << ": " << r.err;
  EXPECT_EQ(test_support::ReadFile(record.Path("loop")), "") << "the loop went on";
}

// The update download, interrupted from the terminal: the temporary file is
// removed and the program ends by the signal.
TEST(GroupSignalUpdateTest, TheDownloadEndsByTheSignalAndLeavesNoFile) {
  const e2e::NoCoreDumps noCore;
  const Dir dir;
  const std::string exe = dir.Path("halvon-ai");
  fs::copy_file(HALVON_BINARY, exe);
  chmod(exe.c_str(), 0755);
  const std::string original = test_support::ReadFile(exe);
  for (const int sig : kEndingSignals) {
    SCOPED_TRACE("SIG" + SignalName(sig));
    // The download starts and then stalls until the signal came.
    fakes::ReleaseServer stalling{"v0.59.0"};
    stalling.AddArtifact("halvon-ai-host", std::string(selfupdate::HostOS()), std::string(selfupdate::HostArch()),
                         "#!/bin/sh\n");
    stalling.Override("/artifacts/halvon-ai-host", {.kind = fakes::Answer::Kind::Stream,
                                                    .chunks = {{std::chrono::milliseconds(0), "#!/bin"}},
                                                    .holdOpen = true});
    e2e::Program copy(exe);
    copy.ownProcessGroup = true;
    // The temporary file holds the first bytes: the download has begun.
    e2e::Signaller signaller(
        sig, [&] { return test_support::HasNonEmptyFile(dir.path(), ".halvon-ai-update-"); }, true);
    copy.onStart = [&](pid_t pid) { signaller.Start(pid); };
    const e2e::Outcome r = copy.Run({"update", "--yes", "--server", stalling.URL()});
    EXPECT_TRUE(signaller.Sent()) << "the download never began: " << r.err;
    stalling.plane().Release();
    EXPECT_EQ(r.signal, sig) << "exit code " << r.code << ": " << r.err;
    EXPECT_EQ(test_support::ReadFile(exe), original);
    EXPECT_EQ(test_support::FileNames(dir.path()), std::set<std::string>{"halvon-ai"});
  }
}

// Whether the bit of `sig` is set in the signal set `field` of the
// process `pid`'s status.
bool HasSignalBit(pid_t pid, std::string_view field, int sig) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(field)) return (std::stoull(line.substr(field.size()), nullptr, 16) >> (sig - 1) & 1) != 0;
  }
  return false;
}
// Whether the process `pid` has a socket open: port-forward's listener,
// which it opens once its watch holds the signals.
bool Listens(pid_t pid) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && it != end;
       it.increment(ec)) {
    std::error_code linkError;
    if (std::filesystem::read_symlink(it->path(), linkError).string().starts_with("socket:")) return true;
  }
  return false;
}
// Whether `sig`, sent to the process, still waits to be taken.
bool Pending(pid_t pid, int sig) { return HasSignalBit(pid, "ShdPnd:", sig); }

// Signals the program first with one ending signal, then with a stream of
// another until it has ended: through its pidfd, which never reaches a
// process that got its PID after it.
class SignalStream {
 public:
  SignalStream(int first, int then) : first_(first), then_(then) {}
  ~SignalStream() {
    if (thread_.joinable()) thread_.join();
  }

  void Start(pid_t pid) {
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    thread_ = std::thread([this, pid, pidfd] {
      if (pidfd < 0) return;
      const bool ready = test_support::WaitUntil([&] { return Listens(pid); });
      syscall(SYS_pidfd_send_signal, pidfd, ready ? first_ : SIGKILL, nullptr, 0);
      sent_ = ready;
      // The first is taken before the others come: two pending at once
      // would be taken lowest first.
      test_support::WaitUntil([&] { return !Pending(pid, first_); });
      pollfd ended{pidfd, POLLIN, 0};
      while (poll(&ended, 1, 1) == 0) syscall(SYS_pidfd_send_signal, pidfd, then_, nullptr, 0);
      close(pidfd);
    });
  }
  bool Sent() {
    if (thread_.joinable()) thread_.join();
    return sent_;
  }

 private:
  const int first_, then_;
  bool sent_ = false;
  std::thread thread_;
};

// port-forward ends with success on an interrupt or a termination and by
// the signal on a hang-up or a quit: whichever signals come after the
// first, while it closes its forwards and exits.
TEST(FirstSignalTest, PortForwardEndsAsItsFirstSignalSays) {
  const e2e::NoCoreDumps noCore;
  fakes::ControlPlane cp;
  const struct {
    int first, then;
    int signal;  // the one that ends the program; 0: it exits with 0
    int runs;
  } rows[] = {
      {SIGINT, SIGTERM, 0, 10},
      {SIGTERM, SIGINT, 0, 3},
      {SIGHUP, SIGTERM, SIGHUP, 3},
      {SIGQUIT, SIGINT, SIGQUIT, 3},
  };
  for (const auto& row : rows) {
    for (int run = 0; run < row.runs; ++run) {
      SCOPED_TRACE("SIG" + SignalName(row.first) + " then SIG" + SignalName(row.then) + ", run " + std::to_string(run));
      e2e::Program program;
      program.ownProcessGroup = true;
      SignalStream stream(row.first, row.then);
      program.onStart = [&](pid_t pid) { stream.Start(pid); };
      const e2e::Outcome r = program.Run({"pod", "port-forward", "chat-0", ":8080", "--server", cp.URL(), "--token", "T"});
      ASSERT_TRUE(stream.Sent()) << "it never held its signals: " << r.err;
      EXPECT_EQ(r.signal, row.signal) << "exit code " << r.code << ": " << r.err;
      if (row.signal == 0) {
        EXPECT_EQ(r.code, 0) << r.err;
      }
    }
  }
}

// An exec session without a terminal, interrupted from the terminal (or
// hung up, terminated, quit): its connection ends as RFC 6455 asks, with a
// close frame 1000 before the connection closes, and then the program ends
// by the signal.
TEST(GroupSignalExecTest, TheSessionClosesWith1000AndTheProgramEndsByTheSignal) {
  const e2e::NoCoreDumps noCore;
  for (const int sig : kEndingSignals) {
    SCOPED_TRACE("SIG" + SignalName(sig));
    fakes::WebsocketServer ws;
    // Under way once the client's first message (the end of its empty
    // input) came.
    std::atomic<bool> inSession{false};
    ws.OnSession([&](fakes::WsSession& s) {
      if (s.ReceiveData()) inSession = true;
      s.ReceiveUntilClose();
    });
    e2e::Program program;
    program.ownProcessGroup = true;
    e2e::Signaller signaller(sig, [&] { return inSession.load(); }, true);
    program.onStart = [&](pid_t pid) { signaller.Start(pid); };
    const e2e::Outcome r =
        program.Run({"pod", "exec", "-i", "p", "--server", ws.URL(), "--token", "T", "--", "sleep", "1d"});
    EXPECT_TRUE(signaller.Sent()) << "the session never began: " << r.err;
    EXPECT_EQ(r.signal, sig) << "exit code " << r.code << ": " << r.err;
    EXPECT_EQ(r.err, "");
    ws.WaitSessions();
    const auto frames = ws.Received();
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back().opcode, 8);
    EXPECT_EQ(frames.back().payload, std::string("\x03\xe8", 2));
  }
}

}  // namespace
}  // namespace signal_end
