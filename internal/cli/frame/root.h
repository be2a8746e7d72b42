#pragma once
// The program's frame: the root command `halvon-ai` with its global flags,
// the options record every command shares (`rootOptions`), the one pre-run
// hook, the argument rules commands install, the context of a command's API
// calls, the assembly of a table of command families into the root, and
// executeRoot, which runs one command and turns its result into a message and an
// exit code. The frame knows no family: the program's table and the tree
// built from it are in internal/cli/root.h.
//
// How one command runs: the program builds the tree (internal/cli/root.h),
// the parser picks the command from the words, binds the flags (the global
// ones into rootOptions), checks the arguments, runs the pre-run hook (which
// stores the command's error stream, then runs the step it was given) and the
// run body. A run body returns an error instead of printing it; executeRoot
// prints "Error: %v" and the API error's details on standard error and
// returns 1, or returns the code of an exitError silently.
//
// Thread-safety: the frame runs on one thread; rootOptions::palette() and
// the read-only accessors may be called from any thread once a command runs.

#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "internal/cli/frame/config.h"
#include "internal/cli/frame/palette.h"
#include "internal/cli/frame/runtime.h"
#include "internal/cmdline/command.h"
#include "wire/types.h"

namespace client {
class Client;      // client/client.h
struct TLSTrust;   // client/http.h
}

namespace cli {

/// An error that carries only a process exit code: executeRoot ends the run
/// with `code` and prints nothing, however deeply the error is wrapped.
struct exitError {
  int code = 0;
};

/// The error value of an exitError with `code`; its message is empty.
core::Error newExitError(int code);

/// The one record of global options, shared by reference by every command.
struct rootOptions {
  rootOptions() = default;
  rootOptions(const rootOptions&) = delete;
  rootOptions& operator=(const rootOptions&) = delete;

  // Values of the persistent flags.
  std::string server;          // --server
  std::string token;           // --token
  std::string context;         // --context
  std::string output = "table";  // -o/--output
  bool verbose = false;        // -v/--verbose
  std::string idempotencyKey;  // --idempotency-key

  /// The error stream of the running command, set by the pre-run hook;
  /// nullptr before it runs. (Named so because `stderr` is a macro.)
  std::ostream* errStream = nullptr;

  /// The update notifier's observer of server versions, wired into every
  /// client of the run; set when the version watch starts, empty otherwise.
  std::function<void(std::string_view version)> notifier;

  /// What this run sees of its process.
  Runtime runtime;

  /// `errStream`, else the process's standard error.
  std::ostream& errorStream() const;

  /// Standard input and standard output are both terminals.
  bool isTTY() const { return runtime.isTTY(); }

  /// The colours and styles of this run: the dark values when isTTY() holds
  /// and the terminal reports a dark background, else the light ones. The
  /// terminal is asked once, on the first call, so a run that styles nothing
  /// (help, errors, piped output) never asks.
  const Palette& palette() const;

  // ---- configuration and client (frame/config.cpp) ------------------------------

  /// Server and token: flag, then environment, then the selected context of
  /// the configuration file. Fails with "context %q not found in config" for
  /// a context named by flag or environment that the file lacks.
  core::Result<serverAndToken> resolve() const;

  /// The API client of the running command: resolved server and token, two
  /// retries, automatic idempotency keys, the debug log on the command's
  /// error stream under -v, and the notifier when there is one.
  core::Result<::client::Client> client() const;

  /// The certificate authorities of every connection the run makes (API,
  /// identity provider, gateway, datastore, downloads), from this run's
  /// environment: CURL_CA_BUNDLE or SSL_CERT_FILE, and SSL_CERT_DIR.
  ::client::TLSTrust tlsTrust() const;

  // ---- structured output (frame/output.cpp) ------------------------------------------

