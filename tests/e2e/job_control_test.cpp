// The built program as a job of an interactive bash at a terminal, typed at
// its prompt and stopped with Ctrl+Z, brought back with fg or bg, or killed
// while stopped; and as a terminal window's only program, closed with the
// window or started with the ending signals blocked, or at a window that
// stalled. Whoever is in the terminal's foreground has it as they set it
// (the shell, a pager the program runs, the program's own screens), a
// program in the background or killed draws nothing, a terminal that is no
// longer the program's keeps its mode, a stopped program's rclone stops
// with it and does not outlive it, and a signal that ends the program ends
// it and the child it waits for, also while the terminal takes nothing.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/file_descriptor.h"
#include "core/quote.h"
#include "tests/e2e/program.h"
#include "tests/e2e/terminal.h"
#include "tests/fakes/control_plane.h"
#include "tests/fakes/identity_provider.h"
#include "tests/fakes/s3.h"
#include "tests/fakes/websocket_server.h"
#include "tests/support/pty.h"
#include "tests/support/stand_in.h"
#include "tests/support/wait.h"
#include "wire/json.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using e2e::SameMode;
using e2e::ProcText;
using e2e::StateIn;
using e2e::StateOf;

// The prompt of the shell, which it shows again once a job stopped or ended.
constexpr std::string_view kPrompt = "bash$ ";

// A pager that sets the terminal for its keys (echo and line editing off),
// says so in "taken", and waits, until the test has ended at the latest.
std::string Pager() {
  return "#!/bin/sh\n"
         "stty -echo -icanon </dev/tty\n"
         "echo $$ > \"$RECORD/pager.tmp\"; mv \"$RECORD/pager.tmp\" \"$RECORD/pager\"\n"
         "echo taken >> \"$RECORD/taken\"\n"
         "exec " + test_support::UntilTheTestEnds() + "\n";
}

// A pager that reads its keys raw, as a full-screen program does (Ctrl+Z
// is a key to it): stopped by Ctrl+Z or by SIGTSTP, it gives the terminal
// back as it found it, stops (with its process group, for the key), and
// once continued takes its own mode again, a line in "taken" each time;
// q ends it.
constexpr const char* kKeysPager =
    "#!/usr/bin/perl\n"
    "use strict;\n"
    "use POSIX;\n"
    "open(my $tty, '+<', '/dev/tty') or die \"no terminal: $!\";\n"
    "my $fd = fileno($tty);\n"
    "my $found = POSIX::Termios->new;\n"
    "$found->getattr($fd);\n"
    "my $own = POSIX::Termios->new;\n"
    "$own->getattr($fd);\n"
    "$own->setlflag($own->getlflag & ~(ECHO | ICANON | ISIG));\n"
    "sub take {\n"
    "  $own->setattr($fd, TCSANOW);\n"
    "  open(my $taken, '>>', \"$ENV{RECORD}/taken\");\n"
    "  print $taken \"taken\\n\";\n"
    "  close($taken);\n"
    "}\n"
    "sub suspend {\n"
    "  $found->setattr($fd, TCSANOW);\n"
    "  local $SIG{TSTP} = 'DEFAULT';\n"
    "  kill('TSTP', $_[0]);\n"
    "  take();\n"
    "}\n"
    "$SIG{TSTP} = sub { suspend($$) };\n"
    "open(my $pid, '>', \"$ENV{RECORD}/pager\");\n"
    "print $pid \"$$\\n\";\n"
    "close($pid);\n"
    "take();\n"
    "for (;;) {\n"
    "  my $n = sysread($tty, my $key, 1);\n"
    "  next if !defined($n) && $!{EINTR};\n"
    "  last if !$n;\n"
    "  suspend(-getpgrp()) if $key eq \"\\x1a\";\n"
    "  last if $key eq 'q';\n"
    "}\n"
    "$found->setattr($fd, TCSANOW);\n"
    "exit 0;\n";

// rclone as it copies: it counts its progress in "progress" until it is
// ended, or the test has.
std::string Rclone() {
  return "#!/bin/sh\n"
         "echo $$ > \"$RECORD/rclone.tmp\"; mv \"$RECORD/rclone.tmp\" \"$RECORD/rclone\"\n"
         "n=0\n"
         "while kill -0 " + std::to_string(getpid()) + " 2>/dev/null; do n=$((n + 1));"
         " echo $n > \"$RECORD/progress.tmp\"; mv \"$RECORD/progress.tmp\" \"$RECORD/progress\"; sleep 0.05; done\n";
}

// The number a stand-in wrote to `path`; 0 while there is none.
long NumberIn(const std::string& path) {
  std::ifstream in(path);
  long n = 0;
  return in >> n ? n : 0;
}

// The lines a stand-in wrote to `path` so far.
int LinesIn(const std::string& path) {
  std::ifstream in(path);
  int lines = 0;
  for (std::string line; std::getline(in, line);) ++lines;
  return lines;
}

// Whether process `pid` has ended (waiting for its parent, or gone).
bool Ended(pid_t pid) {
  const char state = StateOf(pid);
  return state == 'Z' || state == '?';
}

