// Storage credentials: an S3 key pair or a Hugging Face token, stored once
// and never shown again, for the model stores and models that use them.
// Secret values come in through standard input only.

#include <fmt/format.h>

#include "apitypes/store.h"
#include "client/client.h"
#include "core/quote.h"
#include "internal/cli/models/models.h"
#include "internal/cli/frame/record_commands.h"
#include "internal/cli/frame/secret_input.h"
#include "internal/cli/frame/output.h"
#include "core/sanitize.h"

namespace cli {

namespace {

// `credential create TYPE NAME`. The type decides which flags are required. The secret itself is
// taken only from standard input, never from the command line.
std::unique_ptr<cmdline::Command> newCredentialCreateCommand(rootOptions& opts) {
  struct createFlags {
    bool tokenStdin = false;
    std::string accessKeyID;
    bool secretStdin = false;
  };
  // The flag set stores pointers into this struct, and the run lambda reads it later. Holding it
  // in a shared_ptr captured by the lambda keeps both pointing at live fields.
  auto f = std::make_shared<createFlags>();
  auto cmd = std::make_unique<cmdline::Command>(cmdline::CommandInfo{
      .use = "create (huggingface|s3) NAME",
      .shortHelp = "Store a credential; the value is read from stdin and never shown again",
      .example = "  printf '%s\\n' \"$HF_TOKEN\" | halvon-ai credential create huggingface hf-main --token-stdin\n"
                 "  printf '%s\\n' \"$S3_SECRET\" | halvon-ai credential create s3 backup --access-key-id AKIA... "
                 "--secret-access-key-stdin",
  });
  cmd->SetArgs(cmdline::ExactArgs(2));
  cmdline::FlagSet& flags = cmd->Flags();
  flags.Bool(&f->tokenStdin, "token-stdin", "", false, "read the Hugging Face token from stdin");
  flags.String(&f->accessKeyID, "access-key-id", "", "", "S3 access key id");
  flags.Bool(&f->secretStdin, "secret-access-key-stdin", "", false, "read the S3 secret access key from stdin");
  cmd->SetRun([&opts, f](cmdline::Command& cmd, const std::vector<std::string>& args) -> core::Status {
    apitypes::StorageCredential credential{.Name = args[1], .Type = args[0]};
    if (credential.Type == "s3") {
      // The S3 key id comes from the flag. The S3 secret needs --secret-access-key-stdin, so a
      // missing one of either fails before any input is read.
      if (f->accessKeyID.empty() || !f->secretStdin) {
        return core::Fail("an s3 credential needs --access-key-id and --secret-access-key-stdin");
      }
      // readSecretLine takes one line of the command's input. The key id is set only once that
      // read has succeeded.
      credential.SecretAccessKey = TRY(readSecretLine(opts, cmd.InOrStdin(), "secret access key"));
      credential.AccessKeyID = f->accessKeyID;
    } else if (credential.Type == "huggingface") {
      if (!f->tokenStdin) return core::Fail("a huggingface credential needs --token-stdin");
      credential.Token = TRY(readSecretLine(opts, cmd.InOrStdin(), "token"));
    } else {
      // Any type other than these two fails before input is read or a request is made.
      return core::Fail("type must be huggingface or s3, not " + core::Quote(credential.Type));
    }
    // The output format is checked only after the secret is read, but before the create request.
    // An unusable format therefore fails while the credential does not yet exist on the server.
    TRY(opts.checkOutputFormat());
    ::client::Client c = TRY(opts.client());
    apitypes::StorageCredential stored = TRY(c.CreateCredential(cmdContext(cmd, opts), credential));
    // The answer must not carry a secret back into a printed record.
    apitypes::ClearSecretValues(stored);
    std::ostream& out = cmd.OutOrStdout();
    // printStructured returns true when it wrote a structured format. Only otherwise does the one
    // plain line below follow.
    if (TRY(opts.printStructured(out, stored))) return core::Ok();
    return writeText(out, fmt::format("credential {} ({}) stored - the value is not shown again\n",
                                      core::SafeText(stored.Name), core::SafeText(stored.Type)));
  });
  return cmd;
}

}  // namespace

// `credential` (also `credentials` or `cred`) groups create, a paged list and delete.
std::unique_ptr<cmdline::Command> newCredentialCommand(rootOptions& opts) {
  auto cmd = std::make_unique<cmdline::Command>(cmdline::CommandInfo{
      .use = "credential",
      .aliases = {"credentials", "cred"},
      .shortHelp = "Storage credentials of your access (S3 key pair, Hugging Face token)",
  });
  cmd->AddCommand(newCredentialCreateCommand(opts));
  // The list is given ClearSecretValues as its redact hook, the same function create applies to
  // its answer.
  cmd->AddCommand(newPagedListCommand<apitypes::StorageCredential>(
      opts, "List your credentials (never their values)", &::client::Client::ListCredentialsPage,
      &::client::Client::ListCredentials,
      {
          .headers = {"NAME", "TYPE", "PHASE", "FINGERPRINT", "MESSAGE"},
          .row = [](const apitypes::StorageCredential& c) -> std::vector<std::string> {
            // An empty phase, fingerprint or message shows as "-" so the columns stay aligned.
            return {c.Name, c.Type, orDash(c.Phase), orDash(c.Fingerprint), orDash(c.Message)};
          },
          .redact = &apitypes::ClearSecretValues,
      }));
  // The help text states that the server refuses to delete a credential that a store or model
  // still uses.
  cmd->AddCommand(newPlainDeleteCommand(opts, "Delete a credential (refused while a store or model uses it)",
                                        "credential", &::client::Client::DeleteCredential));
  return cmd;
}

}  // namespace cli
