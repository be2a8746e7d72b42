// Hosted LoRA adapters: an adapter from one of several sources (a finished
// training job, a registered model, a model store, an uploaded artifact in
// S3) rides on a placement. The control plane validates the source and the
// placement and runs the pipeline; the client builds the record and shows
// the answers.

#include "apitypes/addon.h"
#include "client/client.h"
#include "core/quote.h"
#include "internal/cli/paging.h"
#include "internal/cli/placement_orders.h"
#include "internal/cli/storage_refs.h"
#include "internal/cli/tenant.h"
#include "internal/cli/ui.h"
#include "internal/term/sanitize.h"

namespace cli {
namespace {

// A status field of an adapter, "-" without a status or when it is empty.
std::string statusCell(const apitypes::Adapter& a, std::string apitypes::AdapterStatus::*field) {
  // The member pointer selects which status string to show. The same helper fills the phase,
  // revision and alias cells.
  return a.Status ? orDash((*a.Status).*field) : "-";
}

std::unique_ptr<cmdline::Command> newAdapterListCommand(rootOptions& opts) {
  auto cmd = std::make_unique<cmdline::Command>(cmdline::CommandInfo{
      .use = "list",
      .aliases = {"ls"},
      .shortHelp = "List adapters",
  });
  cmd->SetArgs(cmdline::NoArgs());
  auto pages = addPageFlags(*cmd);
  cmd->SetRun([&opts, pages](cmdline::Command& cmd, const std::vector<std::string>&) -> core::Status {
    ::client::Client c = TRY(opts.client());
    // printPage reports true when the paging flags made it print a page itself. Otherwise the full
    // list is fetched below.
    const bool handled = TRY(opts.printPage(cmd, pages.get(), [&](const core::Context& ctx,
                                                                  const ::client::ListOptions& lo) {
      return c.ListAdaptersPage(ctx, lo);
    }));
    if (handled) return core::Ok();
    // The items are wrapped in a list object so that structured output has the list's shape.
    apitypes::AdapterList list;
    list.Items = TRY(c.ListAdapters(cmdContext(cmd, opts)));
    std::ostream& out = cmd.OutOrStdout();
    if (TRY(opts.printStructured(out, list))) return core::Ok();
    std::vector<std::vector<std::string>> rows;
    rows.reserve(list.Items.size());
    for (const apitypes::Adapter& a : list.Items) {
      rows.push_back({a.Name, a.PlacementRef, statusCell(a, &apitypes::AdapterStatus::Phase),
                      statusCell(a, &apitypes::AdapterStatus::Revision),
                      statusCell(a, &apitypes::AdapterStatus::Alias)});
    }
    return renderTable(opts, out, {"NAME", "PLACEMENT", "PHASE", "REVISION", "ALIAS"}, rows, 2);
  });
  return cmd;
}

std::unique_ptr<cmdline::Command> newAdapterShowCommand(rootOptions& opts) {
  auto cmd = std::make_unique<cmdline::Command>(cmdline::CommandInfo{
      .use = "show NAME",
      .aliases = {"get"},
      .shortHelp = "Show one adapter (pipeline phase, revision, alias)",
  });
  cmd->SetArgs(requireOneArg);
  cmd->SetRun([&opts](cmdline::Command& cmd, const std::vector<std::string>& args) -> core::Status {
    ::client::Client c = TRY(opts.client());
    return printStructuredOrYAML(opts, cmd.OutOrStdout(), TRY(c.GetAdapter(cmdContext(cmd, opts), args[0])));
  });
  return cmd;
}

// Each field is bound to one create flag. Empty strings and false mean "not given" in
// adapterFromFlags.
struct adapterCreateFlags {
  std::string file;
  bool dryRun = false;
  std::string fromTraining;
  std::string model;
  std::string store;
  std::string revision;
  std::string s3;
  std::string s3Endpoint;
  std::string sha256;
  std::string placement;
  std::string scale;
  bool noCanary = false;
};

// The record to send: the spec file's, with every given flag laid over it.
// A flag replaces a value only when it is non-empty, so it never clears one.
core::Result<apitypes::Adapter> adapterFromFlags(const adapterCreateFlags& f, const std::vector<std::string>& args) {
  apitypes::Adapter a;
  // The spec file is read first, so every flag given afterwards wins over it.
  if (!f.file.empty()) TRY(readSpecFile(f.file, a));
  if (!args.empty()) a.Name = args[0];
  if (!f.fromTraining.empty()) a.TrainingJobRef = f.fromTraining;
  if (!f.model.empty()) a.Model = f.model;
  if (!f.store.empty()) {
    auto ref = splitStoreRef(f.store);
    if (!ref) return core::Fail(core::Error::Wrap("--store", ref.error()));
    // The whole Store block is replaced, so a revision from the file is dropped when --revision is
    // empty. --revision alone, without --store, changes nothing.
    a.Store = apitypes::AdapterStore{.Store = ref->store, .Path = ref->path, .Revision = f.revision};
  }
  if (!f.s3.empty()) {
    auto ref = splitS3(f.s3, f.s3Endpoint);
    if (!ref) return core::Fail(core::Error::Wrap("--s3", ref.error()));
    // --s3-endpoint and --sha256 take effect only together with --s3. The S3 block from the file
    // is replaced as a whole.
    a.S3 = apitypes::AdapterS3{.Bucket = ref->bucket, .Key = ref->key, .Endpoint = ref->endpoint, .SHA256 = f.sha256};
  }
  if (!f.placement.empty()) a.PlacementRef = f.placement;
  if (!f.scale.empty()) a.Scale = f.scale;
  // The flag can only turn the canary off. Without it, the value from the file or the type's
  // default stays.
  if (f.noCanary) a.Canary = false;
  return a;
}

std::unique_ptr<cmdline::Command> newAdapterCreateCommand(rootOptions& opts) {
  auto f = std::make_shared<adapterCreateFlags>();
  auto cmd = std::make_unique<cmdline::Command>(cmdline::CommandInfo{
      .use = "create [NAME]",
      .shortHelp = "Host an adapter on a placement",
      .longHelp = "Hosts a LoRA adapter on a placement.\n"
                  "\n"
                  "  # from one of your finished training jobs\n"
                  "  halvon-ai adapter create support-v2 --from-training ft-support --placement llama-8b\n"
                  "\n"
                  "  # from an uploaded artifact (sha256 mandatory)\n"
                  "  halvon-ai adapter create support-v3 --s3 adapters/support-v3.tar --sha256 <hex> --placement "
                  "llama-8b\n"
                  "\n"
                  "--placement takes one of your own placements (dedicated) or a shared platform lane.\n"
                  "The pipeline runs Validating, Converting, AwaitingDeploy, CanaryGate, Live;\n"
                  "watch it with: halvon-ai adapter show NAME",
  });
  cmd->SetArgs(cmdline::MaximumArgs(1));
  cmdline::FlagSet& flags = cmd->Flags();
  flags.String(&f->file, "file", "f", "", "adapter spec file (YAML)");
  flags.Bool(&f->dryRun, "dry-run", "", false, "validate and render server-side, create nothing");
  flags.String(&f->fromTraining, "from-training", "", "", "source: one of your finished training jobs");
  flags.String(&f->model, "model", "", "",
               "source: one of your registered models (a PEFT adapter, halvon-ai model list --own)");
  flags.String(&f->store, "store", "", "", "source: an adapter in one of your model stores, STORE:PATH (imported first)");
  flags.String(&f->revision, "revision", "", "", "revision for --store (HF branch, tag or commit)");
  flags.String(&f->s3, "s3", "", "", "source: uploaded artifact as bucket/key");
  flags.String(&f->s3Endpoint, "s3-endpoint", "", "", "S3 endpoint for --s3");
  flags.String(&f->sha256, "sha256", "", "", "sha256 of the uploaded artifact (required with --s3)");
  flags.String(&f->placement, "placement", "", "", "placement to ride on (own or shared platform lane)");
  flags.String(&f->scale, "scale", "", "", "LoRA scale at request time");
  flags.Bool(&f->noCanary, "no-canary", "", false, "disable the cross-talk canary gate");
  cmd->SetRun([&opts, f](cmdline::Command& cmd, const std::vector<std::string>& args) -> core::Status {
    // The record is built first, so a malformed --store or --s3 fails before a client is made.
    const apitypes::Adapter adapter = TRY(adapterFromFlags(*f, args));
    // The output format is checked before anything is created, so a bad format cannot fail after
    // the order has been placed.
    TRY(opts.checkOutputFormat());
    ::client::Client c = TRY(opts.client());
    const core::Context ctx = cmdContext(cmd, opts);
    std::ostream& out = cmd.OutOrStdout();
    // A dry run prints the server's rendering and creates nothing.
    if (f->dryRun) return printStructuredOrYAML(opts, out, TRY(c.DryRunAdapter(ctx, adapter)));
    const apitypes::Adapter created = TRY(c.CreateAdapter(ctx, adapter));
    if (TRY(opts.printStructured(out, created))) return core::Ok();
    // The whole line, including the server's name and phase, goes through SafeText before
    // printing.
    return writeText(out, term::SafeText("adapter " + core::Quote(created.Name) + " ordered (phase: " +
                                         statusCell(created, &apitypes::AdapterStatus::Phase) + ")\n"));
  });
  return cmd;
}

std::unique_ptr<cmdline::Command> newAdapterDeleteCommand(rootOptions& opts) {
  // The confirmation flag lives in a shared bool that the run callback holds, so it outlives this
  // function.
  auto yes = std::make_shared<bool>(false);
  auto cmd = std::make_unique<cmdline::Command>(cmdline::CommandInfo{
      .use = "delete NAME",
      .aliases = {"rm"},
      .shortHelp = "Unhost an adapter (artifact in S3 stays)",
  });
  cmd->SetArgs(requireOneArg);
  cmd->Flags().Bool(yes.get(), "yes", "", false, "confirm the unhosting");
  cmd->SetRun([&opts, yes](cmdline::Command& cmd, const std::vector<std::string>& args) -> core::Status {
    // Confirmation comes before any client is made; if it fails, nothing is contacted or deleted.
    TRY(confirmTeardown(opts, *yes, "deleting " + core::Quote(args[0]) + " deregisters its border alias"));
    ::client::Client c = TRY(opts.client());
    TRY(c.DeleteAdapter(cmdContext(cmd, opts), args[0]));
    // The message echoes the name given on the command line, not a name from the server.
    return writeText(cmd.OutOrStdout(), "adapter " + core::Quote(args[0]) + " deleted\n");
  });
  return cmd;
}

}  // namespace

std::unique_ptr<cmdline::Command> newAdapterCommand(rootOptions& opts) {
  auto cmd = std::make_unique<cmdline::Command>(cmdline::CommandInfo{
      .use = "adapter",
      .aliases = {"adapters"},
      .shortHelp = "Manage hosted LoRA adapters",
  });
  cmd->AddCommand(newAdapterListCommand(opts));
  cmd->AddCommand(newAdapterShowCommand(opts));
  cmd->AddCommand(newAdapterCreateCommand(opts));
  cmd->AddCommand(newAdapterDeleteCommand(opts));
  return cmd;
}

}  // namespace cli
