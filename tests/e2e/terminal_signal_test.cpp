// The built program at a terminal as a login shell leaves it (lines edited,
// echo on, output processed): whichever of its spans changed the terminal's
// mode (its own forms and raw sessions, or a pager it runs), a signal that
// ends it there leaves the terminal as it was before, and the program ends
// by that signal, whether the signal was sent to it alone or to its
// process group as the terminal sends Ctrl+C.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "internal/selfupdate/selfupdate.h"
#include "wire/json.h"
#include "tests/e2e/program.h"
#include "tests/e2e/terminal.h"
#include "tests/fakes/control_plane.h"
#include "tests/fakes/identity_provider.h"
#include "tests/fakes/release_server.h"
#include "tests/fakes/s3.h"
#include "tests/fakes/websocket_server.h"
#include "tests/support/pty.h"
#include "tests/support/signals.h"
#include "tests/support/stand_in.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using e2e::Await;
using e2e::ExecForm;
using e2e::Reap;
using e2e::SameMode;
using e2e::StartOnTerminal;
using e2e::StateOf;

// `exe` on the slave of `pty` as a job-control shell runs a job: in a
// process group of its own, in the foreground of the terminal, below a
// parent in the terminal's session (so that SIGTSTP stops it), each with
// every signal at its default action and killed should its own parent end
// first. The parent, whose ID this returns, ends as the job ended; the
// job's own ID is JobOf's.
pid_t StartAsAJob(const test_support::Pty& pty, const std::string& exe, const std::vector<std::string>& args,
                  const std::map<std::string, std::string>& env) {
  ExecForm form(exe, args, env);
  const int master = pty.master, slave = pty.slave;
  const pid_t test = getpid();
  const pid_t shell = fork();
  if (shell != 0) return shell;
  // The parent ends by the job's signal below: nothing of this test
  // binary's mask stays blocked.
  test_support::BeginAsTheTestsChild(test);
  close(master);
  if (setsid() < 0 || ioctl(slave, TIOCSCTTY, 0) != 0) _exit(120);
  const pid_t parent = getpid();
  const pid_t job = fork();
  if (job == 0) {
    test_support::BeginAsTheTestsChild(parent);
    setpgid(0, 0);
    sigset_t ttou, none;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    sigprocmask(SIG_BLOCK, &ttou, nullptr);
    if (tcsetpgrp(slave, getpid()) != 0) _exit(122);
    dup2(slave, 0);
    dup2(slave, 1);
    dup2(slave, 2);
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    execve(exe.c_str(), form.argv.data(), form.envp.data());
    _exit(121);
  }
  int status = 0;
  while (waitpid(job, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(status)) {
    signal(WTERMSIG(status), SIG_DFL);
    kill(getpid(), WTERMSIG(status));
  }
  _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 125);
}

// The job that StartAsAJob's parent `shell` runs, once it runs.
pid_t JobOf(pid_t shell) {
  pid_t job = 0;
  test_support::WaitUntil([&] {
    std::ifstream children("/proc/" + std::to_string(shell) + "/task/" + std::to_string(shell) + "/children");
    return static_cast<bool>(children >> job);
  });
  return job;
}

// Whether the cursor was hidden in `drawn` and shown again after that.
bool CursorHiddenAndShown(const std::string& drawn) {
  const size_t hidden = drawn.rfind("\x1b[?25l");
  const size_t shown = drawn.rfind("\x1b[?25h");
  return hidden != std::string::npos && shown != std::string::npos && shown > hidden;
}

class TerminalSignalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = e2e::DirWithTheProgram("halvon_signal");
    ASSERT_FALSE(dir.empty());
    // The update confirmation is asked by a copy, so that nothing next to
    // the build is touched.
    exe = dir + "/halvon-ai";
    rs.AddArtifact("halvon-ai-host", std::string(selfupdate::HostOS()), std::string(selfupdate::HostArch()),
                   "#!/bin/sh\n");
    // Under way once the client's first message (the terminal's size) came.
    ws.OnSession([this](fakes::WsSession& s) {
      if (s.ReceiveData()) inSession = true;
      s.ReceiveUntilClose();
    });
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }

  // The spans that change the terminal's mode: the forms, the masked
  // input and a raw exec session.
  struct ModeSpan {
    std::string name;
    std::vector<std::string> args;
    std::string typeAfter;  // once this is drawn, `keys` are typed to reach the span
    std::string keys;
    std::function<bool(const std::string& drawn)> reached;
    bool session = false;  // a websocket session, closed with 1000 before the end
  };
  static std::function<bool(const std::string&)> Drew(std::string text) {
    return [text](const std::string& drawn) { return drawn.find(text) != std::string::npos; };
  }
  std::vector<ModeSpan> ModeSpans() {
    return {
        {"teardown form", {"placement", "delete", "chat"}, "", "", Drew("Abbrechen")},
        {"update confirmation", {"update", "--server", rs.URL()}, "", "", Drew("Ja, updaten")},
        {"login method menu", {"login", "--server", cp.URL()}, "", "", Drew("API-Token eingeben")},
        {"masked token", {"login", "--server", cp.URL()}, "API-Token eingeben", "\r", Drew("API-Token")},
        {"exec with a terminal",
         {"pod", "exec", "-t", "p", "--server", ws.URL(), "--token", "T", "--", "top"},
         "",
         "",
         [this](const std::string&) { return inSession.load(); },
         true},
    };
  }

  fakes::ControlPlane cp;  // knows no browser login
  fakes::ReleaseServer rs{"v0.59.0"};
  fakes::WebsocketServer ws;
  std::atomic<bool> inSession{false};
  std::string dir, exe;
};

TEST_F(TerminalSignalTest, EverySpanGivesTheTerminalBack) {
  // SIGINT, SIGTERM and SIGHUP end an exec session rather than the process
  // at once; the process then ends by them all the same.
  const std::vector<ModeSpan> spans = ModeSpans();
  for (const ModeSpan& span : spans) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
      SCOPED_TRACE(span.name + ", " + strsignal(sig));
      inSession = false;
      const test_support::Pty pty;
      ASSERT_TRUE(pty.Open());
      termios before{};
      ASSERT_EQ(tcgetattr(pty.slave, &before), 0);
      ASSERT_NE(before.c_oflag & OPOST, 0u);
      if (span.session) {
        // A size, which the session sends first.
        const winsize size{24, 80, 0, 0};
        ASSERT_EQ(ioctl(pty.master, TIOCSWINSZ, &size), 0);
      }
      e2e::Program home;  // a fresh HOME, removed afterwards
      const size_t framesBefore = ws.Received().size();
      const pid_t child = StartOnTerminal(pty, exe, span.args, home.env);
      ASSERT_GT(child, 0);
      std::string drawn;
      bool reached = true;
      if (!span.keys.empty()) {
        reached = Await(pty.master, drawn, Drew(span.typeAfter));
        drawn.clear();
        (void)!write(pty.master, span.keys.data(), span.keys.size());
      }
      reached = reached && Await(pty.master, drawn, span.reached);
      termios during{};
      tcgetattr(pty.slave, &during);
      EXPECT_TRUE(reached) << drawn;
      EXPECT_FALSE(SameMode(before, during)) << "the span changes the terminal's mode";
      ASSERT_EQ(kill(child, sig), 0);
      const int status = Reap(child, pty.master);
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
      if (span.session) {
        ws.WaitSessions();
        const auto frames = ws.Received();
        ASSERT_GT(frames.size(), framesBefore) << "no frame at all";
        EXPECT_EQ(frames.back().opcode, 8);
        EXPECT_EQ(frames.back().payload, std::string("\x03\xe8", 2));
      }
      termios after{};
      ASSERT_EQ(tcgetattr(pty.slave, &after), 0);
      EXPECT_TRUE(SameMode(before, after)) << std::hex << "lflag " << before.c_lflag << " -> " << after.c_lflag
                                           << ", oflag " << before.c_oflag << " -> " << after.c_oflag;
    }
  }
}

