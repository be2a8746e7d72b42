// Platform-side helpers that make no API call: `admin token generate` mints
// a platform API token offline and prints the Kubernetes Secret by which
// the server authenticates it (only the token's hash); the token itself is
// shown once, on standard error.

#include <fmt/format.h>

#include "core/digest.h"
#include "core/quote.h"
#include "internal/auth/token.h"
#include "internal/cli/frame/constants.h"
#include "internal/cli/tenant/credentials.h"
#include "internal/cli/frame/output.h"
#include "wire/value.h"
#include "wire/yaml.h"

namespace cli {
namespace {

// `value` as a manifest scalar: as it is when YAML reads it back as that
// same plain text, else double-quoted, so that no value can add a line or a
// key to the manifest or change its type.
std::string manifestScalar(const std::string& value) {
  // Encodes the value with the YAML writer. If the result is exactly the value plus a newline, the
  // writer needed no quoting or escaping, so the plain text is safe to embed. Any other result,
  // including a failed encode, falls through to double quoting. For example, a name like
  // api-token-ana comes back unchanged and stays plain.
  auto plain = wire::EncodeYAMLValue(wire::Value(value));
  if (plain && *plain == value + "\n") return value;
  return core::Quote(value);
}

// Bytes are read as unsigned, so UTF-8 bytes above 0x7f pass and only C0 controls and DEL (0x7f)
// are refused. An empty value passes. The error names only the flag, never the value.
core::Status refuseControls(std::string_view flag, std::string_view value) {
  for (const unsigned char c : value) {
    if (c < 0x20 || c == 0x7f) return core::Fail("--" + std::string(flag) + " holds a control character");
  }
  return core::Ok();
}

std::unique_ptr<cmdline::Command> newAdminTokenGenerateCommand() {
  struct generateFlags {
    std::string tenant, subject, name, nameSpace;
    bool admin = false;
  };
  // The flags bind to fields of this shared struct, and the run closure holds a copy of the
  // pointer, so the storage lives as long as the command.
  auto f = std::make_shared<generateFlags>();
  auto cmd = std::make_unique<cmdline::Command>(cmdline::CommandInfo{
      .use = "generate",
      .shortHelp = "Mint an API token and print its Secret manifest",
      .longHelp = "Generates a fresh API token OFFLINE and prints the Kubernetes Secret the server authenticates it\n"
                  "against. Only the token's SHA-256 hash is stored; the token itself is shown once on stderr - hand\n"
                  "it to its user, then apply the manifest.\n"
                  "\n"
                  "  halvon-ai admin token generate --tenant acme --subject ana@acme.example --name api-token-ana \\\n"
                  "    | kubectl --namespace halvon-ai-api apply -f -\n"
                  "\n"
                  "Revocation = delete the Secret.",
  });
  cmd->SetArgs(cmdline::NoArgs());
  cmdline::FlagSet& flags = cmd->Flags();
  flags.String(&f->tenant, "tenant", "", "", "the Tenant this token acts for");
  flags.String(&f->subject, "subject", "", "", "identity for audit logs (email)");
  flags.String(&f->name, "name", "", "", "Secret name");
  // Unlike the other flags this one has a default, so the Secret lands in halvon-ai-api unless
  // --namespace is given.
  flags.String(&f->nameSpace, "namespace", "", "halvon-ai-api", "Secret namespace (the server's namespace)");
  flags.Bool(&f->admin, "admin", "", false, "mint a read-only platform token instead of a tenant token");
  cmd->SetRun([f](cmdline::Command& cmd, const std::vector<std::string>&) -> core::Status {
    // Exactly one of --admin and --tenant must be set. A tenant token gets a tenant key in the
    // manifest, and an admin token gets scope: admin instead.
    if (!f->admin && f->tenant.empty())
      return core::Fail("--tenant is required (or --admin for a read-only platform token)");
    if (f->admin && !f->tenant.empty()) return core::Fail("--admin tokens are not tenant-bound - drop --tenant");
    if (f->name.empty()) return core::Fail("--name is required (Secret name)");
    // Every check runs before random bytes are drawn, so a rejected flag yields neither a token
    // nor a manifest.
    TRY(refuseControls("tenant", f->tenant));
    TRY(refuseControls("name", f->name));
    TRY(refuseControls("subject", f->subject));
    TRY(refuseControls("namespace", f->nameSpace));
    // 32 random bytes encode to 43 unpadded base64url characters, which follow the token prefix.
    const std::string random = TRY(core::RandomBytes(32));
    const std::string token = std::string(auth::kTokenPrefix) + core::Base64Url(random, false);
    std::string manifest = "apiVersion: v1\nkind: Secret\nmetadata:\n";
    manifest += "  name: " + manifestScalar(f->name) + "\n";
    manifest += "  namespace: " + manifestScalar(f->nameSpace) + "\n";
    // The label value is written quoted so that YAML reads it as the string true, not a boolean.
    manifest += fmt::format("  labels:\n    {}/api-token: \"true\"\n", kPlatformDomain);
    // Only the hash of the token enters the manifest. It is written plain because it is computed
    // here, not taken from a flag.
    manifest += "stringData:\n  tokenHash: " + auth::HashToken(token) + "\n";
    manifest += f->admin ? std::string("  scope: admin\n") : "  tenant: " + manifestScalar(f->tenant) + "\n";
    if (!f->subject.empty()) manifest += "  subject: " + manifestScalar(f->subject) + "\n";
    // The manifest goes first and alone on standard output, so it can be piped into kubectl apply.
    // The token follows only if that write succeeded, and it goes to standard error, so the pipe
    // never carries it.
    TRY(writeText(cmd.OutOrStdout(), manifest));
    return writeText(cmd.ErrOrStderr(), "\nAPI token (shown once, not stored anywhere):\n" + token + "\n");
  });
  return cmd;
}

}  // namespace

std::unique_ptr<cmdline::Command> newAdminCommand() {
  auto cmd = std::make_unique<cmdline::Command>(cmdline::CommandInfo{
      .use = "admin",
      .shortHelp = "Platform-side helpers (no API calls)",
  });
  // The whole admin tree is marked local, since its only leaf, generate, works offline.
  markLocal(*cmd);
  auto token = std::make_unique<cmdline::Command>(cmdline::CommandInfo{
      .use = "token",
      .shortHelp = "Manage API tokens",
  });
  // The nesting yields the path admin token generate.
  token->AddCommand(newAdminTokenGenerateCommand());
  cmd->AddCommand(std::move(token));
  return cmd;
}

}  // namespace cli
