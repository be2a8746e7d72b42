#include "internal/cli/frame/root.h"

#include <cerrno>

#include "client/error.h"
#include "client/idempotency.h"
#include "internal/cli/accounting/accounting.h"
#include "internal/cli/frame/constants.h"
#include "internal/cli/tenant/credentials.h"
#include "internal/cli/data/data.h"
#include "internal/cli/models/models.h"
#include "internal/cli/login/login.h"
#include "internal/cli/mcp/command.h"
#include "internal/cli/stack/commands.h"
#include "internal/cli/tenant/tenant.h"
#include "internal/cli/train/training.h"
#include "internal/cli/update/update.h"
#include "internal/cli/frame/output.h"
#include "internal/term/layout.h"
#include "core/sanitize.h"
#include "internal/cli/update/update_check.h"
#include "internal/cli/views/workloads.h"

namespace cli {
namespace {

// The words of `text` split at runs of white space.
std::vector<std::string_view> Words(std::string_view text) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < text.size()) {
    size_t start = text.find_first_not_of(" \t\n\v\f\r", i);
    if (start == std::string_view::npos) break;
    size_t end = text.find_first_of(" \t\n\v\f\r", start);
    if (end == std::string_view::npos) end = text.size();
    words.push_back(text.substr(start, end - start));
    i = end;
  }
  return words;
}

// The pre-run hook of the root, run before every command's run body.
void preRun(rootOptions& opts, cmdline::Command& cmd, std::string_view version) {
  opts.errStream = &cmd.ErrOrStderr();
  // The watch skips local commands, help and completion on its own, and
  // never fails.
  startVersionWatch(opts, cmd, version);
}

}  // namespace

core::Error newExitError(int code) { return core::Error::Typed("", exitError{code}); }

std::ostream& rootOptions::errorStream() const {
  return errStream != nullptr ? *errStream : runtime.Err();
}

const Palette& rootOptions::palette() const {
  std::call_once(paletteOnce_, [this] {
    bool dark = false;
    if (isTTY() && runtime.darkBackground) dark = runtime.darkBackground().value_or(false);
    palette_ = Palette::Build(dark);
  });
  return palette_;
}

core::Context cmdContext(const cmdline::Command& cmd, const rootOptions& opts) {
  core::Context ctx = cmd.Context();
  if (!opts.idempotencyKey.empty()) ctx = ::client::WithIdempotencyKey(ctx, opts.idempotencyKey);
  return ctx;
}

core::Status requireOneArg(const cmdline::Command& cmd, const std::vector<std::string>& args) {
  if (args.size() == 1) return core::Ok();
  const std::vector<std::string_view> use = Words(cmd.Use());
  const std::string placeholder = use.size() >= 2 ? std::string(use[1]) : "NAME";
  std::string message;
  if (args.empty()) {
    message = "missing " + placeholder + ": " + cmd.CommandPath() + " needs it as its first argument";
  } else {
    message = "too many arguments: " + cmd.CommandPath() + " takes exactly one " + placeholder + ", got " +
              std::to_string(args.size());
  }
  message += "\n  usage: " + cmd.UseLine();
  if (const cmdline::Command* parent = cmd.Parent()) {
    for (const cmdline::Command* sibling : parent->SortedCommands()) {
      if ((sibling->Name() == "list" || sibling->Name() == "ls") && sibling->IsAvailableCommand()) {
        message += "\n  the names are in: " + sibling->CommandPath();
      }
    }
  }
  return core::Fail(std::move(message));
}

core::Status requireAtMostOneArg(const cmdline::Command& cmd, const std::vector<std::string>& args) {
  if (args.size() <= 1) return core::Ok();
  return core::Fail("too many arguments: " + cmd.CommandPath() + " takes at most one, got " +
                    std::to_string(args.size()) + "\n  usage: " + cmd.UseLine());
}

void describeAPIError(std::ostream& out, const core::Error& err, bool verbose) {
  const ::client::Error* api = ::client::AsError(err);
  if (api == nullptr) return;
  if (verbose) {
    if (!api->Code.empty()) out << "  code: " << core::SafeText(api->Code) << "\n";
    for (const auto& detail : api->Details) {
      out << "  field " << core::SafeText(detail.Field) << ": " << core::SafeText(detail.Reason) << " "
          << core::SafeText(detail.Message) << "\n";
    }
    if (!api->RequestID.empty()) out << "  request ID: " << core::SafeText(api->RequestID) << "\n";
    return;
  }
  if (api->StatusCode >= 500 && !api->RequestID.empty()) {
    out << "  request ID: " << core::SafeText(api->RequestID) << " (name it when reporting this)\n";
  }
}

void markLocal(cmdline::Command& cmd) {
  cmd.SetAnnotation(std::string(kLocalAnnotation), std::string(kLocalAnnotationValue));
}

