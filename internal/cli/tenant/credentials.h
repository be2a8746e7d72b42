#pragma once
// The tenant's credentials and secrets: API keys, control tokens, workspace
// secrets, and the offline minting of platform API tokens (admin).

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/client.h"
#include "core/error.h"
#include "core/time.h"
#include "internal/cli/frame/root.h"
#include "internal/cmdline/command.h"

namespace cli {

/// `key` (keys): API keys that call models.
std::unique_ptr<cmdline::Command> newKeyCommand(rootOptions& opts);
/// `control-token` (control-tokens, ctoken): tokens that order.
std::unique_ptr<cmdline::Command> newControlTokenCommand(rootOptions& opts);
/// `secret` (secrets): environment variables for placements and training jobs.
std::unique_ptr<cmdline::Command> newSecretCommand(rootOptions& opts);
/// `admin`: platform-side helpers that make no API call (marked local).
std::unique_ptr<cmdline::Command> newAdminCommand();

// ---- shared by key and control-token (tenant/key.cpp) ------------------------------------------

/// The EXPIRES cell: RFC 3339 in local time, "-" without an expiry.
std::string expiresCell(const std::optional<core::Time>& expires);
/// `delete NAME` (alias rm): the call, then "`noun` NAME zurückgezogen." on
/// standard error; nothing on standard output, whatever -o says.
std::unique_ptr<cmdline::Command> newWithdrawCommand(rootOptions& opts, std::string shortHelp, std::string longHelp,
                                                     std::string noun,
                                                     core::Status (::client::Client::*remove)(const core::Context&,
                                                                                              std::string_view) const);

// ---- workspace secrets (tenant/secret.cpp) -------------------------------------------------------

/// The value flags of `secret create`.
struct secretSources {
  std::vector<std::string> literal;  // --from-literal KEY=VALUE
  std::vector<std::string> file;     // --from-file KEY=PATH
  std::vector<std::string> envFile;  // --from-env-file PATH
  std::string stdinKey;              // --from-stdin KEY

  /// Every source merged in the fixed order literal, file, env file, stdin;
  /// a key given twice, a malformed source or no value at all is an error
  /// that names keys, paths, line numbers and sources, never a value.
  core::Result<std::map<std::string, std::string>> collect(const rootOptions& opts, std::istream& in) const;
};

}  // namespace cli
