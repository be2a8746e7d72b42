// Control tokens: the credential that orders (placements, adapters,
// training, keys, usage), within the caller's tenant. The twin of the key
// family: the same subcommands, streams, box and two-slot rotation.

#include "apitypes/token.h"
#include "client/client.h"
#include "internal/cli/tenant/credential_output.h"
#include "internal/cli/tenant/credentials.h"
#include "internal/cli/frame/record_commands.h"
#include "internal/cli/frame/output.h"
#include "internal/cli/order/orders.h"
#include "core/sanitize.h"

namespace cli {
namespace {

std::unique_ptr<cmdline::Command> newControlTokenCreateCommand(rootOptions& opts) {
  struct createFlags {
    std::string account;
    std::vector<std::string> permissions;
    std::string expires;
  };
  // The flags live in a shared struct so that the run closure can read them after this function
  // returns.
  auto f = std::make_shared<createFlags>();
  auto cmd = std::make_unique<cmdline::Command>(cmdline::CommandInfo{
      .use = "create [NAME]",
      .shortHelp = "Create a control token of your own - prints it exactly once",
      .longHelp = "Creates a control token that belongs to you: its subject is taken from your login. Without\n"
                  "NAME the server derives a name from the subject.\n"
                  "The token goes to STDOUT exactly once; everything else goes to stderr.",
  });
  // With no NAME, the request leaves Name unset for the server to fill.
  cmd->SetArgs(requireAtMostOneArg);
  cmdline::FlagSet& flags = cmd->Flags();
  flags.String(&f->account, "account", "", "", "service account this token belongs to (default: your login's account)");
  // Repeated --permission values accumulate. An empty list is sent as it is.
  flags.StringSlice(&f->permissions, "permission", "", {},
                    "action the token may perform (repeatable): placements:write, placements:read, keys:write, "
                    "usage:read; empty = all you hold");
  flags.String(&f->expires, "expires", "", "", "expiry (RFC3339); empty = open-ended");
  cmd->SetRun([&opts, f](cmdline::Command& cmd, const std::vector<std::string>& args) -> core::Status {
    // The output format is checked before the client is built and before any call. A bad -o
    // therefore fails before the server mints a token that could no longer be shown.
    TRY(opts.checkOutputFormat());
    ::client::Client c = TRY(opts.client());
    apitypes::ControlTokenCreateRequest request{.Account = f->account, .Permissions = f->permissions};
    if (!args.empty()) request.Name = args[0];
    // The expiry is parsed before the create call, so a malformed instant fails with nothing
    // created.
    request.ExpiresAt = TRY(instantFlag("--expires", f->expires, "2027-01-01T00:00:00Z"));
    const apitypes::ControlTokenCreated created = TRY(c.CreateControlToken(cmdContext(cmd, opts), request));
    // With structured output the whole record, token included, is printed and the command stops
    // there. The box and the bare token line belong to text mode only.
    if (TRY(opts.printStructured(cmd.OutOrStdout(), created))) return core::Ok();
    // The box goes to standard error and appears only at a terminal, so standard output carries
    // nothing but the token.
    TRY(writeCredentialBox(opts, cmd.ErrOrStderr(),
                           {.lead = "Control-Token ",
                            .name = created.Name,
                            .tail = " angelegt für " + created.Subject,
                            .second = "Rechte: " + joinTexts(created.Permissions, ", "),
                            .last = "Das Token erscheint GENAU EINMAL auf stdout - halvon-ai login --token."}));
    // The token is written last, alone on its line on standard output, so it can be captured by
    // itself.
    return writeSecretLine(cmd.OutOrStdout(), created.Token);
  });
  return cmd;
}

std::unique_ptr<cmdline::Command> newControlTokenRotateCommand(rootOptions& opts) {
  auto cmd = std::make_unique<cmdline::Command>(cmdline::CommandInfo{
      .use = "rotate NAME",
      .shortHelp = "Rotate a control token - prints the new token exactly once",
      .longHelp = "Rotates a control token. The new token goes to stdout, everything else to stderr. The previous\n"
                  "token stays valid until the NEXT rotation retires it.",
  });
  cmd->SetArgs(requireOneArg);
  cmd->SetRun([&opts](cmdline::Command& cmd, const std::vector<std::string>& args) -> core::Status {
    // The format is checked before the rotation call, for the same reason as in create: a rotated
    // token must never be lost to an invalid -o.
    TRY(opts.checkOutputFormat());
    ::client::Client c = TRY(opts.client());
    const apitypes::ControlTokenRotateResult rotated = TRY(c.RotateControlToken(cmdContext(cmd, opts), args[0]));
    if (TRY(opts.printStructured(cmd.OutOrStdout(), rotated))) return core::Ok();
    // The rotation answer maps field by field onto the shared rotation output. An empty previous
    // fingerprint suppresses the note about the previous slot.
    return writeRotation(opts, cmd.OutOrStdout(), cmd.ErrOrStderr(),
                         {.lead = "Control-Token ",
                          .previous = "Das bisherige Token",
                          .name = rotated.Name,
                          .rotation = rotated.Rotation,
                          .fingerprint = rotated.Fingerprint,
                          .secret = rotated.Token,
                          .previousFingerprint = rotated.PreviousFingerprint});
  });
  return cmd;
}

}  // namespace

std::unique_ptr<cmdline::Command> newControlTokenCommand(rootOptions& opts) {
  auto cmd = std::make_unique<cmdline::Command>(cmdline::CommandInfo{
      .use = "control-token",
      .aliases = {"control-tokens", "ctoken"},
      .shortHelp = "Create, inspect, rotate and withdraw control-plane tokens",
      .longHelp =
          "A control token is the credential that ORDERS: it authenticates this program and the REST API\n"
          "(halvon-ai login --token), orders placements, adapters and training, manages keys and reads usage -\n"
          "within your tenant and never beyond it. It never calls a model: that is an API key (halvon-ai key).\n"
          "\n"
          "Permissions are actions: placements:write, placements:read, keys:write, usage:read. A token without\n"
          "a list holds all four, and a token can only hand out what it holds itself.\n"
          "\n"
          "Rotation is two-slot: the previous token stays valid until the NEXT\n"
          "rotation retires it, so CI can switch over without downtime.",
  });
  cmd->AddCommand(newControlTokenCreateCommand(opts));
  // The list shows metadata only. phaseColumn 4 refers to PHASE, counting from NAME at 0.
  cmd->AddCommand(newPagedListCommand<apitypes::ControlToken>(
      opts, "List your tenant's control tokens (metadata, never tokens)", &::client::Client::ListControlTokensPage,
      &::client::Client::ListControlTokens,
      {
          .headers = {"NAME", "SUBJECT", "ACCOUNT", "PERMISSIONS", "PHASE", "ROTATION", "FINGERPRINT", "PREVIOUS",
                      "EXPIRES"},
          .row = [](const apitypes::ControlToken& t) -> std::vector<std::string> {
            // A record without a status borrows a default-constructed one, so PHASE and both
            // fingerprint cells fall back through orDash instead of dereferencing an empty
            // optional.
            const apitypes::ControlTokenStatus none;
            const apitypes::ControlTokenStatus& s = t.Status ? *t.Status : none;
            // An empty permission list is shown as "all", the same rule the help text gives for a
            // token without a list.
            return {t.Name,
                    t.Subject,
                    t.Account,
                    t.Permissions.empty() ? "all" : joinTexts(t.Permissions, ","),
                    orDash(s.Phase),
                    std::to_string(t.Rotation),
                    orDash(s.Fingerprint),
                    orDash(s.PreviousFingerprint),
                    expiresCell(t.ExpiresAt)};
          },
          .phaseColumn = 4,
      }));
  cmd->AddCommand(newControlTokenRotateCommand(opts));
  // The noun Control-Token starts the withdrawal message written to standard error.
  cmd->AddCommand(newWithdrawCommand(
      opts, "Withdraw one of your own control tokens",
      "Deletes a control token you created; it stops working within about 30 seconds. A token declared on\n"
      "the platform side is refused by the server, with that reason.",
      "Control-Token", &::client::Client::DeleteControlToken));
  return cmd;
}

}  // namespace cli
