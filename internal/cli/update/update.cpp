/*
 * Implements the `update` command. runUpdate asks the server for its version, records it in the
 * state file and compares it with this client's version. When an update is wanted it looks up the
 * host's artifact, then either reports it (--check), reports that nothing is needed, asks for
 * confirmation, or downloads and installs the artifact under a signal watch. printUpdate reports
 * every outcome, in structured form under -o or as text chosen by result.Action. hostArtifact and
 * confirmUpdate are the steps between the version lookup and the download.
 */
#include "internal/cli/update/update.h"

#include <signal.h>

#include <cstdio>
#include <memory>

#include "client/client.h"
#include "client/http.h"
#include "internal/process/signals.h"
#include "internal/cli/frame/output.h"
#include "internal/cli/update/update_check.h"
#include "internal/selfupdate/selfupdate.h"
#include "internal/term/form.h"
#include "core/sanitize.h"

namespace cli {

// Structured keys of the report; with kOmitEmpty the artifact key is left out when no artifact was
// set.
WIRE_TABLE(updateResult,
           wire::F<&updateResult::Client>("client"),
           wire::F<&updateResult::Server>("server"),
           wire::F<&updateResult::ServerURL>("serverUrl"),
           wire::F<&updateResult::UpdateAvailable>("updateAvailable"),
           wire::F<&updateResult::Path>("path"),
           wire::F<&updateResult::Artifact>("artifact", wire::kOmitEmpty),
           wire::F<&updateResult::Action>("action"))

namespace {

// The --check exit code when the versions differ, next to 0 for current and 1 for an error as the
// help text promises.
constexpr int kUpdateAvailableCode = 10;

// "41.3": bytes as MiB with one decimal.
std::string MiB(int64_t bytes) {
  char text[32];
  // Divides by 1048576 (2^20), so 43306189 bytes gives "41.3".
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / 1048576.0);
  return text;
}

// Bound to the flags by newUpdateCommand; all are off unless given.
struct updateFlags {
  bool check = false;
  bool yes = false;
  bool force = false;
};

core::Status runUpdate(rootOptions& opts, cmdline::Command& cmd, const std::string& clientVersion,
                       const updateFlags& flags) {
  const core::Context ctx = cmdContext(cmd, opts);
  const ::client::Client c = TRY(opts.client());
  auto info = c.Version(ctx);
  // A failed version query ends the run before anything local is looked at or written.
  if (!info) return core::Fail(core::Error::Wrap("asking " + c.Server() + " for its version", info.error()));
  if (!opts.runtime.executablePath) return core::Fail("locating the running binary: not known in this run");
  const std::string path = TRY(opts.runtime.executablePath());
  // Runs on every invocation, --check included, before any comparison.
  selfupdate::CleanupOld(path);

  // sameVersion ignores surrounding spaces and one leading 'v', so "v1.2.0" and "1.2.0" match; any
  // other difference, newer or older, counts as available.
  updateResult result{
      .Client = clientVersion,
      .Server = info->Version,
      .ServerURL = c.Server(),
      .UpdateAvailable = !sameVersion(clientVersion, info->Version),
      .Path = path,
  };
  // Recorded even under --check, so the background watch sees a fresh check time for this server.
  rememberServerVersion(opts.runtime, c.Server(), info->Version);

  // --force asks for the artifact even when the versions already match.
  const bool wanted = result.UpdateAvailable || flags.force;
  if (wanted) {
    auto artifact = hostArtifact(ctx, c);
    if (artifact) {
      result.Artifact = std::move(*artifact);
    } else if (flags.check) {
      cmd.ErrOrStderr() << "note: " << artifact.error().message() << "\n";
    } else {
      // Without --check there is nothing to install, so the lookup error ends the run.
      return core::Fail(std::move(artifact).error());
    }
  }

  // --check never downloads and leaves Action empty; it exits 10 whenever the versions differ,
  // whether or not --force was given.
  if (flags.check) {
    TRY(printUpdate(opts, cmd, result));
    if (result.UpdateAvailable) return core::Fail(newExitError(kUpdateAvailableCode));
    return core::Ok();
  }
  if (!wanted) {
    result.Action = "none";
    return printUpdate(opts, cmd, result);
  }
  // --yes skips the prompt; a confirmUpdate failure (no terminal, aborted form) ends the run
  // through TRY instead of a "cancelled" report.
  if (!flags.yes && !TRY(confirmUpdate(opts, result))) {
    result.Action = "cancelled";
    return printUpdate(opts, cmd, result);
  }
  // The download gets ten minutes and the same TLS trust as the API client.
  const selfupdate::HttpClient http{
      .transport = std::make_shared<const ::client::HttpTransport>(opts.tlsTrust()),
      .timeLimit = std::chrono::minutes(10),
  };
  {
    // An interrupt, a termination, a hang-up or a quit during the download
    // ends it through the context, so that the temporary file is removed
    // before the process ends by the signal. One that comes once the file
    // is in place ends the program all the same, before the report.
    const std::unique_ptr<process::SignalWatch> watch = TRY(process::SignalWatch::Begin(ctx));
    // Apply runs on the watch's context, so a signal cancels it. Artifact is set here, because
    // without --check a failed lookup has already returned.
    const core::Status applied =
        selfupdate::Apply(watch->context(), http, path, &cmd.ErrOrStderr(), *result.Artifact);
    // A caught signal outranks Apply's result: the run ends with the signal's error and prints no
    // report.
    if (const int sig = watch->End(); sig != 0) return core::Fail(process::SignalEndError(sig));
    if (!applied) return applied;
  }
  result.Action = "updated";
  return printUpdate(opts, cmd, result);
}

}  // namespace