// The spans that hide the cursor: whichever signal ends them, the cursor is
// shown again (and the terminal's mode is back) before the signal has its
// way. The browser login's wait ends on each of them: an interrupt leads
// back to the method menu, the others end the run by the signal.
TEST_F(TerminalSignalTest, EverySpanThatHidesTheCursorShowsItAgain) {
  fakes::IdentityProvider idp;
  // A code that is never approved, with a poll far off: the wait lasts.
  idp.DeviceGrant({.deviceCode = "d", .userCode = "U", .uri = "https://idp.example/a", .interval = 600});
  fakes::ControlPlane sso;
  sso.On("GET", "/v1/auth/sso").Reply(200, wire::ToJSON(idp.Info()).value());
  fakes::ControlPlane status;
  status.On("GET", "/v1/model-placements/chat").Reply(200, R"({"name":"chat","status":{"phase":"Live"}})");
  status.On("GET", "/v1/pods").Reply(200, R"({"items":[]})");

  struct Span {
    std::string name;
    std::vector<std::string> args;
    std::string reached;  // drawn once the cursor is hidden
    bool menuAfterInterrupt;
  };
  const Span spans[] = {
      {"browser-login wait", {"login", "--server", sso.URL(), "--sso"}, "Warte auf Freigabe im Browser", true},
      {"live status screen",
       {"placement", "status", "chat", "--window", "0", "--server", status.URL(), "--token", "T"},
       "q quit",
       false},
  };
  for (const Span& span : spans) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
      SCOPED_TRACE(span.name + ", " + strsignal(sig));
      const test_support::Pty pty;
      ASSERT_TRUE(pty.Open());
      termios before{};
      ASSERT_EQ(tcgetattr(pty.slave, &before), 0);
      e2e::Program home;
      const pid_t child = StartOnTerminal(pty, exe, span.args, home.env);
      ASSERT_GT(child, 0);
      std::string drawn;
      EXPECT_TRUE(Await(pty.master, drawn, [&](const std::string& d) {
        return d.find(span.reached) != std::string::npos && d.find("\x1b[?25l") != std::string::npos;
      })) << drawn;
      ASSERT_EQ(kill(child, sig), 0);
      if (span.menuAfterInterrupt && sig == SIGINT) {
        // Back at the menu, the cursor in sight; aborting the menu ends the run.
        EXPECT_TRUE(Await(pty.master, drawn, [](const std::string& d) {
          return d.find("Browser-Login abgebrochen.") != std::string::npos &&
                 d.find("API-Token eingeben") != std::string::npos;
        })) << drawn;
        EXPECT_TRUE(CursorHiddenAndShown(drawn)) << drawn;
        (void)!write(pty.master, "\x03", 1);
        const int status = Reap(child, pty.master, &drawn);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
      } else {
        const int status = Reap(child, pty.master, &drawn);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
        EXPECT_TRUE(CursorHiddenAndShown(drawn)) << drawn;
      }
      termios after{};
      ASSERT_EQ(tcgetattr(pty.slave, &after), 0);
      EXPECT_TRUE(SameMode(before, after));
    }
  }
}

