#pragma once
// `login`: stores a server URL and an API token as a named context of the
// configuration file, makes it the current one and tries it once. The token
// comes from --token, else at a terminal from a masked input or the browser
// login (chosen in a menu that comes back after an aborted or failed browser
// login), else from one line of standard input.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "apitypes/platform.h"
#include "core/error.h"
#include "internal/cli/frame/root.h"
#include "internal/cmdline/command.h"

namespace cli {

/// `login --server URL [--token TOKEN | --sso]`.
std::unique_ptr<cmdline::Command> newLoginCommand(rootOptions& opts);

/// The identity provider to log in at: the only one on offer without a
/// question, else the one the user picks in a form (its error, an abort
/// included, comes back unchanged). "no identity provider on offer" when
/// `discovery` offers none.
core::Result<apitypes::SSOInfo> pickSSOProvider(const rootOptions& opts,
                                                const std::optional<apitypes::SSOInfo>& discovery);

/// Stores the context `name` (the --server value without one trailing "/",
/// and `token`), makes it current, and lists the placements once with it:
/// "Logged in: context %q -> %s" on standard output when that works, a
/// warning on standard error (and success) when it does not.
core::Status saveAndVerify(cmdline::Command& cmd, const rootOptions& opts, std::string_view name,
                           std::string_view token);

/// The browser login at `provider` (login/sso_flow.cpp): the device authorization
/// grant, then the exchange for a platform token, which it returns. After an
/// interrupt (during the wait or the exchange) it returns the context's
/// cancellation error; after SIGTERM, SIGHUP or SIGQUIT (before or after an
/// interrupt) the process::SignalEnd of the first of them.
core::Result<std::string> runSSOLogin(cmdline::Command& cmd, const rootOptions& opts,
                                      const apitypes::SSOInfo& provider);

}  // namespace cli
