// The workspace: the tenant's own OpenAI-compatible gateway with its team
// alias and management address, and the admin key of that gateway.

#include "apitypes/workspace.h"

#include <fmt/format.h>

#include "client/client.h"
#include "internal/cli/tenant/tenant.h"
#include "internal/cli/frame/output.h"
#include "core/sanitize.h"

namespace cli {
namespace {

// Makes one Workspace request, then prints it structured or as an aligned text block. An empty
// team alias, gateway or management URL prints as "-". The two admin identity fields are printed
// as they come, filtered through SafeText.
std::unique_ptr<cmdline::Command> newWorkspaceShowCommand(rootOptions& opts) {
  auto cmd = std::make_unique<cmdline::Command>(cmdline::CommandInfo{
      .use = "show",
      .shortHelp = "Gateway URL, team alias, management URL and admin identity state",
  });
  cmd->SetArgs(cmdline::NoArgs());
  cmd->SetRun([&opts](cmdline::Command& cmd, const std::vector<std::string>&) -> core::Status {
    ::client::Client c = TRY(opts.client());
    const apitypes::WorkspaceInfo w = TRY(c.Workspace(cmdContext(cmd, opts)));
    std::ostream& out = cmd.OutOrStdout();
    if (TRY(opts.printStructured(out, w))) return core::Ok();
    using core::SafeText;
    return writeText(
        out, fmt::format("tenant:          {}\nteam alias:      {}\ngateway:         {}\n"
                         "management:      {}\nadmin identity:  {} {}\n",
                         SafeText(w.Tenant), SafeText(orDash(w.TeamAlias)), SafeText(orDash(w.GatewayURL)),
                         SafeText(orDash(w.ManagementURL)), SafeText(w.AdminIdentity), SafeText(w.AdminUserID)));
  });
  return cmd;
}

// Fetches the admin key with one request. The key goes to stdout and its context to stderr.
std::unique_ptr<cmdline::Command> newWorkspaceAdminKeyCommand(rootOptions& opts) {
  auto cmd = std::make_unique<cmdline::Command>(cmdline::CommandInfo{
      .use = "admin-key",
      .shortHelp = "Print your workspace admin key (needs keys:write)",
      .longHelp = "Prints the admin key of your own workspace gateway: an identity of the gateway's proxy-admin role\n"
                  "that belongs to your tenant (user halvon-admin-TENANT), not the platform's master key.\n"
                  "With it you manage your own teams, keys and model assignments at the management URL, by hand\n"
                  "or with the LiteLLM Terraform provider (see the Terraform tutorial).\n"
                  "Own teams, own keys and own models are fine; do not set models on teams the platform manages\n"
                  "(the tenant team, teams created for a placement): the platform restores its assignments on\n"
                  "every pass.\n"
                  "The key exists only when your order includes an admin identity (a gateway user is a seat of the\n"
                  "gateway's free tier); otherwise the request answers 404 - ask the platform team.\n"
                  "Treat the key like a password.",
  });
  cmd->SetArgs(cmdline::NoArgs());
  cmd->SetRun([&opts](cmdline::Command& cmd, const std::vector<std::string>&) -> core::Status {
    ::client::Client c = TRY(opts.client());
    const apitypes::WorkspaceAdminKey key = TRY(c.WorkspaceAdminKey(cmdContext(cmd, opts)));
    std::ostream& out = cmd.OutOrStdout();
    // With a structured -o the whole record, including the key, is printed in that format and the
    // stderr line is skipped.
    if (TRY(opts.printStructured(out, key))) return core::Ok();
    // The key alone on standard output, so that it can be captured by itself.
    TRY(writeText(out, core::SafeText(key.APIKey) + "\n"));
    // This is written only after the key line succeeded. Its failure is returned even though the
    // key was already printed.
    return writeText(cmd.ErrOrStderr(), fmt::format("management URL {}, user {}\n", core::SafeText(key.ManagementURL),
                                                    core::SafeText(key.UserID)));
  });
  return cmd;
}

}  // namespace

// The parent groups only show and admin-key. It has no run function of its own.
std::unique_ptr<cmdline::Command> newWorkspaceCommand(rootOptions& opts) {
  auto cmd = std::make_unique<cmdline::Command>(cmdline::CommandInfo{
      .use = "workspace",
      .shortHelp = "Your workspace gateway and its admin key",
  });
  cmd->AddCommand(newWorkspaceShowCommand(opts));
  cmd->AddCommand(newWorkspaceAdminKeyCommand(opts));
  return cmd;
}

}  // namespace cli
