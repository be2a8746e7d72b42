#pragma once
// `update`: replaces the running executable with the client build that the
// control plane hands out (its own build is the reference, so a newer client
// is a skew too), or with --check only reports, with exit code 10 when the
// versions differ. The artifact choice, the download and the replacement are
// internal/selfupdate's; this is the command around them.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "apitypes/platform.h"
#include "core/context.h"
#include "core/error.h"
#include "internal/cli/frame/root.h"
#include "internal/cmdline/command.h"
#include "wire/types.h"

namespace client {
class Client;  // client/client.h
}

namespace cli {

/// What `update` reports, as text or structured (-o json|yaml).
struct updateResult {
  std::string Client;     // this client's version
  std::string Server;     // the server's version
  std::string ServerURL;  // the client's base URL
  bool UpdateAvailable = false;
  std::string Path;  // the running executable
  std::optional<apitypes::CLIArtifact> Artifact;  // left out when none was looked up or found
  std::string Action;  // "updated", "cancelled", "none", or "" for --check
};
WIRE_RECORD(updateResult);

/// `update` with --check, --yes and --force.
std::unique_ptr<cmdline::Command> newUpdateCommand(rootOptions& opts, std::string_view clientVersion);

/// The artifact of the release list of `c`'s server for this platform.
/// Fails with "listing the CLI binaries of %s: %w", or with Pick's error.
core::Result<apitypes::CLIArtifact> hostArtifact(const core::Context& ctx, const ::client::Client& c);

/// Asks at the terminal whether to install (the answer starts as no); an
/// aborted form is "abgebrochen". Without a terminal fails with "update %s
/// -> %s available, but there is no terminal to confirm on - re-run with
/// --yes".
core::Result<bool> confirmUpdate(const rootOptions& opts, const updateResult& result);

/// Writes `result` structured under -o json|yaml, else as the text report
/// of its action.
core::Status printUpdate(const rootOptions& opts, cmdline::Command& cmd, const updateResult& result);

}  // namespace cli