// The pager of a log command sets the terminal's mode for its keys and,
// ended by a signal, may leave it so (less does on a hang-up). Whether the
// signal reaches the pager from the terminal with the program (the process
// group) or through the program, the pager is waited for, the mode from
// before it is back, and the program ends by the signal, without reading
// the rest of a log that still comes.
TEST_F(TerminalSignalTest, APagerEndedByASignalGivesTheTerminalBack) {
  std::string log;
  std::vector<fakes::Chunk> coming;
  for (int i = 0; i < 200; ++i) {
    const std::string line = "2026-01-10T09:08:07Z line " + std::to_string(i) + "\n";
    log += line;
    coming.push_back({std::chrono::milliseconds(i == 0 ? 0 : 100), line});
  }
  fakes::ControlPlane logs;
  logs.On("GET", "/v1/pods/chat-0/logs").Reply(200, log, {{"Content-Type", "text/plain"}});
  // A log that is still coming (for minutes): its end is not waited for.
  logs.On("GET", "/v1/pods/chat-1/logs").Stream(200, coming, true, {{"Content-Type", "text/plain"}});
  const std::string tools = dir + "/tools";
  fs::create_directories(tools);
  // A stand-in that sets the terminal as a pager does, says so, and ends
  // by whichever signal comes without setting it back.
  const std::string paging = dir + "/paging";
  {
    std::ofstream stub(tools + "/pager-stub");
    stub << "#!/bin/sh\nstty -echo -icanon < /dev/tty\n: > " << paging << "\nexec " << test_support::UntilTheTestEnds()
         << "\n";
  }
  chmod((tools + "/pager-stub").c_str(), 0755);
  struct Pager {
    std::string name;
    std::string pagerValue;  // PAGER; empty: less -R -F -X +G
    std::string pod;         // whose log: chat-0 complete, chat-1 still coming
    std::function<bool(const std::string& drawn)> paging;
    std::vector<int> signals;
  };
  std::vector<Pager> pagers = {
      {"a pager that ends by the signal", "pager-stub", "chat-1",
       [&](const std::string&) { return fs::exists(paging); }, {SIGINT, SIGTERM, SIGHUP, SIGQUIT}},
  };
  // less ends on a termination and a hang-up (an interrupt only stops what
  // it is doing); at the end of the text it shows "(END)".
  if (fs::exists("/usr/bin/less")) {
    pagers.push_back({"less", "", "chat-0", [](const std::string& d) { return d.find("(END)") != std::string::npos; },
                      {SIGTERM, SIGHUP}});
  }
  for (const Pager& pager : pagers) {
    for (const bool toTheGroup : {true, false}) {
      for (const int sig : pager.signals) {
        SCOPED_TRACE(pager.name + ", " + strsignal(sig) + (toTheGroup ? ", to the group" : ", to the program alone"));
        fs::remove(paging);
        const test_support::Pty pty;
        ASSERT_TRUE(e2e::OpenWindow(pty));
        termios before{};
        ASSERT_EQ(tcgetattr(pty.slave, &before), 0);
        e2e::Program home;
        std::map<std::string, std::string> env = home.env;
        env["PATH"] = tools + ":/usr/bin:/bin";
        env["PAGER"] = pager.pagerValue;
        env["TERM"] = "xterm";
        const pid_t child =
            StartOnTerminal(pty, exe, {"pod", "logs", pager.pod, "--tail=-1", "--server", logs.URL(), "--token", "T"},
                            env);
        ASSERT_GT(child, 0);
        std::string drawn;
        EXPECT_TRUE(Await(pty.master, drawn, pager.paging)) << drawn;
        termios during{};
        tcgetattr(pty.slave, &during);
        EXPECT_FALSE(SameMode(before, during)) << "the pager changes the terminal's mode";
        ASSERT_EQ(kill(toTheGroup ? -child : child, sig), 0);
        const int status = Reap(child, pty.master, &drawn);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig)
            << status << (WIFEXITED(status) ? ": exit " + std::to_string(WEXITSTATUS(status)) : "") << "\n"
            << drawn;
        termios after{};
        ASSERT_EQ(tcgetattr(pty.slave, &after), 0);
        EXPECT_TRUE(SameMode(before, after)) << std::hex << "lflag " << before.c_lflag << " -> " << after.c_lflag;
      }
    }
  }
}

// A long list printed at the terminal (20,000 placements, long after its
// walk): Ctrl+C typed meanwhile, or an interrupt sent to the program
// alone, ends the program by the interrupt before the list is out whole.
TEST_F(TerminalSignalTest, AnInterruptWhileAListIsPrintedEndsTheProgram) {
  std::string items;
  for (int i = 0; i < 20000; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "p%05d", i);
    items += std::string(i == 0 ? "" : ",") + R"({"name":")" + name + R"(","status":{"phase":"Live"}})";
  }
  fakes::ControlPlane list;
  list.On("GET", "/v1/model-placements").Reply(200, R"({"items":[)" + items + "]}");
  list.On("GET", "/v1/pods").Reply(200, R"({"items":[]})");
  for (const char* format : {"json", "table"}) {
    for (const bool typed : {true, false}) {
      SCOPED_TRACE(std::string(format) + (typed ? ", Ctrl+C typed" : ", to the program alone"));
      const test_support::Pty pty;
      ASSERT_TRUE(e2e::OpenWindow(pty));
      e2e::Program home;
      const pid_t child =
          StartOnTerminal(pty, exe, {"placement", "list", "-o", format, "--server", list.URL(), "--token", "T"},
                          home.env);
      ASSERT_GT(child, 0);
      std::string drawn;
      // The first placement is out: the walk is over, the printing under way.
      EXPECT_TRUE(Await(pty.master, drawn, [](const std::string& d) { return d.find("p00000") != std::string::npos; }))
          << drawn;
      if (typed) {
        ASSERT_EQ(write(pty.master, "\x03", 1), 1);
      } else {
        ASSERT_EQ(kill(child, SIGINT), 0);
      }
      const int status = Reap(child, pty.master, &drawn);
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT)
          << status << (WIFEXITED(status) ? ": exit " + std::to_string(WEXITSTATUS(status)) : "");
      EXPECT_EQ(drawn.find("p19999"), std::string::npos) << "the list was not printed whole";
    }
  }
}