bool isLocalCommand(const cmdline::Command& cmd) {
  for (const cmdline::Command* c = &cmd; c != nullptr; c = c->Parent()) {
    const std::string* value = c->Annotation(kLocalAnnotation);
    if (value != nullptr && *value == kLocalAnnotationValue) return true;
  }
  return false;
}

RootCommand newRootFrame(std::string_view version, Runtime runtime) {
  RootCommand root;
  root.options = std::make_unique<rootOptions>();
  rootOptions& opts = *root.options;
  opts.runtime = std::move(runtime);

  root.command = std::make_unique<cmdline::Command>(cmdline::CommandInfo{
      .use = std::string(kProgramName),
      .shortHelp = "Halvon AI command line client",
      .longHelp = "halvon-ai talks to the Halvon AI API: order model placements,\n"
                  "inspect their state, and tear them down - without kubectl.",
  });
  cmdline::Command& cmd = *root.command;
  cmd.SetIn(&opts.runtime.In());
  cmd.SetOut(&opts.runtime.Out());
  cmd.SetErr(&opts.runtime.Err());

  cmdline::FlagSet& flags = cmd.PersistentFlags();
  flags.String(&opts.server, "server", "", "", "API server URL (default: active context)");
  flags.String(&opts.token, "token", "", "", "API token (default: active context)");
  flags.String(&opts.context, "context", "", "", "named context from the config file");
  flags.String(&opts.output, "output", "o", "table", "output format: table, json, yaml");
  flags.Bool(&opts.verbose, "verbose", "v", false,
             "log every API call (method, path, status, request ID) to stderr and show error codes");
  flags.String(&opts.idempotencyKey, "idempotency-key", "", "",
               "Idempotency-Key for this command's create: running the SAME command again with the same key "
               "returns what the first run ordered instead of ordering twice (24 h)");

  cmd.SetPersistentPreRun([&opts, version = std::string(version)](cmdline::Command& running,
                                                                  const std::vector<std::string>&) {
    preRun(opts, running, version);
  });
  return root;
}

RootCommand NewRootCommand(std::string_view version, Runtime runtime) {
  RootCommand root = newRootFrame(version, std::move(runtime));
  addCommandFamilies(*root.command, *root.options, version);
  return root;
}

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

cmdline::CommandInfo commandFamily::info() const {
  cmdline::CommandInfo facts{.use = std::string(use), .shortHelp = std::string(shortHelp), .hidden = hidden};
  for (std::string_view alias : aliases) {
    if (alias.empty()) break;
    facts.aliases.emplace_back(alias);
  }
  return facts;
}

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

void addCommandFamilies(cmdline::Command& root, rootOptions& opts, std::string_view version) {
  for (const commandFamily& family : commandFamilies()) root.AddCommand(family.build(opts, version));
}

void addDeferredCommandFamilies(cmdline::Command& root, rootOptions& opts, std::string_view version) {
  for (const commandFamily& family : commandFamilies()) {
    root.AddDeferredCommand(family.info(), [&opts, build = family.build, version = std::string(version)] {
      return build(opts, version);
    });
  }
}

int Execute(RootCommand& root, const std::vector<std::string>& args) {
  const core::Status status = root.command->Execute(args);
  rootOptions& opts = *root.options;
  std::ostream& out = opts.runtime.Out();
  std::ostream& err = opts.runtime.Err();
  int code = 0;
  // The reader of the output went away (`| head -1`): it had what it
  // wanted, and the command ends quietly, as a log command that is cut off.
  bool readerGone = !status && isReaderGone(status.error());
  if (!status && !readerGone) {
    if (const exitError* exit = status.error().As<exitError>()) {
      code = exit->code;
    } else {
      // A message may carry a peer's words (a close reason, a store's answer):
      // each of its lines goes through the terminal filter.
      std::vector<std::string> lines = term::SplitLines(status.error().message());
      for (std::string& line : lines) line = core::SafeText(line);
      err << "Error: " << term::JoinLines(lines) << "\n";
      // The flag as parsed; it stays off when parsing failed before it.
      describeAPIError(err, status.error(), opts.verbose);
      code = 1;
    }
  }
  // Output that the command did not check (or a closed standard output)
  // still fails the run, unless its reader went away. The errno of such a
  // failed write is still there unless the flush below writes (and sets it).
  const int before = errno;
  const bool failedBefore = !out;
  errno = 0;
  out.flush();
  if (failedBefore) errno = before;
  readerGone = readerGone || (!out && errno == EPIPE);
  if (code == 0 && !out && !readerGone) {
    err << "Error: " << writeError().message() << "\n";
    code = 1;
  }
  err.flush();
  return code;
}

int Execute(std::string_view version, const std::vector<std::string>& args, Runtime runtime) {
  RootCommand root = newRootFrame(version, std::move(runtime));
  addDeferredCommandFamilies(*root.command, *root.options, version);
  return Execute(root, args);
}

int Execute(std::string_view version, int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return Execute(version, args, Runtime::Process());
}

}  // namespace cli
