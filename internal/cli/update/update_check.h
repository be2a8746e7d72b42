#pragma once
// The version-skew notice: the state file that remembers, per server URL,
// the version that server last reported and when; the version watch that
// the root's pre-run hook starts; and the update notifier that sees the
// server's version on every API answer and prints one notice per run when it
// differs from the client's.
//
// The server's own client build is the reference: any other client
// version, newer or older, is a skew.
//
// Nothing here fails a command or prints an error: a missing configuration
// directory, an unreadable or corrupt state file, a failed probe or a failed
// write all end the watch silently. The probe costs a command at most 1.5 s.
//
// Thread-safety: updateNotifier::observe may be called from any number of
// threads at once (clients shared by parallel requests); its lock serialises
// the comparison, the recording and the notice, and the state file is
// written outside it, so that no answer waits for another's file I/O. The
// rest runs on the command's thread.

#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>

#include "client/http.h"
#include "core/context.h"
#include "core/duration.h"
#include "core/error.h"
#include "core/time.h"
#include "internal/cli/frame/runtime.h"
#include "internal/cmdline/command.h"
#include "wire/types.h"

namespace cli {

struct rootOptions;  // frame/root.h

// ---- the state file ------------------------------------------------------------

/// What the state file keeps of one server.
struct serverState {
  std::string Version;   // key "version"
  core::Time CheckedAt;  // key "checkedAt", UTC
};
WIRE_RECORD(serverState);

/// The state file: one entry per server URL ever seen (never pruned).
struct state {
  std::map<std::string, serverState> Servers;  // key "servers", left out when empty
};
WIRE_RECORD(state);

/// <configuration directory>/halvon-ai/state.json, beside config.yaml.
core::Result<std::string> statePath(const Runtime& runtime);

/// The entries of the state file; empty when the file is missing,
/// unreadable or not such JSON. Never fails.
std::map<std::string, serverState> loadState(const Runtime& runtime);

/// The entry of `server` in `servers`, when there is one.
const serverState* serverStateFor(const std::map<std::string, serverState>& servers, std::string_view server);

/// Records `version` for `server` with the run's current time (UTC),
/// replacing the entry; the rest of the file is kept. Does nothing when
/// either text is empty; every error drops the write without a word. The
/// file is replaced whole (directory 0700, file 0600); two runs writing at
/// once may lose one update (the last writer wins).
void rememberServerVersion(const Runtime& runtime, std::string_view server, std::string_view version);

// ---- comparing and switching -----------------------------------------------------

/// Equal after trimming white space and removing one leading lower-case "v"
/// from each ("v1.4.0" and "1.4.0" are the same, "V1.4.0" and "1.4.0" not).
bool sameVersion(std::string_view a, std::string_view b);

/// UPDATE_CHECK (under HALVON_AI_ or HALVON_), lower-cased as it stands,
/// "0", "no", "off" or "false" switches the watch off; so does a client
/// version that is empty or "dev" once trimmed.
bool updateCheckEnabled(const Runtime& runtime, std::string_view clientVersion);

/// UPDATE_CHECK_INTERVAL as a duration ("90m", "1h30m", "0"); 24 h when it
/// is empty, unreadable or negative. Zero asks the server on every command.
core::Duration checkInterval(const Runtime& runtime);

/// `cmd` or one of its ancestors is marked local, or is help or shell
/// completion (help, completion, __complete, __completeNoDesc).
bool localCommand(const cmdline::Command& cmd);

// ---- the notifier and the watch ----------------------------------------------------

/// Sees the server's version on every answer of this run's clients and
/// prints the skew notice at most once per run.
class updateNotifier {
 public:
  /// `server` is the server URL as resolved: the state file key.
  updateNotifier(const Runtime& runtime, std::string clientVersion, std::string server, std::ostream& out);

  /// Sets the version last recorded for the server (from the state file or
  /// a probe), so that the same version is not written again.
  void setPersisted(std::string_view version);

  /// The server-version callback: records a version that differs from the
  /// last recorded one and prints "halvon: control plane runs %s, this
  /// client is %s - run 'halvon-ai update'" once when it is not the client's
  /// (sameVersion). A value of only white space does nothing.
  void observe(std::string_view serverVersion);

  /// The notice has been printed in this run.
  bool told() const;

 private:
  /// Writes the recorded version to the state file, again while another
  /// was recorded during the write; called by the one caller that set
  /// `writing_`.
  void writeRecorded();

  const Runtime& runtime_;
  const std::string clientVersion_;
  const std::string server_;
  std::ostream& out_;
  mutable std::mutex mu_;  // guards persisted_, writing_, told_ and out_
  std::string persisted_;
  bool writing_ = false;  // a caller is writing the state file
  bool told_ = false;
};

/// The time limit of the probe.
inline constexpr core::Duration kProbeTimeLimit = std::chrono::milliseconds(1500);

/// GET /v1/version on `server` without a token, retries or version callback,
/// within `limit` of `ctx`, trusting the authorities of `trust`; the
/// answer's version, or the error.
core::Result<std::string> probeVersion(const core::Context& ctx, std::string_view server,
                                       const ::client::TLSTrust& trust = {},
                                       core::Duration limit = kProbeTimeLimit);

/// Run by the root's pre-run hook for every command, after it stored the
/// command's error stream: unless the check is off or the command local,
/// resolves the server, leaves a notifier in `opts.notifier`, replays the
/// remembered version and, when the server's entry is missing or older than
/// checkInterval, probes the server (within the runtime's probeTimeLimit,
/// else kProbeTimeLimit) and records its answer.
void startVersionWatch(rootOptions& opts, const cmdline::Command& cmd, std::string_view clientVersion);

// ---- commands ---------------------------------------------------------------------

/// `version`: the client's version and, when a server is configured and
/// answers, the server's.
std::unique_ptr<cmdline::Command> newVersionCommand(rootOptions& opts, std::string_view clientVersion);

}  // namespace cli