// Ctrl+C at the terminal during `data sync` reaches rclone once: it runs in
// a process group of its own, never the terminal's foreground, and gets the
// interrupt as the program passes it on; the program then ends by it.
TEST_F(TerminalSignalTest, CtrlCReachesRcloneOnce) {
  fakes::S3 s3;
  fakes::ControlPlane store;
  store.On("GET", "/v1/datastore")
      .Reply(200, R"({"endpoint":")" + s3.URL() +
                      R"(","bucket":"data","region":"","accessKey":"AKIDFAKE","secretKey":"fake-secret"})");
  const std::string record = dir + "/record", tools = dir + "/tools";
  fs::create_directories(record);
  fs::create_directories(tools);
  std::ofstream(tools + "/rclone") << "#!/bin/sh\n" << test_support::UntilTheTestEnds()
                                   << " >/dev/null 2>&1 & sleeper=$!\n"
                                      "trap \"kill $sleeper; echo INT >> '$RECORD/got'; exit 130\" INT\n"
                                      "cut -d' ' -f5 /proc/$$/stat > \"$RECORD/group\"\n"
                                      ": > \"$RECORD/ready\"\n"
                                      "wait $sleeper\n";
  fs::permissions(tools + "/rclone", fs::perms::owner_all);
  e2e::Program home;
  home.env["PATH"] = tools + ":/usr/bin:/bin";
  home.env["HALVON_SERVER"] = store.URL();
  home.env["HALVON_TOKEN"] = "T";
  home.env["RECORD"] = record;
  const test_support::Pty pty;
  ASSERT_TRUE(pty.Open());
  const pid_t child = StartOnTerminal(pty, exe, {"data", "sync", dir}, home.env);
  ASSERT_GT(child, 0);
  std::string drawn;
  EXPECT_TRUE(Await(pty.master, drawn, [&](const std::string&) { return fs::exists(record + "/ready"); })) << drawn;
  (void)!write(pty.master, "\x03", 1);
  const int status = Reap(child, pty.master, &drawn);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status << ": " << drawn;
  std::ifstream got(record + "/got"), group(record + "/group");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(got), {}), "INT\n");
  pid_t pgid = 0;
  group >> pgid;
  EXPECT_NE(pgid, 0);
  EXPECT_NE(pgid, child) << "rclone is in the program's process group";
}

// A stop from outside while a span has changed the terminal gives it back
// first (its mode, the cursor, the main screen), as a shell needs it; once
// continued, the span takes it again and draws anew, and goes on to its end.
TEST_F(TerminalSignalTest, AStopGivesTheTerminalBackAndAContinueTakesItAgain) {
  fakes::IdentityProvider idp;
  idp.DeviceGrant({.deviceCode = "d", .userCode = "U", .uri = "https://idp.example/a", .interval = 600});
  fakes::ControlPlane sso;
  sso.On("GET", "/v1/auth/sso").Reply(200, wire::ToJSON(idp.Info()).value());
  fakes::ControlPlane status;
  status.On("GET", "/v1/model-placements/chat").Reply(200, R"({"name":"chat","status":{"phase":"Live"}})");
  status.On("GET", "/v1/pods").Reply(200, R"({"items":[]})");
  struct Span {
    std::string name;
    std::vector<std::string> args;
    std::string reached;
    bool altScreen;
  };
  const Span spans[] = {
      {"live status screen",
       {"placement", "status", "chat", "--window", "0", "--server", status.URL(), "--token", "T"},
       "q quit",
       true},
      {"browser-login wait", {"login", "--server", sso.URL(), "--sso"}, "Warte auf Freigabe im Browser", false},
  };
  for (const Span& span : spans) {
    SCOPED_TRACE(span.name);
    const test_support::Pty pty;
    ASSERT_TRUE(pty.Open());
    termios before{};
    ASSERT_EQ(tcgetattr(pty.slave, &before), 0);
    e2e::Program home;
    const pid_t shell = StartAsAJob(pty, exe, span.args, home.env);
    ASSERT_GT(shell, 0);
    const pid_t job = JobOf(shell);
    ASSERT_GT(job, 0);
    std::string drawn;
    ASSERT_TRUE(Await(pty.master, drawn, [&](const std::string& d) {
      return d.find(span.reached) != std::string::npos && d.find("\x1b[?25l") != std::string::npos;
    })) << drawn;
    termios changed{};
    ASSERT_EQ(tcgetattr(pty.slave, &changed), 0);
    ASSERT_FALSE(SameMode(before, changed));

    ASSERT_EQ(kill(job, SIGTSTP), 0);
    EXPECT_TRUE(test_support::WaitUntil([&] { return StateOf(job) == 'T'; })) << StateOf(job);
    const size_t stopAt = drawn.size();
    auto after = [&](size_t at, const std::string& d, std::string_view text) {
      return d.find(text, at) != std::string::npos;
    };
    EXPECT_TRUE(Await(pty.master, drawn, [&](const std::string& d) {
      return after(stopAt, d, "\x1b[?25h") && (!span.altScreen || after(stopAt, d, "\x1b[?1049l"));
    })) << drawn.substr(stopAt);
    termios stopped{};
    ASSERT_EQ(tcgetattr(pty.slave, &stopped), 0);
    EXPECT_TRUE(SameMode(before, stopped)) << "the shell gets the terminal as it left it";

    const size_t continueAt = drawn.size();
    ASSERT_EQ(kill(job, SIGCONT), 0);
    EXPECT_TRUE(Await(pty.master, drawn, [&](const std::string& d) {
      return after(continueAt, d, "\x1b[?25l") && after(continueAt, d, span.reached) &&
             (!span.altScreen || after(continueAt, d, "\x1b[?1049h"));
    })) << drawn.substr(continueAt);
    termios again{};
    ASSERT_EQ(tcgetattr(pty.slave, &again), 0);
    EXPECT_TRUE(SameMode(changed, again)) << "the span's mode is back";

    if (span.altScreen) {
      (void)!write(pty.master, "q", 1);
      const int end = Reap(shell, pty.master, &drawn);
      EXPECT_TRUE(WIFEXITED(end) && WEXITSTATUS(end) == 0) << end;
    } else {
      ASSERT_EQ(kill(job, SIGTERM), 0);
      const int end = Reap(shell, pty.master, &drawn);
      EXPECT_TRUE(WIFSIGNALED(end) && WTERMSIG(end) == SIGTERM) << end;
    }
    termios last{};
    ASSERT_EQ(tcgetattr(pty.slave, &last), 0);
    EXPECT_TRUE(SameMode(before, last));
  }
}