// Whether every thread of process `pid` sleeps in the kernel: continued,
// it has done what it does on its continue and waits again.
bool Settled(pid_t pid) {
  std::error_code ignored;
  bool any = false;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ignored)) {
    if (StateIn(ProcText(task.path() / "stat")) != 'S') return false;
    any = true;
  }
  return any;
}

// The slave's mode now.
termios ModeOf(const test_support::Pty& pty) {
  termios mode{};
  tcgetattr(pty.slave, &mode);
  return mode;
}

// What is drawn at the terminal of `master`, read as it comes, so that no
// writer ever blocks on a full terminal; the program's question for the
// terminal's kind is answered each time it is asked, as a terminal does,
// unless the window answers nothing.
class TerminalWindow {
 public:
  explicit TerminalWindow(int master) : master_(master) {}

  // From now on no question is answered, as behind a slow link, where the
  // answers come too late.
  void AnswerNothing() { answers_ = false; }

  const std::string& text() const { return text_; }
  size_t size() const { return text_.size(); }
  // Whether `what` was drawn at or after `from`.
  bool Drew(std::string_view what, size_t from = 0) const { return text_.find(what, from) != std::string::npos; }
  void Type(std::string_view keys) const { (void)!write(master_, keys.data(), keys.size()); }

  // Reads until `ready` holds, or `limit` passed (the failsafe: false).
  bool AwaitThat(const std::function<bool()>& ready, std::chrono::milliseconds limit = test_support::kEventLimit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (ready()) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      ReadSome();
    }
  }
  bool Await(std::string_view what, size_t from) {
    return AwaitThat([&] { return Drew(what, from); });
  }
  // Reads whatever comes for `window`.
  void ReadFor(std::chrono::milliseconds window) {
    (void)AwaitThat([] { return false; }, window);
  }
  // The master was closed: from now on the waits only wait.
  void Closed() { master_ = -1; }

 private:
  void ReadSome() {
    pollfd p{master_, POLLIN, 0};
    if (master_ < 0 || poll(&p, 1, 10) <= 0) {
      if (master_ < 0) poll(nullptr, 0, 10);
      return;
    }
    char buf[4096];
    const ssize_t n = read(master_, buf, sizeof buf);
    if (n > 0) text_.append(buf, static_cast<size_t>(n));
    if (!answers_) return;
    for (size_t at; (at = text_.find("\x1b[c", answered_)) != std::string::npos; answered_ = at + 3) {
      (void)!write(master_, "\x1b[?1;2c", 7);
    }
  }

  int master_;
  std::string text_;
  size_t answered_ = 0;  // the questions before this are answered
  bool answers_ = true;
};

// Process groups killed at the end of a case, with whatever is left in
// them (a stand-in that was never ended, its sleep).
class Leftovers {
 public:
  Leftovers() = default;
  Leftovers(const Leftovers&) = delete;
  Leftovers& operator=(const Leftovers&) = delete;
  ~Leftovers() {
    for (const pid_t group : groups_) kill(-group, SIGKILL);
  }
  void Add(pid_t group) { groups_.push_back(group); }

 private:
  std::vector<pid_t> groups_;
};

// An interactive bash with job control at the terminal `pty`, started as a
// terminal window starts it (the session's leader), its prompt kPrompt.
// It reports a job's change at once (-b), not only before its next
// prompt. Killed, with what it left running, at the end.
class Bash {
 public:
  Bash(test_support::Pty& pty, std::map<std::string, std::string> env) : window(pty.master), pty_(&pty) {
    env["PS1"] = std::string(kPrompt);
    pid_ = e2e::StartOnTerminal(pty, "/bin/bash", {"--norc", "--noprofile", "-i", "-b"}, env);
  }
  ~Bash() { Kill(); }
  Bash(const Bash&) = delete;
  Bash& operator=(const Bash&) = delete;

  pid_t pid() const { return pid_; }
  bool Prompted(size_t from) { return window.Await(kPrompt, from); }

  // Types `line` and Enter; true once the prompt is back.
  bool Run(std::string_view line) {
    const size_t at = window.size();
    window.Type(std::string(line) + "\r");
    return Prompted(at);
  }

  // Types `words` as a command line (each word quoted), run in the
  // background when `background`, and returns the job's process, bash's
  // newest child, once it runs.
  pid_t Start(const std::vector<std::string>& words, bool background = false) {
    std::string line;
    for (const std::string& word : words) line += (line.empty() ? "'" : " '") + word + "'";
    window.Type(line + (background ? " &\r" : "\r"));
    pid_t job = 0;
    window.AwaitThat([&] {
      std::ifstream children("/proc/" + std::to_string(pid_) + "/task/" + std::to_string(pid_) + "/children");
      for (pid_t child = 0; children >> child;) job = child;
      return job > 0;
    });
    if (job > 0) leftovers.Add(job);
    return job;
  }

