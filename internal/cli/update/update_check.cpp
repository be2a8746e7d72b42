/*
 * Keeps, for each server, the last seen control-plane version and the time it was checked, in a
 * JSON state file under the config directory. It uses that record to tell the user, once per
 * notifier, when the server's version differs from the client's. startVersionWatch runs before a
 * command. It returns early when checking is disabled or the command is local, announces a
 * remembered skew, and probes the server only when the last check is older than the interval. It
 * also installs opts.notifier, which passes later server versions to an updateNotifier that
 * serializes state writes. State-file failures are ignored, so a broken or unwritable file never
 * fails a command.
 */
#include "internal/cli/update/update_check.h"

#include "client/client.h"
#include "core/ascii.h"
#include "core/path.h"
#include "core/text.h"
#include "internal/cli/frame/config.h"
#include "internal/cli/frame/constants.h"
#include "internal/cli/frame/files.h"
#include "internal/cli/frame/root.h"
#include "core/sanitize.h"
#include "wire/json.h"

namespace cli {

WIRE_TABLE(serverState,
           wire::F<&serverState::Version>("version"),
           wire::F<&serverState::CheckedAt>("checkedAt"))

WIRE_TABLE(state, wire::F<&state::Servers>("servers", wire::kOmitEmpty))

namespace {

// Used when UPDATE_CHECK_INTERVAL is unset, unparsable or negative.
constexpr auto kDefaultInterval = std::chrono::hours(24);

}  // namespace

// ---- the state file ------------------------------------------------------------

core::Result<std::string> statePath(const Runtime& runtime) {
  // Fails when the config directory is unknown; every caller then acts as if there were no state.
  return TRY(runtime.ConfigDir()) + "/halvon-ai/state.json";
}

// Any failure (no path, unreadable or non-regular file, over the size limit, bad JSON) gives an
// empty map, so a corrupt file behaves like a first run.
std::map<std::string, serverState> loadState(const Runtime& runtime) {
  auto path = statePath(runtime);
  if (!path) return {};
  auto data = readFile(*path, kSmallFileLimit, FileKinds::RegularOnly);
  if (!data) return {};
  state file;
  if (!wire::FromJSON(*data, file, wire::Strictness::Lenient)) return {};
  return std::move(file.Servers);
}

const serverState* serverStateFor(const std::map<std::string, serverState>& servers, std::string_view server) {
  auto it = servers.find(std::string(server));
  return it == servers.end() ? nullptr : &it->second;
}

// Read-modify-write: other servers' entries are kept and only this server's version and UTC check
// time are replaced. An empty server or version writes nothing.
void rememberServerVersion(const Runtime& runtime, std::string_view server, std::string_view version) {
  if (server.empty() || version.empty()) return;
  auto path = statePath(runtime);
  if (!path) return;
  state file{loadState(runtime)};
  const core::Time now = runtime.now ? runtime.now() : core::Time::Now();
  file.Servers[std::string(server)] = serverState{std::string(version), now.UTC()};
  auto text = wire::ToJSON(file, wire::Indent::TwoSpaces);
  if (!text) return;
  // The directory is created first; the write's own result is discarded.
  if (!makeDirs(core::DirectoryOf(*path), kConfigDirectoryMode)) return;
  (void)writeFileReplacing(*path, *text, kConfigFileMode);
}

// ---- comparing and switching -----------------------------------------------------

bool sameVersion(std::string_view a, std::string_view b) {
  // " v1.4.2 " and "1.4.2" compare equal. Only one leading 'v' is dropped and nothing else is
  // normalized, so "1.4" and "1.4.0" differ.
  auto normal = [](std::string_view v) {
    v = core::TrimASCIISpace(v);
    if (v.starts_with('v')) v.remove_prefix(1);
    return v;
  };
  return normal(a) == normal(b);
}

bool updateCheckEnabled(const Runtime& runtime, std::string_view clientVersion) {
  // Compared in lower case, so "OFF" and "False" disable the check as well.
  const std::string setting = core::ToLowerASCII(env(runtime, "UPDATE_CHECK"));
  if (setting == "0" || setting == "no" || setting == "off" || setting == "false") return false;
  const std::string_view version = core::TrimASCIISpace(clientVersion);
  // An empty client version or "dev" never checks.
  return !version.empty() && version != "dev";
}

core::Duration checkInterval(const Runtime& runtime) {
  const std::string setting = env(runtime, "UPDATE_CHECK_INTERVAL");  // outlives the view below
  const std::string_view text = core::TrimASCIISpace(setting);
  if (text.empty()) return kDefaultInterval;
  auto parsed = core::ParseDuration(text);
  // A zero interval parses as valid, and since no elapsed time is below zero, every run probes.
  if (!parsed || parsed->count() < 0) return kDefaultInterval;
  return *parsed;
}

bool localCommand(const cmdline::Command& cmd) {
  if (isLocalCommand(cmd)) return true;
  // Walks up the parents, so a command under help or completion also counts as local.
  for (const cmdline::Command* c = &cmd; c != nullptr; c = c->Parent()) {
    const std::string_view name = c->Name();
    if (name == "help" || name == "completion" || name == "__complete" || name == "__completeNoDesc") return true;
  }
  return false;
}

// ---- the notifier ----------------------------------------------------------------

updateNotifier::updateNotifier(const Runtime& runtime, std::string clientVersion, std::string server,
                               std::ostream& out)
    : runtime_(runtime), clientVersion_(std::move(clientVersion)), server_(std::move(server)), out_(out) {}

void updateNotifier::setPersisted(std::string_view version) {
  std::lock_guard lock(mu_);
  persisted_ = std::string(version);
}

void updateNotifier::observe(std::string_view serverVersion) {
  const std::string_view version = core::TrimASCIISpace(serverVersion);
  if (version.empty()) return;
  bool write = false;
  {
    std::lock_guard lock(mu_);
    // This is a plain string comparison, not sameVersion: "v1.2" after "1.2" still causes a write.
    if (version != persisted_) {
      persisted_ = std::string(version);
      // The state file is written outside the lock, by one caller at a
      // time; a version recorded during its write is written by it next.
      write = !writing_;
      writing_ = true;
    }
    // Printed under the lock, so concurrent observers neither repeat nor interleave the notice.
    if (!told_ && !sameVersion(version, clientVersion_)) {
      told_ = true;
      out_ << "halvon: control plane runs " << core::SafeText(version) << ", this client is " << clientVersion_
           << " - run 'halvon-ai update'\n";
      out_.flush();
    }
  }
  if (write) writeRecorded();
}

void updateNotifier::writeRecorded() {
  std::unique_lock lock(mu_);
  // Writes the latest recorded version, then repeats while observe recorded a newer one during the
  // write, so the last version seen is the one on disk.
  for (;;) {
    const std::string version = persisted_;
    lock.unlock();
    rememberServerVersion(runtime_, server_, version);
    lock.lock();
    if (persisted_ == version) break;
  }
  writing_ = false;
}

bool updateNotifier::told() const {
  std::lock_guard lock(mu_);
  return told_;
}

// ---- the probe and the watch -----------------------------------------------------

core::Result<std::string> probeVersion(const core::Context& ctx, std::string_view server,
                                       const ::client::TLSTrust& trust, core::Duration limit) {
  // A bare client: no token (the version is public), no retries (one slow
  // answer is all the command can wait for), no callback (the watch itself
  // passes the answer on).
  const ::client::Client c = TRY(::client::New(server, "", {::client::WithTLSTrust(trust)}));
  // The probe gets its own deadline; cancel frees the timer as soon as the answer is in.
  auto [limited, cancel] = core::WithTimeout(ctx, limit);
  auto info = c.Version(limited);
  cancel();
  if (!info) return core::Fail(std::move(info).error());
  return std::move(info->Version);
}

void startVersionWatch(rootOptions& opts, const cmdline::Command& cmd, std::string_view clientVersion) {
  const Runtime& runtime = opts.runtime;
  if (!updateCheckEnabled(runtime, clientVersion) || localCommand(cmd)) return;
  auto resolved = opts.resolve();
  if (!resolved || resolved->server.empty()) return;
  const std::string server = resolved->server;

  auto notifier = std::make_shared<updateNotifier>(runtime, std::string(clientVersion), server, opts.errorStream());
  // The callback holds the notifier by shared pointer, so it lives as long as opts.notifier does.
  opts.notifier = [notifier](std::string_view version) { notifier->observe(version); };

  const auto servers = loadState(runtime);
  const serverState* entry = serverStateFor(servers, server);
  // setPersisted before observe keeps this remembered version from being written back.
  if (entry != nullptr && !entry->Version.empty()) {
    // A remembered skew is announced even when the command makes no request.
    notifier->setPersisted(entry->Version);
    notifier->observe(entry->Version);
  }
  const core::Time now = runtime.now ? runtime.now() : core::Time::Now();
  // With the 24 h default, a server checked 3 h ago is not probed again.
  if (entry != nullptr && now.Sub(entry->CheckedAt) < checkInterval(runtime)) return;

  // A failed probe is silent; the command itself continues.
  auto version = probeVersion(cmd.Context(), server, opts.tlsTrust(), runtime.probeTimeLimit.value_or(kProbeTimeLimit));
  if (!version) return;
  const std::string_view answer = core::TrimASCIISpace(*version);
  if (!answer.empty()) {
    // A fresh checkedAt also when the version is unchanged.
    rememberServerVersion(runtime, server, answer);
    notifier->setPersisted(answer);
  }
  // An empty answer returns at once inside observe; a non-empty one may print the notice but
  // writes nothing more, since it is already persisted.
  notifier->observe(answer);
}

}  // namespace cli
