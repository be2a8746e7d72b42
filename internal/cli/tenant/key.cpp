// API keys: the credential that calls models through the tenant's gateway.
// The platform derives names, mints the gateway key, enforces the limits and
// keeps the two-slot rotation; the client builds the request and hands out
// the one-time secret.

#include "apitypes/key.h"

#include "client/client.h"
#include "internal/cli/tenant/credential_output.h"
#include "internal/cli/tenant/credentials.h"
#include "internal/cli/frame/record_commands.h"
#include "internal/cli/frame/output.h"
#include "internal/cli/order/orders.h"
#include "core/sanitize.h"

namespace cli {

// Gives the EXPIRES cell of the key list: "-" when the key has no expiry, otherwise the instant in
// local time as RFC3339 text.
std::string expiresCell(const std::optional<core::Time>& expires) {
  return expires ? expires->Local().FormatRFC3339() : "-";
}

namespace {

// The parsed flag values live in a createFlags struct that the run lambda shares, so the lambda
// reads them at run time, after parsing has filled them in.
std::unique_ptr<cmdline::Command> newKeyCreateCommand(rootOptions& opts) {
  struct createFlags {
    std::string team, account, budget, budgetMode, budgetPeriod;
    int64_t rpm = 0, tpm = 0;
    bool catalog = true;
    std::vector<std::string> models;
    std::string expires;
  };
  // Held by shared_ptr because the flag set binds to these fields by address and the run lambda
  // captures f, so the struct must live as long as the command does.
  auto f = std::make_shared<createFlags>();
  auto cmd = std::make_unique<cmdline::Command>(cmdline::CommandInfo{
      .use = "create [NAME]",
      .shortHelp = "Create a key of your own - prints both credentials exactly once",
      .longHelp = "Creates an API key that belongs to you: its subject is taken from your login, never from a flag,\n"
                  "so that every key can be traced back to a person. Without NAME the server derives a name from\n"
                  "the subject.\n"
                  "\n"
                  "Two credentials come back, each exactly once: the control-plane token (orders placements,\n"
                  "adapters, training) and the gateway key (calls the models you ordered).\n"
                  "\n"
                  "--team puts the key into a named gateway team instead of your tenant's own. That team is created\n"
                  "when it does not exist yet, and it alone decides which models the key may reach: a key in a named\n"
                  "gateway team does not see placements that went to your tenant's own gateway team.",
  });
  // Zero or one argument. Without one, request.Name is left unset.
  cmd->SetArgs(requireAtMostOneArg);
  cmdline::FlagSet& flags = cmd->Flags();
  flags.String(&f->team, "team", "", "", "Gateway-Team des Keys (leer = Tenant-Team)");
  flags.String(&f->account, "account", "", "", "Service-Account, zu dem der Key gehört (leer = dein Zugang)");
  flags.String(&f->budget, "budget", "", "", "Budget in EUR je Periode (leer = unbegrenzt)");
  flags.String(&f->budgetMode, "budget-mode", "", "", "stop (429 am Budget, Default) oder warn (nur Status-Flag)");
  flags.String(&f->budgetPeriod, "budget-period", "", "", "Budget-Periode, z. B. 30d (leer = kein Reset)");
  flags.Int64(&f->rpm, "rpm", "", 0, "Anfragen je Minute (0 = unbegrenzt)");
  flags.Int64(&f->tpm, "tpm", "", 0, "Token je Minute (0 = unbegrenzt)");
  flags.Bool(&f->catalog, "catalog", "", true, "öffentlichen Katalog inkl. Pay-per-Use freigeben");
  flags.StringSlice(&f->models, "models", "", {},
                    "nur diese eigenen Modelle (servedName) freigeben; leer = alle sichtbaren");
  flags.String(&f->expires, "expires", "", "", "Ablauf (RFC3339); leer = unbefristet");
  // The order is: validate the output format, build the request locally, make one CreateKey call,
  // then print. Every local failure (bad --expires, bad -o) happens before the key exists.
  cmd->SetRun([&opts, f](cmdline::Command& cmd, const std::vector<std::string>& args) -> core::Status {
    // Before the request: the secret is shown once, so the output must not
    // fail after the key exists.
    TRY(opts.checkOutputFormat());
    ::client::Client c = TRY(opts.client());
    // Account and Team are copied even when empty. The flag help reads empty as "your own access"
    // and "tenant team".
    apitypes::ApiKeyCreateRequest request{.Account = f->account, .Team = f->team};
    if (!args.empty()) request.Name = args[0];
    // Limits are sent only for a budget text or a positive rpm/tpm. --budget-mode or
    // --budget-period on their own are dropped: `--budget-period 30d` without --budget sends no
    // limits at all.
    if (!f->budget.empty() || f->rpm > 0 || f->tpm > 0) {
      request.Limits = apitypes::KeyLimits{
          .BudgetEUR = f->budget,
          .BudgetMode = f->budgetMode,
          .BudgetPeriod = f->budgetPeriod,
          .RequestsPerMinute = f->rpm,
          .TokensPerMinute = f->tpm,
      };
    }
    // A Models block is sent only to narrow access. `--models a,b` sets Placements "listed" with
    // List {a,b} and leaves Catalog unset. `--catalog=false` alone sets only Catalog=false.
    if (!f->catalog || !f->models.empty()) {
      apitypes::KeyModels models;
      if (!f->catalog) models.Catalog = false;
      if (!f->models.empty()) {
        models.Placements = "listed";
        models.List = f->models;
      }
      request.Models = std::move(models);
    }
    // A parse failure here returns before CreateKey, so no key is created.
    request.ExpiresAt = TRY(instantFlag("--expires", f->expires));
    // From here on the key exists. Any failure below leaves a key whose one-time secret may never
    // have been printed, which is why the format check runs first.
    const apitypes::ApiKeyCreated created = TRY(c.CreateKey(cmdContext(cmd, opts), request));
    // With a structured -o the created record is printed in that format and the function returns.
    // Neither the box nor the plain secret line is written.
    if (TRY(opts.printStructured(cmd.OutOrStdout(), created))) return core::Ok();
    // The explanatory box goes to stderr so that stdout carries only the secret line and can be
    // captured or piped.
    std::ostream& err = cmd.ErrOrStderr();
    TRY(writeCredentialBox(
        opts, err,
        {.lead = "Key ",
         .name = created.Name,
         .tail = " angelegt für " + created.Subject,
         .second = "Team: " + orDefault(created.Team, "(dein Tenant-Team)") + "   Gateway: " + created.GatewayURL,
         .last = "Der Key erscheint GENAU EINMAL auf stdout (OPENAI_API_KEY)."}));
    // Exactly one secret reaches stdout, in this priority: the gateway key; else the control-plane
    // token, with a stderr note that the gateway key is missing; else nothing on stdout and only a
    // stderr hint.
    if (!created.GatewayKey.empty()) return writeSecretLine(cmd.OutOrStdout(), created.GatewayKey);
    if (!created.Token.empty()) {
      TRY(writeSecretLine(cmd.OutOrStdout(), created.Token));
      return writeText(err, "Alter Server: Zeile 1 = Control-Plane-Token; der Gateway-Key fehlt.\n");
    }
    return writeText(err,
                     "Kein Gateway-Key ausgegeben - der Operator hat den Key noch nicht geprägt (halvon-ai key rotate "
                     "holt ihn nach).\n");
  });
  return cmd;
}

// Calls RotateKey once and prints the result, either structured or through writeRotation. In the
// plain form the new secret goes to stdout and the rest to stderr.
std::unique_ptr<cmdline::Command> newKeyRotateCommand(rootOptions& opts) {
  auto cmd = std::make_unique<cmdline::Command>(cmdline::CommandInfo{
      .use = "rotate NAME",
      .shortHelp = "Rotate a key - prints the new gateway key exactly once",
      .longHelp = "Rotates a key. The new gateway key goes to stdout (pipeable), everything else to stderr.\n"
                  "The previous token stays valid until the NEXT rotation retires it: switch your consumers over\n"
                  "first, then a second rotation kills the old one. Revocations take effect within about 30 "
                  "seconds.",
  });
  cmd->SetArgs(requireOneArg);
  cmd->SetRun([&opts](cmdline::Command& cmd, const std::vector<std::string>& args) -> core::Status {
    TRY(opts.checkOutputFormat());
    ::client::Client c = TRY(opts.client());
    // A failing rotation returns before anything is printed.
    const apitypes::ApiKeyRotateResult rotated = TRY(c.RotateKey(cmdContext(cmd, opts), args[0]));
    if (TRY(opts.printStructured(cmd.OutOrStdout(), rotated))) return core::Ok();
    return writeRotation(opts, cmd.OutOrStdout(), cmd.ErrOrStderr(),
                         {.lead = "Key ",
                          .previous = "Der bisherige Key",
                          .name = rotated.Name,
                          .rotation = rotated.Rotation,
                          .fingerprint = rotated.Fingerprint,
                          .secret = !rotated.GatewayKey.empty() ? rotated.GatewayKey : rotated.Token,
                          .previousFingerprint = rotated.PreviousFingerprint});
  });
  return cmd;
}

}  // namespace

// This delete builder sits outside the anonymous namespace, so it has external linkage. It takes
// the client's remove method as a member pointer and the noun for the confirmation line.
std::unique_ptr<cmdline::Command> newWithdrawCommand(rootOptions& opts, std::string shortHelp, std::string longHelp,
                                                     std::string noun,
                                                     core::Status (::client::Client::*remove)(const core::Context&,
                                                                                              std::string_view) const) {
  auto cmd = std::make_unique<cmdline::Command>(cmdline::CommandInfo{
      .use = "delete NAME",
      .aliases = {"rm"},
      .shortHelp = std::move(shortHelp),
      .longHelp = std::move(longHelp),
  });
  cmd->SetArgs(requireOneArg);
  // noun and remove are captured by value. opts is captured by reference and must outlive the
  // command.
  cmd->SetRun([&opts, noun, remove](cmdline::Command& cmd, const std::vector<std::string>& args) -> core::Status {
    ::client::Client c = TRY(opts.client());
    // A failed delete returns here, so the "withdrawn" line on stderr appears only after the
    // server has accepted the removal. The name in that line is filtered through SafeText.
    TRY((c.*remove)(cmdContext(cmd, opts), args[0]));
    return writeText(cmd.ErrOrStderr(), noun + " " + core::SafeText(args[0]) + " zurückgezogen.\n");
  });
  return cmd;
}

std::unique_ptr<cmdline::Command> newKeyCommand(rootOptions& opts) {
  auto cmd = std::make_unique<cmdline::Command>(cmdline::CommandInfo{
      .use = "key",
      .aliases = {"keys"},
      .shortHelp = "Create, inspect, rotate and withdraw your API keys",
      .longHelp =
          "An API key is the credential that CALLS models: the OpenAI-compatible key for your tenant's gateway\n"
          "(your own workspace, or the border). It never orders anything - that is a control token\n"
          "(halvon-ai control-token).\n"
          "\n"
          "Limits (--budget, --rpm, --tpm) are enforced by the gateway, which answers 429 naming the limit;\n"
          "--catalog=false and --models restrict which models the key may call.\n"
          "\n"
          "Rotation is two-slot: the previous token stays valid until the NEXT\n"
          "rotation retires it, so CI can switch over without downtime.\n"
          "\n"
          "You manage your own keys here, not the tenant's inventory: application and platform keys are\n"
          "declared on the platform side; they show up in the list and are not touched by create and delete.",
  });
  cmd->AddCommand(newKeyCreateCommand(opts));
  // phaseColumn 4 is the zero-based index of PHASE in headers: NAME 0, SUBJECT 1, ACCOUNT 2,
  // GATEWAY 3, PHASE 4.
  cmd->AddCommand(newPagedListCommand<apitypes::ApiKey>(
      opts, "List your API keys (metadata, never tokens)", &::client::Client::ListKeysPage, &::client::Client::ListKeys,
      {
          .headers = {"NAME", "SUBJECT", "ACCOUNT", "GATEWAY", "PHASE", "ROTATION", "FINGERPRINT", "PREVIOUS",
                      "EXPIRES"},
          .row = [](const apitypes::ApiKey& k) -> std::vector<std::string> {
            // A key without Status is read through a default-constructed status. Every status cell
            // then falls back to orDash output and the row never dereferences a null optional.
            const apitypes::ApiKeyStatus none;
            const apitypes::ApiKeyStatus& s = k.Status ? *k.Status : none;
            std::string phase = orDash(s.Phase);
            // A reached budget is shown inside the phase cell, as PHASE followed by " (Budget
            // erreicht)". No separate column is added.
            if (s.LimitReached) phase += " (Budget erreicht)";
            return {k.Name,
                    k.Subject,
                    k.Account,
                    orDash(s.Gateway),
                    phase,
                    std::to_string(k.Rotation),
                    orDash(s.Fingerprint),
                    orDash(s.PreviousFingerprint),
                    expiresCell(k.ExpiresAt)};
          },
          .phaseColumn = 4,
      }));
  cmd->AddCommand(newKeyRotateCommand(opts));
  cmd->AddCommand(newWithdrawCommand(
      opts, "Withdraw one of your own keys - the gateway key stops working",
      "Deletes a key you created. Its gateway key stops working within about 30 seconds. A control token\n"
      "of the same name is a separate object and stays. A key declared on the platform side is refused by\n"
      "the server, with that reason.",
      "Key", &::client::Client::DeleteKey));
  return cmd;
}

}  // namespace cli