  // Stops the job as a user does: Ctrl+Z typed, or for a span that reads
  // Ctrl+Z as a key of its own, SIGTSTP sent to the job as `kill -TSTP %1`
  // would. True once bash said the job stopped and prompted again.
  bool Stop(pid_t job, bool byKey) {
    const size_t at = window.size();
    if (byKey) {
      window.Type("\x1a");
    } else {
      kill(-job, SIGTSTP);
    }
    return window.AwaitThat([&] {
      const size_t stopped = window.text().find("Stopped", at);
      return stopped != std::string::npos && window.Drew(kPrompt, stopped);
    });
  }

  // Closes the terminal's master, as a closed window does: bash gets SIGHUP.
  void CloseWindow() {
    close(pty_->master);
    pty_->master = -1;
    window.Closed();
  }

  // Kills bash at once and waits for it; its status.
  int Kill() {
    if (pid_ <= 0) return -1;
    kill(pid_, SIGKILL);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return status;
  }

  TerminalWindow window;
  Leftovers leftovers;  // the jobs' process groups, and what a case adds

 private:
  test_support::Pty* pty_;
  pid_t pid_ = -1;
};

// A job as the shell runs it, and what the test knows of it.
struct JobRun {
  pid_t job;
  const test_support::Pty& pty;
  std::string record;  // the stand-ins' folder
  bool keyStops;       // Ctrl+Z stops it: the span leaves the terminal's keys be
};

// Whether a job has got to the span that is looked at: of what was drawn
// since its command was typed (from `from` on), and of the stand-ins'
// folder `record`.
using Reached = std::function<bool(const TerminalWindow& window, size_t from, const std::string& record)>;

// A job typed at the shell's prompt, and what is done with it once it has
// got to the span that is looked at.
struct JobCase {
  std::string name;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;  // over the fixture's
  Reached reached;
  bool keyStops;
  std::function<void(Bash& shell, const JobRun& run)> then;
  bool answers = true;  // the terminal answers the program's questions
  // How the shell starts the program: through these words (a launcher's)
  // before its own, and in the background.
  std::vector<std::string> through = {};
  bool background = false;
};

Reached Shows(std::string text) {
  return [text](const TerminalWindow& window, size_t from, const std::string&) { return window.Drew(text, from); };
}

// The stand-in pager has taken the terminal.
bool Paging(const TerminalWindow&, size_t, const std::string& record) { return LinesIn(record + "/taken") > 0; }

// The stand-in rclone has begun to copy.
bool Copying(const TerminalWindow&, size_t, const std::string& record) {
  return NumberIn(record + "/rclone") > 0 && NumberIn(record + "/progress") > 0;
}

// The newest child of process `pid`; 0 when it has none.
pid_t ChildOf(pid_t pid) {
  std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  pid_t child = 0;
  for (pid_t next = 0; children >> next;) child = next;
  return child;
}

// The flags of a terminal's mode, for a message.
std::string ModeText(const termios& mode) {
  char text[96];
  std::snprintf(text, sizeof text, "lflag %x iflag %x oflag %x", mode.c_lflag, mode.c_iflag, mode.c_oflag);
  return text;
}

class JobControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = e2e::DirWithTheProgram("halvon_jobs");
    ASSERT_FALSE(dir.empty());
    exe = dir + "/halvon-ai";
    tools = dir + "/tools";
    fs::create_directories(tools);
    fs::create_directories(dir + "/dataset");
    std::ofstream(tools + "/pager") << Pager();
    std::ofstream(tools + "/keys-pager") << kKeysPager;
    std::ofstream(tools + "/rclone") << Rclone();
    for (const char* tool : {"/pager", "/keys-pager", "/rclone"}) fs::permissions(tools + tool, fs::perms::owner_all);

    // A log of 200 lines, and one that is still coming (for minutes).
    std::string log;
    std::vector<fakes::Chunk> coming;
    for (int i = 0; i < 600; ++i) {
      const std::string line = "2026-01-10T09:08:07Z line " + std::to_string(i) + "\n";
      if (i < 200) log += line;
      coming.push_back({std::chrono::milliseconds(i == 0 ? 0 : 100), line});
    }
    cp.On("GET", "/v1/pods/chat-0/logs").Reply(200, log, {{"Content-Type", "text/plain"}});
    cp.On("GET", "/v1/pods/chat-1/logs").Stream(200, coming, true, {{"Content-Type", "text/plain"}});
    // The live status screen of a placement whose one pod's log goes on:
    // a frame every tenth of a second.
    cp.On("GET", "/v1/model-placements/chat").Reply(200, R"({"name":"chat","status":{"phase":"Live"}})");
    cp.On("GET", "/v1/pods").Reply(200, R"({"items":[
      {"name":"chat-2","phase":"Running","owner":{"kind":"placement","name":"chat"}}]})");
    cp.On("GET", "/v1/pods/chat-2/metrics").Reply(200, R"({"pod":"chat-2"})");
    cp.On("GET", "/v1/pods/chat-2/logs").Stream(200, coming, true, {{"Content-Type", "text/plain"}});
    cp.On("GET", "/v1/datastore")
        .Reply(200, R"({"endpoint":")" + s3.URL() +
                        R"(","bucket":"data","region":"","accessKey":"AKIDFAKE","secretKey":"fake-secret"})");
    // A browser login whose code is never approved, with a poll far off.
    idp.DeviceGrant({.deviceCode = "d", .userCode = "U", .uri = "https://idp.example/a", .interval = 600});
    sso.On("GET", "/v1/auth/sso").Reply(200, wire::ToJSON(idp.Info()).value());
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

  // The environment of a user's terminal: a fresh HOME, the stand-ins
  // first on PATH, the stand-in pager as PAGER.
  std::map<std::string, std::string> Env(const e2e::Program& home, const std::string& record) const {
    std::map<std::string, std::string> env = home.env;
    env["PATH"] = tools + ":/usr/bin:/bin";
    env["TERM"] = "xterm";
    env["PAGER"] = tools + "/pager";
    env["RECORD"] = record;
    return env;
  }
  // A fresh folder for what the stand-ins of one case record.
  std::string Record() {
    const std::string record = dir + "/record" + std::to_string(++records_);
    fs::create_directories(record);
    return record;
  }
  // The commands of the cases, against the fake control plane: a pod's
  // log in the pager, the live status screen, a sync through rclone.
  std::vector<std::string> Logs(const std::string& pod) const {
    return {"pod", "logs", pod, "--tail=-1", "--server", cp.URL(), "--token", "T"};
  }
  std::vector<std::string> Status() const {
    return {"placement", "status", "chat", "--window", "0", "--server", cp.URL(), "--token", "T"};
  }
  std::vector<std::string> Sync() const {
    return {"data", "sync", dir + "/dataset", "--server", cp.URL(), "--token", "T"};
  }

  // Starts an interactive bash at a terminal of 24 by 80, types the case's
  // command at its prompt, waits until the span is reached and goes on as
  // the case says.
  void Play(const JobCase& c) {
    SCOPED_TRACE(c.name);
    inSession = false;
    cp.ClearLog();
    test_support::Pty pty;
    ASSERT_TRUE(e2e::OpenWindow(pty));
    e2e::Program home;
    const std::string record = Record();
    std::map<std::string, std::string> env = Env(home, record);
    for (const auto& [name, value] : c.env) env[name] = value;
    Bash shell(pty, env);
    ASSERT_GT(shell.pid(), 0);
    ASSERT_TRUE(shell.Prompted(0)) << shell.window.text();
    if (!c.answers) shell.window.AnswerNothing();
    const size_t typed = shell.window.size();
    std::vector<std::string> words = c.through;
    words.push_back(exe);
    words.insert(words.end(), c.args.begin(), c.args.end());
    const pid_t job = shell.Start(words, c.background);
    ASSERT_GT(job, 0) << shell.window.text();
    ASSERT_TRUE(shell.window.AwaitThat([&] { return c.reached(shell.window, typed, record); }))
        << shell.window.text().substr(typed);
    c.then(shell, {job, pty, record, c.keyStops});
  }

  fakes::ControlPlane cp;
  fakes::S3 s3;
  fakes::IdentityProvider idp;
  fakes::ControlPlane sso;  // offers the browser login
  fakes::WebsocketServer ws;
  std::atomic<bool> inSession{false};
  std::string dir, exe, tools;

 private:
  int records_ = 0;
};

// How often a case stops and continues the pager: a program that sets the
// terminal's mode at the stop or the continue races the pager for it, and
// wins only now and then.
constexpr int kRounds = 50;

// Ctrl+Z and fg, again and again, while the pager shows the log: each time,
// once the pager has taken the terminal again (`retook`, of what was drawn
// since fg was typed and the round) and the program has gone on, the
// terminal is in the pager's mode.
std::function<void(Bash&, const JobRun&)> StopAndContinueThePager(
    std::function<bool(const TerminalWindow&, size_t from, const JobRun&, int round)> retook) {
  return [retook](Bash& shell, const JobRun& run) {
    const termios paging = ModeOf(run.pty);
    for (int round = 1; round <= kRounds; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      ASSERT_TRUE(shell.Stop(run.job, true)) << shell.window.text();
      // The pager stops itself, once it has given the terminal back.
      const pid_t pager = ChildOf(run.job);
      ASSERT_TRUE(shell.window.AwaitThat([&] { return StateOf(pager) == 'T'; })) << "the pager is " << StateOf(pager);
      const size_t at = shell.window.size();
      shell.window.Type("fg\r");
      ASSERT_TRUE(shell.window.AwaitThat([&] { return retook(shell.window, at, run, round) && Settled(run.job); }))
          << "the program is " << StateOf(run.job) << (Settled(run.job) ? ", settled" : "") << ", the pager "
          << StateOf(ChildOf(run.job)) << ", taken " << LinesIn(run.record + "/taken") << "\n"
          << shell.window.text().substr(at);
      const termios now = ModeOf(run.pty);
      ASSERT_TRUE(SameMode(paging, now)) << "the pager's " << ModeText(paging) << ", now " << ModeText(now);
    }
  };
}