core::Result<apitypes::CLIArtifact> hostArtifact(const core::Context& ctx, const ::client::Client& c) {
  auto release = c.Release(ctx);
  // Only the listing is wrapped; PickHost's error is passed on as it is.
  if (!release) return core::Fail(core::Error::Wrap("listing the CLI binaries of " + c.Server(), release.error()));
  return selfupdate::PickHost(*release);
}

core::Result<bool> confirmUpdate(const rootOptions& opts, const updateResult& result) {
  // The server's version comes from the network, so it passes through SafeText before it is shown.
  const std::string server = core::SafeText(result.Server);
  if (!opts.isTTY()) {
    return core::Fail("update " + result.Client + " -> " + server +
                      " available, but there is no terminal to confirm on - re-run with --yes");
  }
  const Palette& palette = opts.palette();
  // The form starts on the negative answer, so confirming needs a deliberate choice.
  const term::ConfirmForm form{
      .title = "Update " + result.Client + " -> " + server + " installieren (" +
               core::SafeText(result.Artifact ? result.Artifact->Name : "") + ")?",
      .affirmative = "Ja, updaten",
      .negative = "Abbrechen",
      .defaultYes = false,
      .selected = palette.accentBoldStyle,
      .unselected = palette.dimStyle,
      .description = result.Path,
  };
  auto answer = form.Run(opts.runtime.stdinFd, opts.runtime.Out(), opts.runtime.DescriptorOf(opts.runtime.Out()));
  // A failed read and an aborted form both end the command as an error; only an explicit No gives
  // the "cancelled" report.
  if (!answer || *answer == term::Answer::Aborted) return core::Fail("abgebrochen");
  return *answer == term::Answer::Yes;
}

core::Status printUpdate(const rootOptions& opts, cmdline::Command& cmd, const updateResult& result) {
  std::ostream& out = cmd.OutOrStdout();
  // printStructured returns true when -o asked for a structured format and it wrote one.
  if (TRY(opts.printStructured(out, result))) return core::Ok();
  const std::string server = core::SafeText(result.Server);
  out << "client: " << result.Client << "\n";
  out << "server: " << server << " (" << result.ServerURL << ")\n";
  out << "path:   " << result.Path << "\n";
  // Action is checked first. An empty Action with matching versions also reads as up to date, so
  // the last branch is only reached under --check with an update available.
  if (result.Action == "updated") {
    out << "updated: " << result.Client << " -> " << server << " - run 'halvon-ai version' to confirm\n";
  } else if (result.Action == "cancelled") {
    out << "cancelled: binary unchanged\n";
  } else if (result.Action == "none" || !result.UpdateAvailable) {
    out << "up to date: this client matches the control plane\n";
  } else {
    if (result.Artifact) {
      out << "update available: " << core::SafeText(result.Artifact->Name) << " (" << MiB(result.Artifact->Size)
          << " MiB)\n";
    } else {
      out << "update available\n";
    }
    out << "run 'halvon-ai update' to install it\n";
  }
  // Flushed and then checked, so a failed write, such as a closed pipe, becomes writeError instead
  // of a silent success.
  out.flush();
  if (!out) return core::Fail(writeError());
  return core::Ok();
}

std::unique_ptr<cmdline::Command> newUpdateCommand(rootOptions& opts, std::string_view clientVersion) {
  auto cmd = std::make_unique<cmdline::Command>(cmdline::CommandInfo{
      .use = "update",
      .shortHelp = "Update this CLI to the build the control plane hands out",
      .longHelp = "update replaces this binary with the client that matches the\n"
                  "control plane (the server ships its own client, so its build is the\n"
                  "reference - a newer client is a skew too). The binary is fetched from\n"
                  "the same server, verified against the published SHA256 and renamed into\n"
                  "place; nothing else on the machine is touched.\n"
                  "\n"
                  "For automation:\n"
                  "  halvon-ai update --check     exit 0 = current, 10 = update available, 1 = error\n"
                  "  halvon-ai update --yes       install without asking (no terminal needed)\n"
                  "Both honor -o json|yaml.",
  });
  cmd->SetArgs(cmdline::NoArgs());
  markLocal(*cmd);
  // Shared so that the flag storage outlives this function; the run closure keeps it alive.
  auto flags = std::make_shared<updateFlags>();
  cmd->Flags().Bool(&flags->check, "check", "", false, "only check (writes nothing); exit 10 if an update is available");
  cmd->Flags().Bool(&flags->yes, "yes", "", false, "install without asking (for automation and non-terminals)");
  cmd->Flags().Bool(&flags->force, "force", "", false, "re-install even when the versions already match");
  // opts is captured by reference and must outlive the command; the version is copied because the
  // string_view could dangle.
  cmd->SetRun([&opts, flags, version = std::string(clientVersion)](cmdline::Command& cmd,
                                                                   const std::vector<std::string>&) {
    return runUpdate(opts, cmd, version, *flags);
  });
  return cmd;
}

}  // namespace cli