  /// With -o json or -o yaml writes `value` (of wire type `type`) to `out`
  /// and reports true (handled); with -o table or no -o reports false and
  /// writes nothing; any other -o fails before writing a byte.
  core::Result<bool> printStructured(std::ostream& out, const wire::TypeOps* type, const void* value) const;
  template <class T>
  core::Result<bool> printStructured(std::ostream& out, const T& value) const {
    return printStructured(out, wire::TypeOf<T>(), &value);
  }

  /// The refusal of an unknown -o value ("unknown output format %q (want
  /// table, json, or yaml)"), for commands that change state to call before
  /// their first request.
  core::Status checkOutputFormat() const;

 private:
  mutable std::once_flag paletteOnce_;
  mutable Palette palette_;
};

/// The context of a command's API calls: the command's own (no deadline, no
/// signal handling), carrying the --idempotency-key value when it is set.
core::Context cmdContext(const cmdline::Command& cmd, const rootOptions& opts);

/// Argument rule: exactly one argument (a NAME).
core::Status requireOneArg(const cmdline::Command& cmd, const std::vector<std::string>& args);
/// Argument rule: none or one argument.
core::Status requireAtMostOneArg(const cmdline::Command& cmd, const std::vector<std::string>& args);

/// Writes the extra lines of an API failure in `err` to `out`: with
/// `verbose` its code, field details and request ID; without it the request
/// ID of a server-side failure only.
void describeAPIError(std::ostream& out, const core::Error& err, bool verbose);

/// Marks `cmd` as local: it and everything below it talk to no server.
void markLocal(cmdline::Command& cmd);
/// True when `cmd` or one of its ancestors is marked local.
bool isLocalCommand(const cmdline::Command& cmd);

/// The command tree and the options it binds. The options outlive the tree.
struct RootCommand {
  std::unique_ptr<rootOptions> options;
  std::unique_ptr<cmdline::Command> command;
  /// The signal the run ended by (a process::SignalEnd), set by executeRoot; 0
  /// when it ended otherwise.
  int dieBySignal = 0;
};

/// What the root's pre-run hook runs for every command after it stored the
/// command's error stream (the program's: the version watch); given the
/// options, the running command and the program's `version` text.
using preRunStep = void (*)(rootOptions& opts, const cmdline::Command& cmd, std::string_view version);

/// The root command alone: texts, persistent flags, the pre-run hook with
/// `step` (nullptr: none) and the streams of `runtime`, without any command
/// family. The program's tree (internal/cli/root.h) builds on it.
RootCommand newRootCommandFrame(std::string_view version, Runtime runtime, preRunStep step);

/// One top-level command family: what the root's help and completion show
/// of it before it is built (the use line, aliases, short help and hidden
/// mark of the built command), and how it is built. Constant data: the table
/// costs a run nothing until the root reads it.
struct commandFamily {
  std::string_view use;
  std::string_view shortHelp;
  std::array<std::string_view, 2> aliases{};  // the names before the first empty one
  bool hidden = false;
  std::unique_ptr<cmdline::Command> (*build)(rootOptions& opts, std::string_view version) = nullptr;

  /// The facts above as the command frame takes them.
  cmdline::CommandInfo info() const;
};

/// Adds the command families of `families` to `root`, each given `opts`, in
/// the table's order, built at once.
void addCommandFamilies(cmdline::Command& root, std::span<const commandFamily> families, rootOptions& opts,
                        std::string_view version);

/// Adds the same families as stand-ins that are built only when the parser
/// walks into them (cmdline::Command::AddDeferredCommand): a run builds the
/// commands on its path and nothing else.
void addDeferredCommandFamilies(cmdline::Command& root, std::span<const commandFamily> families,
                                rootOptions& opts, std::string_view version);

/// Runs `root` over `args` (the words after the program name) and applies
/// the exit policy; returns the process's exit code. A run ended by a
/// signal (process::SignalEnd, the one way a command ends the program by
/// a signal it caught) prints nothing, returns 128+signal and leaves the
/// signal in `root.dieBySignal`, for the process's entry to end by once
/// everything is cleaned up (process::DieBySignal).
int executeRoot(RootCommand& root, const std::vector<std::string>& args);

}  // namespace cli
