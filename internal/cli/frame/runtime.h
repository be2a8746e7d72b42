#pragma once
// What one run of the program sees of its process: the standard streams,
// the environment, the clocks, the terminal and the browser. Execute takes
// the process's own (Runtime::Process); tests hand in streams of their own,
// a map for the environment, fixed or virtual clocks and made-up terminal
// facts, so that a whole command runs in-process.

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/time.h"

namespace process {
class Child;
class Output;
}  // namespace process

namespace cli {

struct Runtime {
  std::istream* in = nullptr;
  std::ostream* out = nullptr;
  std::ostream* err = nullptr;

  /// The value of an environment variable; "" when it is unset.
  std::function<std::string(std::string_view name)> getenv;
  /// The whole environment as NAME=value entries, for a child process.
  std::function<std::vector<std::string>()> environment;
  /// The value of an environment variable, or nullopt when it is unset (a
  /// variable set to "" is found); for readers that tell the two apart.
  /// Unset: `getenv`, an empty value counting as unset.
  std::function<std::optional<std::string>(std::string_view name)> lookupenv;
  /// The current wall-clock time.
  std::function<core::Time()> now;
  /// The time of loops that wait on a timer (polling): a monotonic reading,
  /// and a wait of `d` that ends early with the context's error when the
  /// context ends. Unset: the steady clock and core::SleepFor. Tests hand in
  /// a virtual clock, so that such a loop runs without waiting.
  std::function<core::Clock::time_point()> monotonicNow;
  std::function<core::Status(const core::Context& ctx, core::Clock::duration d)> sleep;
  /// The time limit of the version watch's probe of the server. Unset: the
  /// program's own, kProbeTimeLimit (update/update_check.h). Tests of what
  /// the watch makes of the answer give the probe the room of a loaded
  /// machine.
  std::optional<core::Clock::duration> probeTimeLimit;
  /// How long the browser login waits, after a signal, for a browser
  /// opener that still runs to end by it before it goes on without it.
  /// Unset: the login's own, kOpenerGrace (login/sso_flow.cpp). Tests of an
  /// opener that ends by the signal give it the room of a loaded machine,
  /// and those of one that stays a moment.
  std::optional<core::Clock::duration> openerGrace;

  /// Starts the opener of `url` in the user's browser and returns it
  /// running, for the caller to wait for (or to pass a signal on to); an
  /// empty one when nothing was started (failures go unreported). Unset (as
  /// in tests): nothing is opened.
  std::function<process::Child(const std::string& url)> openURL;

  /// Whether standard input and standard output are terminals.
  bool stdinTerminal = false;
  bool stdoutTerminal = false;
  /// The descriptor of standard input: interactive forms read keys from
  /// it, exec sessions and tunnels their input (polled, so that a copier
  /// can be stopped), and `exec -t` puts it into raw mode.
  int stdinFd = 0;
  /// The descriptors behind `out` and `err` when they are the process's
  /// own, so that a child process (the pager, rclone) can write there
  /// directly; -1 for streams of a test (a child's output is then copied
  /// into the streams).
  int stdoutFd = -1;
  int stderrFd = -1;
  /// Standard output was closed when the program started: `out` fails
  /// every write, while `stdoutFd` is /dev/null (for a child process).
  bool stdoutClosed = false;
  /// The number of rows of the terminal on standard output, when it is one.
  std::function<std::optional<int>()> terminalRows;
  /// Asks the terminal whether its background is dark; nullopt without an
  /// answer. Called at most once per run, and only when isTTY() holds.
  std::function<std::optional<bool>()> darkBackground;

  /// The path of the running executable, for `update` to replace; unset
  /// in tests that do not hand in a file of their own.
  std::function<core::Result<std::string>()> executablePath;

  /// The process's streams, environment, clock and terminal.
  static Runtime Process();

  /// Standard input and standard output are both terminals.
  bool isTTY() const { return stdinTerminal && stdoutTerminal; }

  /// The streams, or the process's own where none is set.
  std::istream& In() const;
  std::ostream& Out() const;
  std::ostream& Err() const;

  /// The descriptor to write the bytes of `stream` to directly: `stdoutFd`
  /// or `stderrFd` when `stream` is `Out()` (and standard output was not
  /// closed) or `Err()`, else -1.
  int DescriptorOf(const std::ostream& stream) const;
  /// Where a child's output meant for `stream` goes: the descriptor behind
  /// it when it is the process's own standard output (/dev/null when that
  /// was closed) or error, else a pipe copied into it.
  process::Output ChildOutput(std::ostream& stream) const;

  /// `monotonicNow()`, else the steady clock.
  core::Clock::time_point Monotonic() const;
  /// `sleep(ctx, d)`, else core::SleepFor.
  core::Status Sleep(const core::Context& ctx, core::Clock::duration d) const;

  /// `getenv(name)`, or "" when no lookup is set.
  std::string Getenv(std::string_view name) const;
  /// `lookupenv(name)`, else `Getenv(name)` when it is not empty.
  std::optional<std::string> LookupEnv(std::string_view name) const;

  /// The user's configuration directory: $XDG_CONFIG_HOME when it is set to
  /// an absolute path, else $HOME/.config.
  core::Result<std::string> ConfigDir() const;
};

}  // namespace cli
