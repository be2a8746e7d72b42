// Where the tenant's models live outside the platform: model stores (an S3
// bucket or Hugging Face) and the storage credentials they use
// (models/credential.cpp).

#include "apitypes/store.h"
#include "client/client.h"
#include "internal/cli/models/models.h"
#include "internal/cli/frame/record_commands.h"
#include "internal/cli/frame/output.h"
#include "core/sanitize.h"

namespace cli {

// Joins the true abilities with commas in the fixed order read, write, list, revisions, whatever
// order the fields were set in; Read and List true with the others false gives "read,list", and
// all false gives "-".
std::string capsString(const apitypes::StoreCapabilities& caps) {
  std::string text;
  for (const auto& [on, word] : {std::pair{caps.Read, "read"}, std::pair{caps.Write, "write"},
                                 std::pair{caps.List, "list"}, std::pair{caps.ImmutableRevision, "revisions"}}) {
    if (!on) continue;
    // A comma goes in only before the second and later words, so the text never starts or ends
    // with one.
    if (!text.empty()) text += ",";
    text += word;
  }
  return text.empty() ? "-" : text;
}

namespace {

// ---- model-store --------------------------------------------------------------------------

std::unique_ptr<cmdline::Command> newModelStoreCreateCommand(rootOptions& opts) {
  struct createFlags {
    std::string type, credential, endpoint, bucket, region, prefix;
  };
  // The flag values sit behind a shared_ptr because the run lambda below keeps its own copy of the
  // pointer and reads the same storage the flag set writes into after this function has returned.
  auto f = std::make_shared<createFlags>();
  auto cmd = std::make_unique<cmdline::Command>(cmdline::CommandInfo{
      .use = "create NAME",
      .shortHelp = "Register a store; the platform probes what it can (read, write)",
      .example = "  halvon-ai model-store create hub --type huggingface --credential hf-main\n"
                 "  halvon-ai model-store create backup --type s3 --endpoint https://s3.example.com --bucket models "
                 "--credential backup",
  });
  cmd->SetArgs(cmdline::ExactArgs(1));
  cmdline::FlagSet& flags = cmd->Flags();
  flags.String(&f->type, "type", "", "", "s3 or huggingface");
  flags.String(&f->credential, "credential", "", "", "credential name (halvon-ai credential create)");
  flags.String(&f->endpoint, "endpoint", "", "", "S3 endpoint (https://host[:port])");
  flags.String(&f->bucket, "bucket", "", "", "S3 bucket");
  flags.String(&f->region, "region", "", "", "S3 region");
  flags.String(&f->prefix, "prefix", "", "", "key prefix inside the bucket");
  (void)flags.MarkRequired("type");
  cmd->SetRun([&opts, f](cmdline::Command& cmd, const std::vector<std::string>& args) -> core::Status {
    apitypes::ModelStore store{.Name = args[0], .Type = f->type, .Credential = f->credential};
    // The S3 block is filled only for type "s3"; for any other type, huggingface included, the S3
    // flags are dropped without a word.
    if (f->type == "s3") {
      store.S3 = apitypes::ModelStoreS3{
          .Endpoint = f->endpoint, .Bucket = f->bucket, .Region = f->region, .Prefix = f->prefix};
    }
    // The output format is checked before the client is built and the store is created, so a bad
    // format fails with nothing created.
    TRY(opts.checkOutputFormat());
    ::client::Client c = TRY(opts.client());
    const apitypes::ModelStore created = TRY(c.CreateModelStore(cmdContext(cmd, opts), store));
    std::ostream& out = cmd.OutOrStdout();
    // A true result means structured output was already written, so the text line is skipped.
    if (TRY(opts.printStructured(out, created))) return core::Ok();
    return writeText(out, "model store " + core::SafeText(created.Name) +
                              " created - `halvon-ai model-store list` shows its capabilities once probed\n");
  });
  return cmd;
}

}  // namespace

std::unique_ptr<cmdline::Command> newModelStoreCommand(rootOptions& opts) {
  auto cmd = std::make_unique<cmdline::Command>(cmdline::CommandInfo{
      .use = "model-store",
      .aliases = {"model-stores", "store"},
      .shortHelp = "Model stores you bring (S3 bucket, Hugging Face) - of your access",
  });
  cmd->AddCommand(newModelStoreCreateCommand(opts));
  cmd->AddCommand(newPagedListCommand<apitypes::ModelStore>(
      opts, "List your stores with capabilities", &::client::Client::ListModelStoresPage,
      &::client::Client::ListModelStores,
      {
          .headers = {"NAME", "TYPE", "WHERE", "CREDENTIAL", "CAN", "PHASE", "MESSAGE"},
          .row = [](const apitypes::ModelStore& s) -> std::vector<std::string> {
            const std::string where =
                s.S3 ? s.S3->Endpoint + "/" + s.S3->Bucket + "/" + s.S3->Prefix : std::string("huggingface");
            return {s.Name,
                    s.Type,
                    where,
                    orDash(s.Credential),
                    s.Capabilities ? capsString(*s.Capabilities) : "-",
                    orDash(s.Phase),
                    orDash(s.Message)};
          },
      }));
  // Only the store record is deleted; the delete help text promises the bucket's content stays.
  cmd->AddCommand(newPlainDeleteCommand(opts, "Forget a store (the bucket's content is yours and stays)", "model store",
                                        &::client::Client::DeleteModelStore));
  return cmd;
}

}  // namespace cli