// Ctrl+Z during the copy, then `resume` (fg or bg): rclone stops with the
// program and goes on with it.
std::function<void(Bash&, const JobRun&)> StopAndContinueRclone(std::string resume) {
  return [resume](Bash& shell, const JobRun& run) {
    const pid_t rclone = static_cast<pid_t>(NumberIn(run.record + "/rclone"));
    shell.leftovers.Add(rclone);  // a session of its own
    const std::string progress = run.record + "/progress";
    ASSERT_TRUE(shell.Stop(run.job, true)) << shell.window.text();
    EXPECT_TRUE(shell.window.AwaitThat([&] { return StateOf(rclone) == 'T'; }))
        << "rclone is " << StateOf(rclone) << ", its progress " << NumberIn(progress);
    const long before = NumberIn(progress);
    shell.window.Type(resume + "\r");
    EXPECT_TRUE(shell.window.AwaitThat([&] { return StateOf(rclone) != 'T' && NumberIn(progress) > before; }))
        << "rclone is " << StateOf(rclone);
  };
}

// fg of the live status screen: it draws its frame whole and reads its
// keys one by one (the terminal edits no lines), so q alone ends it.
void ForegroundAndQuit(Bash& shell, const JobRun& run) {
  const size_t foreground = shell.window.size();
  shell.window.Type("fg\r");
  ASSERT_TRUE(shell.window.AwaitThat([&] {
    return shell.window.Drew("\x1b[?1049h", foreground) && shell.window.Drew("q quit", foreground);
  })) << shell.window.text().substr(foreground);
  ASSERT_TRUE(shell.window.AwaitThat([&] { return (ModeOf(run.pty).c_lflag & ICANON) == 0; }))
      << "the keys wait for an Enter: " << ModeText(ModeOf(run.pty));
  const size_t quit = shell.window.size();
  shell.window.Type("q");
  EXPECT_TRUE(shell.Prompted(quit)) << shell.window.text().substr(quit);
}

TEST_F(JobControlTest, AStopAndAContinueLeaveTheTerminalToWhoeverIsInItsForeground) {
  std::vector<JobCase> cases = {
      {"a pager that reads its keys raw",
       Logs("chat-1"),
       {{"PAGER", tools + "/keys-pager"}},
       Paging,
       true,
       StopAndContinueThePager([](const TerminalWindow&, size_t, const JobRun& run, int round) {
         return LinesIn(run.record + "/taken") > round;
       })},
      {"rclone, continued with fg", Sync(), {}, Copying, true, StopAndContinueRclone("fg")},
      {"rclone, continued with bg", Sync(), {}, Copying, true, StopAndContinueRclone("bg")},
      // The screen sent to the background draws nothing there, though its
      // log goes on; brought to the foreground it draws its frame whole.
      {"the live status screen in the background",
       Status(),
       {},
       Shows("q quit"),
       false,
       [](Bash& shell, const JobRun& run) {
         ASSERT_TRUE(shell.Stop(run.job, false)) << shell.window.text();
         const size_t background = shell.window.size();
         ASSERT_TRUE(shell.Run("bg"));
         // Long enough for several of the log's next lines, each a frame of
         // the screen. Nothing is typed meanwhile: the keys would reach the
         // program too, which stops when it reads them in the background.
         shell.window.ReadFor(500ms);
         const std::string drawn = shell.window.text().substr(background);
         EXPECT_FALSE(shell.window.Drew("\x1b[?1049h", background) || shell.window.Drew("q quit", background))
             << drawn.size() << " bytes drawn in the background: " << drawn;
         ForegroundAndQuit(shell, run);
       }},
      // Started with SIGTTOU ignored (by a launcher: the disposition stays
      // through an exec), the screen is never stopped for the terminal's
      // sake; in the background it leaves the terminal to the shell all the
      // same, and in the foreground takes it. The terminal answers nothing:
      // an answer to the question the program asks at its start would make
      // it read the terminal in the background, and be stopped by SIGTTIN.
      {.name = "the live status screen started in the background, SIGTTOU ignored",
       .args = Status(),
       .reached = [this](const TerminalWindow&, size_t, const std::string&) {
         return cp.Count("GET", "/v1/pods/chat-2/logs") > 0;
       },
       .keyStops = false,
       .then = ForegroundAndQuit,
       .answers = false,
       .through = {"/bin/sh", "-c", "trap \"\" TTOU; exec \"$@\"", "sh"},
       .background = true},
  };
  // less, as PAGER unset starts it, takes the terminal again itself; its
  // keys are read one by one again, so q ends it without an Enter.
  if (fs::exists("/usr/bin/less")) {
    // Once continued, less draws its prompt anew and waits for a key.
    auto retook = [](const TerminalWindow& window, size_t from, const JobRun& run, int) {
      const pid_t less = ChildOf(run.job);
      return less > 0 && Settled(less) && window.Drew("(END)", from);
    };
    auto stopsAndQuits = [retook](Bash& shell, const JobRun& run) {
      StopAndContinueThePager(retook)(shell, run);
      if (::testing::Test::HasFatalFailure()) return;
      const size_t quit = shell.window.size();
      shell.window.Type("q");
      EXPECT_TRUE(shell.Prompted(quit)) << shell.window.text().substr(quit);
    };
    cases.push_back({"less", Logs("chat-0"), {{"PAGER", ""}}, Shows("(END)"), true, stopsAndQuits});
  }
  for (const JobCase& c : cases) Play(c);
}

