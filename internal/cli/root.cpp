// The program's command tree: the table of its top-level command families,
// in their fixed order, and the assembly of the root from the frame and that
// table. This is the one file that includes every family; the frame itself
// (internal/cli/frame/root.cpp) knows none of them.
#include "internal/cli/root.h"

#include "internal/cli/accounting/accounting.h"
#include "internal/cli/catalog/catalog.h"
#include "internal/cli/data/data.h"
#include "internal/process/signals.h"
#include "internal/cli/login/login.h"
#include "internal/cli/mcp/command.h"
#include "internal/cli/models/models.h"
#include "internal/cli/placement/placement.h"
#include "internal/cli/pod/pod.h"
#include "internal/cli/reservation/reservation.h"
#include "internal/cli/stack/commands.h"
#include "internal/cli/tenant/credentials.h"
#include "internal/cli/tenant/tenant.h"
#include "internal/cli/train/training.h"
#include "internal/cli/update/update.h"
#include "internal/cli/update/update_check.h"

namespace cli {
namespace {

template <std::unique_ptr<cmdline::Command> (*New)(rootOptions&)>
std::unique_ptr<cmdline::Command> withOptions(rootOptions& opts, std::string_view) {
  return New(opts);
}

template <std::unique_ptr<cmdline::Command> (*New)(rootOptions&, std::string_view)>
std::unique_ptr<cmdline::Command> withVersion(rootOptions& opts, std::string_view version) {
  return New(opts, version);
}

std::unique_ptr<cmdline::Command> adminFamily(rootOptions&, std::string_view) { return newAdminCommand(); }

using familyBuild = std::unique_ptr<cmdline::Command> (*)(rootOptions&, std::string_view);

constexpr commandFamily family(std::string_view use, std::string_view shortHelp, familyBuild build) {
  return {.use = use, .shortHelp = shortHelp, .build = build};
}

constexpr commandFamily family(std::string_view use, std::string_view shortHelp,
                               std::array<std::string_view, 2> aliases, familyBuild build) {
  return {.use = use, .shortHelp = shortHelp, .aliases = aliases, .build = build};
}

}  // namespace

std::span<const commandFamily> commandFamilies() {
  // The families in this order: login, placement, pod, train, reservation,
  // adapter, agent, key, control-token, model, model-store, credential,
  // secret, domain, access, flavor, gpu-class, engine, usage, history, data,
  // workspace, mcp (also given `version`), batch, examples, apply, describe,
  // delete, admin (given nothing), version and update (also given
  // `version`). Each entry repeats the use line, aliases, short help and
  // hidden mark of the command its constructor builds, which the root's
  // help and completion show before the family is built; a test holds the
  // two together.
  static constexpr commandFamily families[] = {
      family("login --server URL [--token TOKEN | --sso]", "Log in: API token or browser (Authentik SSO)",
       withOptions<newLoginCommand>),
      family("placement", "Manage model placements (dedicated serving instances)", {"placements", "mplace"},
       withOptions<newPlacementCommand>),
      family("pod", "Inspect the pods your orders run", {"pods"},
       withOptions<newPodCommand>),
      family("train", "Manage training jobs (LoRA adapter runs)", {"training", "trainings"},
       withOptions<newTrainCommand>),
      family("reservation",
             "Rooms: whole cards you book and divide freely among your placements and training jobs",
             {"reservations", "room"},
       withOptions<newReservationCommand>),
      family("adapter", "Manage hosted LoRA adapters", {"adapters"},
       withOptions<newAdapterCommand>),
      family("agent", "Manage hosted agent (Hermes) instances", {"agents"},
       withOptions<newAgentCommand>),
      family("key", "Create, inspect, rotate and withdraw your API keys", {"keys"},
       withOptions<newKeyCommand>),
      family("control-token",
             "Create, inspect, rotate and withdraw control-plane tokens", {"control-tokens", "ctoken"},
       withOptions<newControlTokenCommand>),
      family("model", "Browse the model catalog; import and register your own models (HVN-0163)", {"models"},
       withOptions<newModelCommand>),
      family("model-store",
             "Model stores you bring (S3 bucket, Hugging Face) - of your access", {"model-stores", "store"},
       withOptions<newModelStoreCommand>),
      family("credential",
             "Storage credentials of your access (S3 key pair, Hugging Face token)", {"credentials", "cred"},
       withOptions<newCredentialCommand>),
      family("secret",
             "Workspace secrets: environment variables for your placements and training jobs (values are "
             "write-only)",
             {"secrets"},
       withOptions<newSecretCommand>),
      family("domain", "Your own domains: bind ai.example.com to your workspace by CNAME", {"domains"},
       withOptions<newDomainCommand>),
      family("access", "Which networks reach your chat, admin UI and portal (source allowlist)", {"allowlist"},
       withOptions<newAccessCommand>),
      family("flavor", "Browse bookable GPU flavors (capacity products) with price and availability", {"flavors"},
       withOptions<newFlavorCommand>),
      family("gpu-class",
             "Ledger view: GPU unit classes and their availability (order by flavor: halvon-ai flavor list)",
             {"gpu-classes", "gpuclass"},
       withOptions<newGPUClassCommand>),
      family("engine",
             "Platform engine defaults (vllm, llamacpp, sglang) and the contract for an own image", {"engines"},
       withOptions<newEngineCommand>),
      family("usage [--from YYYY-MM-DD] [--to YYYY-MM-DD] [--by "
             "model|day|key|status|key,model|key,day|model,day|model,status]",
             "Tokens and EUR from the billing ledger - one call",
       withOptions<newUsageCommand>),
      family("history [NAME]", "Show who changed your orders, when, from where and how",
       withOptions<newHistoryCommand>),
      family("data", "Training data in your tenant datastore (rsync semantics)",
       withOptions<newDataCommand>),
      family("workspace", "Your workspace gateway and its admin key",
       withOptions<newWorkspaceCommand>),
      family("mcp", "Model Context Protocol server for bots and agents",
       withVersion<newMCPCommand>),
      family("batch", "Overview of your batch jobs: status, duration, throughput, cost", {"batches"},
       withOptions<newBatchCommand>),
      family("examples", "Measured placement configurations to start from", {"example"},
       withOptions<newExamplesCommand>),
      family("apply -f STACK.yaml", "Create or update every object of a stack file",
       withOptions<newApplyCommand>),
      family("describe -f STACK.yaml", "Show every object of a stack file: phase, endpoint, price",
       withOptions<newStackDescribeCommand>),
      family("delete -f STACK.yaml", "Delete every object of a stack file, in reverse order",
       withOptions<newStackDeleteCommand>),
      family("admin", "Platform-side helpers (no API calls)",
       adminFamily),
      family("version", "Print client (and, if reachable, server) version",
       withVersion<newVersionCommand>),
      family("update", "Update this CLI to the build the control plane hands out",
       withVersion<newUpdateCommand>),
  };
  return families;
}

RootCommand newRootFrame(std::string_view version, Runtime runtime) {
  // The version watch skips local commands, help and completion on its own,
  // and never fails.
  return newRootCommandFrame(version, std::move(runtime), startVersionWatch);
}

RootCommand NewRootCommand(std::string_view version, Runtime runtime) {
  RootCommand root = newRootFrame(version, std::move(runtime));
  addCommandFamilies(*root.command, commandFamilies(), *root.options, version);
  return root;
}

namespace {

// Execute, with the signal the run ended by (0: none) in `dieBySignal`.
int ExecuteRun(std::string_view version, const std::vector<std::string>& args, Runtime runtime,
               int& dieBySignal) {
  RootCommand root = newRootFrame(version, std::move(runtime));
  addDeferredCommandFamilies(*root.command, commandFamilies(), *root.options, version);
  const int code = executeRoot(root, args);
  dieBySignal = root.dieBySignal;
  return code;
}

}  // namespace

int Execute(std::string_view version, const std::vector<std::string>& args, Runtime runtime) {
  int dieBySignal = 0;
  return ExecuteRun(version, args, std::move(runtime), dieBySignal);
}

int Execute(std::string_view version, int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  // The first ending signal decides up to the process's end, beyond the
  // run's: one that comes while the process exits changes nothing either.
  process::EndingSignalSpan span;
  span.Keep();
  int dieBySignal = 0;
  const int code = ExecuteRun(version, args, Runtime::Process(), dieBySignal);
  // The tree, its clients and children are gone and the streams flushed:
  // what is left of the signal is its own end of the process.
  if (dieBySignal != 0) process::DieBySignal(dieBySignal);
  return code;
}

}  // namespace cli