// A stop in each span that changes the terminal's mode gives the mode back
// to the shell, and a continue takes the span's mode again; the span then
// goes on (a termination still ends it by the signal, the terminal as it
// was).
TEST_F(TerminalSignalTest, AStopInEverySpanGivesTheModeBackAndAContinueTakesItAgain) {
  for (const ModeSpan& span : ModeSpans()) {
    SCOPED_TRACE(span.name);
    inSession = false;
    const test_support::Pty pty;
    ASSERT_TRUE(e2e::OpenWindow(pty));
    termios before{};
    ASSERT_EQ(tcgetattr(pty.slave, &before), 0);
    e2e::Program home;
    const pid_t shell = StartAsAJob(pty, exe, span.args, home.env);
    ASSERT_GT(shell, 0);
    const pid_t job = JobOf(shell);
    ASSERT_GT(job, 0);
    std::string drawn;
    if (!span.keys.empty()) {
      ASSERT_TRUE(Await(pty.master, drawn, Drew(span.typeAfter))) << drawn;
      drawn.clear();
      (void)!write(pty.master, span.keys.data(), span.keys.size());
    }
    ASSERT_TRUE(Await(pty.master, drawn, span.reached)) << drawn;
    termios during{};
    ASSERT_EQ(tcgetattr(pty.slave, &during), 0);
    ASSERT_FALSE(SameMode(before, during));

    ASSERT_EQ(kill(job, SIGTSTP), 0);
    EXPECT_TRUE(test_support::WaitUntil([&] { return StateOf(job) == 'T'; })) << StateOf(job);
    termios stopped{};
    ASSERT_EQ(tcgetattr(pty.slave, &stopped), 0);
    EXPECT_TRUE(SameMode(before, stopped)) << "the shell gets the terminal as it left it";
    ASSERT_EQ(kill(job, SIGCONT), 0);
    EXPECT_TRUE(test_support::WaitUntil([&] {
      termios now{};
      return tcgetattr(pty.slave, &now) == 0 && SameMode(during, now);
    })) << "the span's mode is back";

    ASSERT_EQ(kill(job, SIGTERM), 0);
    const int end = Reap(shell, pty.master, &drawn);
    EXPECT_TRUE(WIFSIGNALED(end) && WTERMSIG(end) == SIGTERM) << end;
    termios last{};
    ASSERT_EQ(tcgetattr(pty.slave, &last), 0);
    EXPECT_TRUE(SameMode(before, last));
  }
}

}  // namespace