// What is drawn in `drawn` besides what bash draws once `typed` was typed
// at its prompt: the line's echo, its prompts, its switches of bracketed
// paste and its reports of a job's change.
std::string BesidesTheShell(std::string drawn, std::string_view typed) {
  static const std::regex reports(R"(\[[0-9]+\][+-]? +[A-Z][^\r\n]*)");
  drawn = std::regex_replace(drawn, reports, "");
  for (const std::string_view own : {typed, kPrompt, std::string_view("\x1b[?2004h"), std::string_view("\x1b[?2004l"),
                                     std::string_view("\r"), std::string_view("\n")}) {
    for (size_t at; (at = drawn.find(own)) != std::string::npos;) drawn.erase(at, own.size());
  }
  return drawn;
}

// `kill %1` of a stopped job: bash sends SIGTERM and then SIGCONT, so the
// job goes on, in the background, with SIGTERM waiting. It ends by it,
// neither stopped again (by SIGTTOU, as a change of the terminal's mode
// from the background is) nor drawing anything or setting the terminal's
// mode, which are the shell's now.
void KillWhileStopped(Bash& shell, const JobRun& run) {
  ASSERT_TRUE(shell.Stop(run.job, run.keyStops)) << shell.window.text();
  const termios stopped = ModeOf(run.pty);
  const size_t at = shell.window.size();
  ASSERT_TRUE(shell.Run("kill %1"));
  // Continued by now: stopped once more, or ended.
  EXPECT_TRUE(shell.window.AwaitThat([&] { return Ended(run.job) || StateOf(run.job) == 'T'; }));
  // All the job wrote is read once the terminal holds nothing more to read.
  int unread = 0;
  EXPECT_TRUE(shell.window.AwaitThat([&] { return ioctl(run.pty.master, FIONREAD, &unread) == 0 && unread == 0; }));
  const std::string drawn = shell.window.text().substr(at);
  EXPECT_EQ(BesidesTheShell(drawn, "kill %1"), "") << "drawn after the kill: " << core::Quote(drawn);
  ASSERT_TRUE(Ended(run.job)) << "the job is " << StateOf(run.job) << "\n" << drawn;
  // By the signal. Bash may leave the job a zombie until its next command
  // and take it for stopped till then, so the zombie's own exit status
  // (the last field but one of its stat) tells; once bash reaped it, it
  // keeps the status for `wait`.
  const std::string stat = ProcText("/proc/" + std::to_string(run.job) + "/stat");
  if (StateIn(stat) == 'Z') {
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::vector<std::string> field{std::istream_iterator<std::string>(fields), {}};
    ASSERT_GE(field.size(), 50u) << stat;
    const int status = std::stoi(field[49]);  // exit_code, the 52nd field
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "wait status " << status;
  } else {
    const size_t asked = shell.window.size();
    ASSERT_TRUE(shell.Run("wait " + std::to_string(run.job) + "; echo \"ended $?\""));
    EXPECT_TRUE(shell.window.Drew("ended " + std::to_string(128 + SIGTERM), asked)) << shell.window.text().substr(at);
  }
  const termios now = ModeOf(run.pty);
  EXPECT_TRUE(SameMode(stopped, now)) << "the shell's " << ModeText(stopped) << ", now " << ModeText(now);
}

// Types `keys` at the span reached and goes on as `then` once `shows` was
// drawn after them and the program waits again.
std::function<void(Bash&, const JobRun&)> Typing(std::string keys, std::string shows,
                                                 std::function<void(Bash&, const JobRun&)> then) {
  return [keys, shows, then](Bash& shell, const JobRun& run) {
    const size_t at = shell.window.size();
    shell.window.Type(keys);
    ASSERT_TRUE(shell.window.AwaitThat([&] { return shell.window.Drew(shows, at) && Settled(run.job); }))
        << shell.window.text().substr(at);
    then(shell, run);
  };
}

// `kill -9 %1` of a job stopped during the copy: the program ends at once,
// with no word to anyone, and rclone, which it stopped with itself (a
// session of its own, no member of the job), does not stay behind.
void KillNineWhileCopying(Bash& shell, const JobRun& run) {
  const pid_t rclone = static_cast<pid_t>(NumberIn(run.record + "/rclone"));
  shell.leftovers.Add(rclone);
  ASSERT_TRUE(shell.Stop(run.job, true)) << shell.window.text();
  ASSERT_TRUE(shell.window.AwaitThat([&] { return StateOf(rclone) == 'T'; })) << "rclone is " << StateOf(rclone);
  ASSERT_TRUE(shell.Run("kill -9 %1"));
  EXPECT_TRUE(shell.window.AwaitThat([&] { return Ended(run.job) && Ended(rclone); }))
      << "the program is " << StateOf(run.job) << ", rclone " << StateOf(rclone);
}

