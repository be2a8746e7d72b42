#pragma once
// Runs the program's frame in-process: streams into strings, an environment
// from a map, a fixed clock and terminal facts the test chooses.

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "internal/cli/frame/frame.h"
#include "internal/cli/root.h"
#include "tests/cli/fixture/widgets.h"
#include "tests/temp_dir.h"
#include "tests/term/plain.h"

namespace cli_test {

using TempDir = test_support::TempDir;

using term_test::Plain;

/// A pseudo-terminal in raw mode, so that the keys written to it arrive as
/// they are (no line editing, no signal for Ctrl+C), that never becomes the
/// controlling terminal of the test.
struct Pty {
  int master = -1;
  int slave = -1;
  Pty() {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
    slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    termios mode{};
    if (slave < 0 || tcgetattr(slave, &mode) != 0) return;
    cfmakeraw(&mode);
    tcsetattr(slave, TCSANOW, &mode);
  }
  ~Pty() {
    if (slave >= 0) close(slave);
    if (master >= 0) close(master);
  }
  /// Types `keys` ahead: they wait in the terminal until read.
  bool Type(std::string_view keys) const {
    return write(master, keys.data(), keys.size()) == static_cast<ssize_t>(keys.size());
  }
};

/// Should a form wait for more keys than a test typed, the watchdog types
/// Ctrl+C (again and again) after a while, so that the test fails instead
/// of hanging.
class PtyWatchdog {
 public:
  explicit PtyWatchdog(const Pty& pty, std::chrono::seconds after = std::chrono::seconds(10))
      : thread_([this, fd = pty.master, after] {
          std::unique_lock lock(mu_);
          if (cv_.wait_for(lock, after, [this] { return done_; })) return;
          while (!cv_.wait_for(lock, std::chrono::milliseconds(200), [this] { return done_; })) {
            (void)!write(fd, "\x03", 1);
          }
        }) {}
  ~PtyWatchdog() {
    {
      std::lock_guard lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

/// A FIFO that nobody writes to, for code that must not wait on one.
/// `WithoutWaiting` runs `body` on a thread of its own; should it still run
/// after `limit` (a reader stuck in open or read), the FIFO is opened for
/// writing and closed, which hands that reader the end of input, and the
/// answer is false instead of a test that never ends.
struct Fifo {
  std::string path;
  explicit Fifo(std::string where) : path(std::move(where)) { made = mkfifo(path.c_str(), 0600) == 0; }
  bool made = false;

  template <class Body>
  bool WithoutWaiting(Body body, std::chrono::seconds limit = std::chrono::seconds(10)) const {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    std::thread worker([&] {
      body();
      std::lock_guard lock(mu);
      done = true;
      cv.notify_all();
    });
    std::unique_lock lock(mu);
    const bool inTime = cv.wait_for(lock, limit, [&] { return done; });
    while (!cv.wait_for(lock, std::chrono::milliseconds(50), [&] { return done; })) {
      const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) close(fd);
    }
    lock.unlock();
    worker.join();
    return inTime;
  }
};

struct RunResult {
  int code = -1;
  std::string out;
  std::string err;
};

class Harness {
 public:
  Harness() {
    env["HOME"] = home.path();
    // As for a user's scripts in CI: no version probe unless a test asks.
    env["HALVON_UPDATE_CHECK"] = "off";
  }

  TempDir home;
  std::map<std::string, std::string> env;
  bool tty = false;
  std::optional<bool> darkAnswer;  // what the terminal says when asked
  int darkQuestions = 0;           // how often it was asked
  int stdinFd = 0;
  /// Changes the Runtime of every run last (clocks, the browser).
  std::function<void(cli::Runtime&)> adjust;
  std::istringstream in;
  /// Waits of polling loops: none really happen; each asked duration is kept.
  std::vector<core::Clock::duration> sleeps;
  std::ostringstream out;
  std::ostringstream err;

  cli::Runtime Runtime() {
    cli::Runtime rt;
    rt.in = &in;
    rt.out = &out;
    rt.err = &err;
    rt.getenv = [this](std::string_view name) -> std::string {
      auto it = env.find(std::string(name));
      return it == env.end() ? "" : it->second;
    };
    rt.environment = [this] {
      std::vector<std::string> entries;
      for (const auto& [k, v] : env) entries.push_back(k + "=" + v);
      return entries;
    };
    rt.lookupenv = [this](std::string_view name) -> std::optional<std::string> {
      auto it = env.find(std::string(name));
      if (it == env.end()) return std::nullopt;
      return it->second;
    };
    rt.now = [] { return core::Time::FromUnix(1767225600); };  // 2026-01-01T00:00:00Z
    rt.stdinTerminal = tty;
    rt.stdoutTerminal = tty;
    rt.stdinFd = stdinFd;
    rt.terminalRows = [this]() -> std::optional<int> {
      if (!tty) return std::nullopt;
      return 40;
    };
    rt.sleep = [this](const core::Context& ctx, core::Clock::duration d) -> core::Status {
      sleeps.push_back(d);
      if (auto err = ctx.Err()) return core::Fail(*err);
      return core::Ok();
    };
    rt.darkBackground = [this] {
      ++darkQuestions;
      return darkAnswer;
    };
    if (adjust) adjust(rt);
    return rt;
  }

  /// Options of a run that never goes through the parser.
  std::unique_ptr<cli::rootOptions> Options() {
    auto opts = std::make_unique<cli::rootOptions>();
    opts->runtime = Runtime();
    return opts;
  }

  /// Runs the frame's root with only the widget family below it over `args`.
  RunResult Run(const std::vector<std::string>& args) {
    cli::RootCommand root = cli::newRootFrame("v0.58.0", Runtime());
    root.command->AddCommand(cli_fixture::newWidgetCommand(*root.options));
    return Finish(cli::executeRoot(root, args));
  }

  /// Runs the program's root as it is, with its command families.
  RunResult RunPlain(const std::vector<std::string>& args) {
    return Finish(cli::Execute("v0.58.0", args, Runtime()));
  }

 private:
  RunResult Finish(int code) {
    RunResult r{code, out.str(), err.str()};
    out.str("");
    err.str("");
    return r;
  }
};

}  // namespace cli_test