// A stopped job whose shell is gone (killed, its window closed) is
// orphaned: the kernel sends its process group SIGHUP and SIGCONT, which
// end the program and its pager. The terminal is none of the program's any
// more (the session it led is gone): its mode stays as it was left.
std::function<void(Bash&, const JobRun&)> OrphanWhileStopped(std::function<void(Bash&)> leave) {
  return [leave](Bash& shell, const JobRun& run) {
    const pid_t pager = ChildOf(run.job);
    ASSERT_GT(pager, 0);
    ASSERT_TRUE(shell.Stop(run.job, true)) << shell.window.text();
    // A mode that neither the shell nor the program sets.
    termios left = ModeOf(run.pty);
    left.c_iflag ^= IXANY;
    ASSERT_EQ(tcsetattr(run.pty.slave, TCSANOW, &left), 0);
    leave(shell);
    EXPECT_TRUE(shell.window.AwaitThat([&] { return Ended(run.job) && Ended(pager); }))
        << "the program is " << StateOf(run.job) << ", the pager " << StateOf(pager);
    // A closed window's terminal is hung up: no one sets its mode, nor
    // reads it, any more.
    if (run.pty.master < 0) return;
    const termios now = ModeOf(run.pty);
    EXPECT_TRUE(SameMode(left, now)) << "left " << ModeText(left) << ", now " << ModeText(now);
  };
}

TEST_F(JobControlTest, AStoppedJobThatIsKilledOrOrphanedEnds) {
  auto killTheShell = [](Bash& shell) { shell.Kill(); };
  auto closeTheWindow = [](Bash& shell) { shell.CloseWindow(); };
  std::vector<JobCase> cases = {
      {"the live status screen, killed", Status(), {}, Shows("q quit"), false, KillWhileStopped},
      {"the login method menu, killed",
       {"login", "--server", cp.URL()},
       {},
       Shows("API-Token eingeben"),
       false,
       KillWhileStopped},
      {"the token's masked input, killed",
       {"login", "--server", cp.URL()},
       {},
       Shows("API-Token eingeben"),
       false,
       Typing("\r", "API-Token", KillWhileStopped)},
      {"the browser-login wait, killed",
       {"login", "--server", sso.URL(), "--sso"},
       {},
       Shows("Warte auf Freigabe im Browser"),
       true,
       KillWhileStopped},
      // Stopped while it waits for the terminal's answer to its question
      // for the background's colour, which a slow link brings late.
      {.name = "the browser login asking the terminal, killed",
       .args = {"login", "--server", sso.URL(), "--sso"},
       .reached = Shows("\x1b]11;?\x1b\\\x1b[c"),
       .keyStops = false,
       .then = KillWhileStopped,
       .answers = false},
      {"the teardown form, killed", {"placement", "delete", "chat"}, {}, Shows("Abbrechen"), false, KillWhileStopped},
      {"exec with a terminal, killed",
       {"pod", "exec", "-t", "p", "--server", ws.URL(), "--token", "T", "--", "top"},
       {},
       [this](const TerminalWindow&, size_t, const std::string&) { return inSession.load(); },
       false,
       KillWhileStopped},
      {"rclone, killed with -9", Sync(), {}, Copying, true, KillNineWhileCopying},
      {"the pager, its shell killed", Logs("chat-1"), {}, Paging, true, OrphanWhileStopped(killTheShell)},
      {"the pager, its window closed", Logs("chat-1"), {}, Paging, true, OrphanWhileStopped(closeTheWindow)},
  };
  for (const JobCase& c : cases) Play(c);
}

// The program started as a terminal window's only program, showing a log
// in the pager or waiting for rclone: a closed window (every descriptor of
// its terminal's master closed) or SIGTERM ends it and its child, also
// when it was started with the ending signals blocked.
TEST_F(JobControlTest, TheProgramAloneAtATerminalEndsWithItsChild) {
  const std::vector<int> ending = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGCONT};
  struct Alone {
    std::string name;
    std::vector<std::string> args;
    std::vector<int> blocked;
    std::string child;  // the file its pid is in
    std::string under;  // the file it writes once it is under way
    bool hangUp;        // the window is closed; else SIGTERM is sent
    int ends;           // the signal that ends the program
  };
  const std::vector<Alone> cases = {
      {"the pager, the window closed", Logs("chat-1"), {}, "pager", "taken", true, SIGHUP},
      {"the pager, started with the ending signals blocked", Logs("chat-1"), ending, "pager", "taken", false, SIGTERM},
      {"rclone, started with the ending signals blocked", Sync(), ending, "rclone", "progress", false, SIGTERM},
  };
  for (const Alone& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::Pty pty;
    ASSERT_TRUE(e2e::OpenWindow(pty));
    e2e::Program home;
    const std::string record = Record();
    const pid_t program = e2e::StartOnTerminal(pty, exe, c.args, Env(home, record), c.blocked);
    ASSERT_GT(program, 0);
    Leftovers leftovers;
    leftovers.Add(program);  // the leader of its session and process group, the pager's too
    TerminalWindow window(pty.master);
    const std::string childFile = record + "/" + c.child;
    ASSERT_TRUE(window.AwaitThat([&] { return NumberIn(childFile) > 0 && LinesIn(record + "/" + c.under) > 0; }))
        << window.text();
    const pid_t child = static_cast<pid_t>(NumberIn(childFile));
    leftovers.Add(child);  // rclone, in a session of its own
    if (c.hangUp) {
      close(pty.master);
      pty.master = -1;
      window.Closed();
    } else {
      ASSERT_EQ(kill(program, SIGTERM), 0);
    }
    int status = 0;
    bool reaped = false;
    auto reap = [&] { return reaped || (reaped = waitpid(program, &status, WNOHANG) == program); };
    const bool ended = window.AwaitThat([&] { return reap() && Ended(child); });
    EXPECT_TRUE(ended) << "the program " << (reaped ? "ended" : std::string("is ") + StateOf(program)) << ", its "
                       << c.child << " is " << StateOf(child);
    if (!ended) {
      // How the program ends once its child is gone.
      kill(child, SIGKILL);
      window.AwaitThat(reap);
    }
    EXPECT_TRUE(reaped && WIFSIGNALED(status) && WTERMSIG(status) == c.ends)
        << status << (WIFEXITED(status) ? ": exit " + std::to_string(WEXITSTATUS(status)) : "");
    if (!reaped) {
      kill(program, SIGKILL);
      waitpid(program, &status, 0);
    }
  }
}

// Fills the terminal of `probe` (a descriptor of its slave of the test's
// own, which never waits) until it has no room left, as a window that
// reads nothing leaves it: the next write to it waits.
void Fill(int probe) {
  const std::string filler(1024, '.');
  while (write(probe, filler.data(), filler.size()) > 0) {
  }
}

// Whether a thread of process `pid` waits in a write to the terminal whose
// slave is `slave` (its path).
bool WritingTo(pid_t pid, const std::string& slave) {
  const std::string proc = "/proc/" + std::to_string(pid);
  std::error_code ignored;
  for (const auto& task : fs::directory_iterator(proc + "/task", ignored)) {
    // The call a thread waits in, and its arguments (a running one: "running").
    std::istringstream call(ProcText(task.path() / "syscall"));
    long number = -1;
    std::string fd;
    if (!(call >> number >> fd) || (number != SYS_write && number != SYS_writev)) continue;
    if (fs::read_symlink(proc + "/fd/" + std::to_string(std::stol(fd, nullptr, 16)), ignored) == slave) return true;
  }
  return false;
}

// Whether process `pid` has a frame under way to the terminal whose slave
// is `slave` (its path): a thread waits in a write to it, or the program
// holds a descriptor of its own for it that never blocks, which it opens
// for a write and closes once the write is done.
bool AFrameWaits(pid_t pid, const std::string& slave) {
  if (WritingTo(pid, slave)) return true;
  const std::string proc = "/proc/" + std::to_string(pid);
  std::error_code ignored;
  for (const auto& fd : fs::directory_iterator(proc + "/fd", ignored)) {
    if (fs::read_symlink(fd.path(), ignored) != slave) continue;
    std::istringstream info(ProcText(proc + "/fdinfo/" + fd.path().filename().string()));
    for (std::string key, value; info >> key >> value;) {
      if (key == "flags:" && (std::stol(value, nullptr, 8) & O_NONBLOCK) != 0) return true;
    }
  }
  return false;
}

// The live status screen as a terminal window's only program, its window
// stalled (nothing read any more, as over a stalled ssh link) and the
// terminal full, so that the next frame waits for room: an ending signal
// ends it all the same, by that signal.
TEST_F(JobControlTest, AnEndingSignalEndsTheProgramAtAStalledWindow) {
  for (const int sig : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    test_support::Pty pty;
    ASSERT_TRUE(e2e::OpenWindow(pty));
    e2e::Program home;
    const pid_t program = e2e::StartOnTerminal(pty, exe, Status(), Env(home, Record()));
    ASSERT_GT(program, 0);
    Leftovers leftovers;
    leftovers.Add(program);
    TerminalWindow window(pty.master);
    ASSERT_TRUE(window.Await("q quit", 0)) << window.text();
    // From here on the window reads nothing. The log goes on, and a frame
    // with each of its lines; the terminal is filled at once rather than by
    // those frames (some 150 bytes each), so that the next one waits.
    const std::string slave = ptsname(pty.master);
    const core::FileDescriptor probe{open(slave.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)};
    ASSERT_TRUE(probe) << strerror(errno);
    Fill(probe.Get());
    ASSERT_TRUE(test_support::WaitUntil([&] { return AFrameWaits(program, slave); }));
    ASSERT_EQ(kill(program, sig), 0);
    const int status = e2e::Reap(program, -1);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig)
        << (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL ? "still running at the failsafe, killed"
                                                                : "wait status " + std::to_string(status));
  }
}

}  // namespace
