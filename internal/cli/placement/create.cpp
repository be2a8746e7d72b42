// placement create: one Placement assembled from up to three layers, weakest
// first: a measured example (--from-example) or a spec file (-f), then the
// command's flags, then the serving flags and the engine arguments after --.
// Every check that needs no server runs before the final request, in a fixed
// order; the only requests before it are the example lookup and, for a
// workbench, the gate secret, which is written after every check passed.

#include <cerrno>
#include <limits>

#include "apitypes/gateway.h"
#include "client/client.h"
#include "core/quote.h"
#include "core/time.h"
#include "internal/cli/frame/files.h"
#include "internal/cli/placement/commands.h"
#include "internal/cli/order/serving_flags.h"
#include "internal/cli/placement/workbench.h"
#include "internal/cli/frame/output.h"
#include "internal/cli/views/cells.h"
#include "internal/cli/order/room_flags.h"
#include "core/sanitize.h"
#include "wire/yaml.h"

namespace cli {
namespace {

// Long help for create; the defaults it names (8000, /health, /mnt/models, 4) are applied by the
// server or by servingFromFlags, not by the flag bindings.
const char* const kCreateLong =
    "Order a placement: you bring the engine image and its arguments, the platform brings the\n"
    "capacity and the OpenAI-compatible endpoint.\n"
    "\n"
    "Three ways to order: a spec file (halvon-ai placement create -f placement.yaml), a measured\n"
    "example that is copied into the order (see halvon-ai examples), or flags. Everything after --\n"
    "is passed to the engine verbatim:\n"
    "\n"
    "  halvon-ai placement create qwen --model qwen/qwen2.5-7b-instruct --flavor h100-40g \\\n"
    "    --image vllm/vllm-openai:v0.6.3 --adapters vllm-lora -- --max-model-len 8192\n"
    "\n"
    "An image tag is resolved by the server once, at ordering time, to the digest it names; the\n"
    "placement runs that digest (show prints both), and a later push to the tag changes nothing\n"
    "until you take it with update --image-latest. A digest reference (repo@sha256:...) is taken as\n"
    "is; --image-policy track lets show report when the tag moves.\n"
    "\n"
    "The model lands at --model-mount-path (default /mnt/models); the engine must serve the OpenAI\n"
    "API on --port (default 8000) and answer readiness on --health-path (default /health). --env\n"
    "KEY=VALUE sets plain environment, --secret NAME adds a workspace secret. --metrics-port and\n"
    "--metrics-path expose the engine's Prometheus endpoint; --routing-telemetry llm-d lets the\n"
    "router score on engine telemetry; --routing-max-concurrency N caps the requests one replica\n"
    "serves at once, beyond which the router queues briefly and then refuses with 429 (default: the\n"
    "engine's own parallelism flag where the platform reads it, vLLM's --max-num-seqs or\n"
    "llama.cpp's --parallel, else the platform default of 4; SGLang's --max-running-requests is not\n"
    "read); on update only the router rolls. --adapters declares the engine's adapter protocol;\n"
    "without it adapter orders against the placement are refused.\n"
    "\n"
    "The flavor is the capacity product: cards, memory, compute share and price are fixed by the\n"
    "catalog (halvon-ai flavor list). --replicas runs N engine instances behind the one endpoint,\n"
    "each booking the flavor once. Without free capacity for the window the order is refused (409\n"
    "NoCapacity, nothing created) with the next possible start; --wait-for-capacity queues it\n"
    "instead. --dry-run validates server-side and prints what would be created, including the\n"
    "resolved resources and serving block.\n"
    "\n"
    "Flags override values from --file. --runtime is deprecated: without --image the platform\n"
    "translates a runtime into its default engine (halvon-ai engine list). Without a command the\n"
    "image's own ENTRYPOINT runs and the arguments after -- replace its CMD.\n"
    "\n"
    "Without --model the placement is only your container on the flavor: no endpoint, no gateway\n"
    "alias, Ready when the container runs. --workspace 50Gi adds a persistent volume at /workspace\n"
    "that survives suspend and resume and goes with the placement; halvon-ai placement suspend NAME\n"
    "gives the capacity back (no GPU hours, the workspace stays) and resume books it again.\n"
    "\n"
    "--gateway-mode names what kind of model the gateways register: chat (default), completion,\n"
    "embedding, rerank, responses, moderation, or the media modes audio_speech (TTS),\n"
    "audio_transcription (STT) and image_generation. In a spec file it is gatewayModel.mode, next to\n"
    "gatewayModel.modelInfo (catalogue metadata such as max_input_tokens); it is fixed at creation.";

// The help of --gateway-mode, listing the modes from the one table of them.
std::string GatewayModeHelp() {
  // For a table holding a and b this returns "what the gateways register: a, b (default chat;
  // fixed at creation)".
  std::string help = "what the gateways register: ";
  bool first = true;
  for (std::string_view mode : apitypes::GatewayModes()) {
    if (!first) help += ", ";
    help += mode;
    first = false;
  }
  return help + " (default chat; fixed at creation)";
}

// The flag values of one create command; the run body reads them.
struct createOptions {
  std::string file;
  std::string fromExample;
  bool dryRun = false;
  std::string model;
  std::string servedName;
  std::string runtime;
  // Zero leaves the replicas of the example or spec file in place.
  int32_t replicas = 0;
  servingFlags serving;
  std::string flavor;
  roomFlags room;
  std::string gpuClass;
  // Zero leaves the units of the spec file in place, like replicas.
  int32_t units = 0;
  bool sameFabricDomain = false;
  // Bound to the hidden --command flag only so that using it reaches the refusal in
  // applyPlacementFlags.
  std::vector<std::string> command;
  std::vector<std::string> teams;
  std::string visibility;
  std::string start;
  std::string end;
  bool waitForCapacity = false;
  std::string workspace;
  std::string externalRef;
  std::string profile;
  std::string gatewayMode;
  // Zero means no --expose; RunCreate adds the expose block only for a non-zero port.
  int32_t expose = 0;
  std::string exposeSecret;
  std::string idle;
  bool workbench = false;
  // A zero duration means not given; only a non-zero one is converted and set on the placement.
  core::Duration startupDeadline{0};
};

// The placement that --from-example (fetched through `api`, dialled here)
// or --file begins with; an empty one without either.
core::Result<apitypes::Placement> startingPlacement(const core::Context& ctx, rootOptions& opts,
                                                    const createOptions& o, std::optional<::client::Client>& api) {
  // The example and the spec file never both apply, since RunCreate refuses that pair before
  // calling here.
  apitypes::Placement p;
  if (!o.fromExample.empty()) {
    // The output format is checked before dialling, so a bad -o fails before the example request
    // is sent.
    TRY(opts.checkOutputFormat());
    // The client dialled here is kept in `api` and reused for the final request instead of
    // dialling twice.
    api.emplace(TRY(opts.client()));
    apitypes::Example example = TRY(api->GetExample(ctx, o.fromExample));
    // Only model, flavor, replicas and serving come from the example; every other field starts
    // empty.
    p.Model = std::move(example.Model);
    p.Flavor = std::move(example.Flavor);
    p.Replicas = example.Replicas;
    p.Serving = std::move(example.Serving);
  }
  if (!o.file.empty()) {
    TRY(readSpecFile(o.file, p));
  }
  return p;
}

// The flags that name a field of the placement, over what `p` began with.
core::Status applyPlacementFlags(const createOptions& o, cmdline::Command& cmd,
                                 const std::vector<std::string>& positional, apitypes::Placement& p) {
  // At most one positional word reaches here, since RunCreate refuses more than one.
  if (!positional.empty()) p.Name = positional[0];
  if (!o.model.empty()) p.Model = o.model;
  if (!o.servedName.empty()) p.ServedName = o.servedName;
  if (!o.runtime.empty()) p.Runtime = o.runtime;
  if (!o.flavor.empty()) p.Flavor = o.flavor;
  // Room flags replace the spec file's reservation and sizes, empty values included, only when one
  // of them was given.
  o.room.applyTo(p.Reservation, p.Sizes);
  if (!o.gpuClass.empty()) p.GPUClass = o.gpuClass;
  if (o.units != 0) p.Units = o.units;
  if (o.sameFabricDomain) p.SameFabricDomain = true;

  // The hidden flag is still parsed so its use gets this explanation instead of an unknown-flag
  // error; nothing has been sent at this point.
  if (cmd.Changed("command")) {
    return core::Fail("--command was removed: use --image and put the argv after -- (engine arguments)");
  }
  // Changed rather than emptiness, so a given --team list replaces the spec file's teams.
  if (cmd.Changed("team")) p.Teams = o.teams;
  if (!o.visibility.empty()) p.Visibility = o.visibility;
  if (o.replicas != 0) p.Replicas = o.replicas;
  // deadlineSeconds may fail, which stops the create before any request.
  if (o.startupDeadline != core::Duration::zero()) p.StartupDeadlineSeconds = TRY(deadlineSeconds(o.startupDeadline));
  if (o.waitForCapacity) p.WaitForCapacity = true;

  if (!o.workspace.empty()) {
    // A workspace needs a serving block from the base, the serving flags or the workbench, because
    // it is stored inside that block.
    if (!p.Serving && !o.serving.anythingGiven && !o.workbench) {
      return core::Fail("--workspace needs --image (a placement without a model runs your image)");
    }
    // A block created here has no image, so servingFromFlags still fails unless an image arrives
    // from the flags or the workbench.
    if (!p.Serving) p.Serving.emplace();
    p.Serving->Workspace = apitypes::Workspace{.Size = o.workspace};
  }

  // parseExternalRef may refuse the text, which stops the create.
  if (!o.externalRef.empty()) p.ExternalRef = TRY(parseExternalRef(o.externalRef));
  if (!o.profile.empty()) p.Profile = o.profile;
  if (!o.gatewayMode.empty()) {
    if (!p.GatewayModel) p.GatewayModel.emplace();
    p.GatewayModel->Mode = o.gatewayMode;
  }
  // Validation runs even without --gateway-mode, so a gatewayModel from the spec file is checked
  // too.
  TRY(apitypes::Validate(p.GatewayModel));
  return core::Ok();
}

core::Status RunCreate(rootOptions& opts, createOptions& o, cmdline::Command& cmd,
                       const std::vector<std::string>& args) {
  // Collect runs first so the engine arguments after -- are not taken as NAME; `create qwen -- --x
  // 1` leaves positional [qwen].
  const std::vector<std::string> positional = o.serving.collect(cmd, args, cmd.ArgsLenAtDash());
  if (positional.size() > 1) return core::Fail("at most one NAME argument (engine arguments go after --)");

  if (!o.file.empty() && !o.fromExample.empty()) {
    return core::Fail("--file and --from-example are mutually exclusive");
  }
  // One context serves the example lookup, the gate secret and the final request.
  const core::Context ctx = cmdContext(cmd, opts);
  std::optional<::client::Client> api;
  apitypes::Placement p = TRY(startingPlacement(ctx, opts, o, api));
  TRY(applyPlacementFlags(o, cmd, positional, p));

  std::optional<gateSecret> gate;
  // The workbench step runs before the serving merge, which then lays the user's serving flags
  // over the placement as applyWorkbench leaves it.
  if (o.workbench) gate = TRY(applyWorkbench(opts, p, o.serving, o.expose, o.exposeSecret, o.dryRun));

  // hasModel is taken after the flags, so a --model given on the command line also earns the
  // default port.
  p.Serving = TRY(servingFromFlags(p.Serving, !p.Model.empty(), o.serving));

  if (o.expose != 0) {
    // The check follows the serving merge, so a serving block from any layer satisfies it.
    if (!p.Serving) return core::Fail("--expose needs --image (the container that serves the port)");
    p.Serving->Expose = apitypes::Expose{.Port = o.expose, .AuthSecretRef = o.exposeSecret};
  }
  // Changed rather than emptiness, so an explicitly given value reaches idlePolicyFlag.
  if (cmd.Changed("idle")) p.IdlePolicy = idlePolicyFlag(o.idle);

  // Either flag alone builds a schedule; both values go through instantFlag, and a parse failure
  // stops the create.
  if (!o.start.empty() || !o.end.empty()) {
    apitypes::Schedule schedule;
    schedule.StartTime = TRY(instantFlag("--start", o.start, "2026-09-01T18:00:00Z"));
    schedule.EndTime = TRY(instantFlag("--end", o.end, "2026-09-03T18:00:00Z"));
    p.Schedule = schedule;
  }

  // Checked again for the paths without --from-example, which skipped the first check.
  TRY(opts.checkOutputFormat());
  // The client from the example lookup is reused when there was one.
  if (!api) api.emplace(TRY(opts.client()));
  std::ostream& out = cmd.OutOrStdout();

  if (o.dryRun) {
    // A dry run returns here, before the gate secret is written or anything is created.
    return printStructuredOrYAML(opts, out, TRY(api->DryRunPlacement(ctx, p)));
  }

  // Last of all, so that nothing refused above rotates the gate's password.
  if (gate) TRY(writeGateSecret(ctx, *api, cmd.ErrOrStderr(), *gate));

  const apitypes::Placement created = TRY(api->CreatePlacement(ctx, p));
  // printStructured reports true when it printed the record for -o, and then no text summary
  // follows.
  if (TRY(opts.printStructured(out, created))) return core::Ok();
  std::string text = "placement " + core::Quote(created.Name) + " ordered (phase: " + phaseOf(created) + ")\n";
  // The hint line is added only when callHint returns text.
  if (std::string hint = callHint(created); !hint.empty()) text += hint + "\n";
  return writeText(out, text);
}

}  // namespace

std::unique_ptr<cmdline::Command> newPlacementCreateCommand(rootOptions& opts) {
  // Shared so the run closure keeps the options alive as long as the command; every flag binding
  // points into this record.
  auto o = std::make_shared<createOptions>();
  auto cmd = std::make_unique<cmdline::Command>(cmdline::CommandInfo{
      .use = "create [NAME] [flags] [-- ENGINE ARGS...]",
      .shortHelp = "Order a placement",
      .longHelp = kCreateLong,
  });
  // Any number of words is accepted here; RunCreate allows at most one NAME once the engine
  // arguments are split off.
  cmd->SetArgs(cmdline::ArbitraryArgs());

  cmdline::FlagSet& flags = cmd->Flags();
  flags.String(&o->file, "file", "f", "", "placement spec file (YAML)");
  flags.String(&o->fromExample, "from-example", "", "",
               "start from a measured example (halvon-ai examples list): model, flavor, replicas and serving are "
               "copied, flags override");
  flags.Bool(&o->dryRun, "dry-run", "", false, "validate and render server-side, create nothing");
  flags.String(&o->model, "model", "", "", "base model reference");
  flags.String(&o->servedName, "served-name", "", "", "public model alias (default: name)");
  flags.String(&o->runtime, "runtime", "", "",
               "DEPRECATED: platform runtime vllm, llamacpp, sglang - bring your engine with --image");
  (void)flags.MarkDeprecated("runtime",
                             "bring your engine image with --image (the platform runs no engines; the runtime is "
                             "translated for the transition only)");
  flags.Int32(&o->replicas, "replicas", "", 0,
              "engine instances behind the endpoint (default 1; each books the flavor once)");
  // Bound to o->serving, the same record RunCreate passes to collect and servingFromFlags.
  bindServingCreateFlags(*cmd, o->serving);
  flags.String(&o->flavor, "flavor", "", "", "capacity flavor, e.g. h100-40g or h100-80g (halvon-ai flavor list)");
  // Slices are allowed, so --gpu-compute is defined on create.
  o->room.registerFlags(*cmd, RoomSlices::Allowed);
  flags.String(&o->gpuClass, "gpu-class", "", "", "DEPRECATED: ledger unit class - use --flavor");
  (void)flags.MarkDeprecated("gpu-class", "use --flavor (halvon-ai flavor list)");
  flags.Int32(&o->units, "units", "", 0, "DEPRECATED: unit count - use --flavor");
  (void)flags.MarkDeprecated("units", "use --flavor (halvon-ai flavor list)");
  flags.Bool(&o->sameFabricDomain, "same-fabric-domain", "", false, "request a contiguous unit block");
  flags.StringArray(&o->command, "command", "", {}, "REMOVED: use --image and put the argv after --");
  (void)flags.MarkHidden("command");
  flags.StringArray(&o->teams, "team", "", {},
                    "workspace team that may use this model (repeatable; created if it does not exist). A team "
                    "NAME-users is always created for you to assign members to.");
  flags.String(&o->visibility, "visibility", "", "",
               "who may call it: tenant (every key of your tenant, default) or private (keys of your account only)");
  flags.String(&o->start, "start", "", "", "window start (RFC3339); with --end books a scheduled window");
  flags.String(&o->end, "end", "", "", "window end (RFC3339)");
  flags.Bool(&o->waitForCapacity, "wait-for-capacity", "", false,
             "queue the order when the flavor is full instead of being refused (409 NoCapacity)");
  flags.String(&o->workspace, "workspace", "", "",
               "persistent volume for a placement without a model, e.g. 50Gi (mounted at /workspace, kept across "
               "suspend)");
  flags.String(&o->externalRef, "external-ref", "", "",
               "opaque attribution SYSTEM[/ID[/OWNER]], e.g. coder/ws-7f2a/u-tovel (labels on pod and reservation)");
  flags.String(&o->profile, "profile", "", "",
               "serving, workspace, generic or workbench (default: derived - model = serving, workspace = "
               "workspace)");
  flags.String(&o->gatewayMode, "gateway-mode", "", "", GatewayModeHelp());
  flags.Int32(&o->expose, "expose", "", 0,
              "publish this HTTP port at https://NAME.TENANT.<zone>/ behind a password gate (needs --expose-secret)");
  flags.String(&o->exposeSecret, "expose-secret", "", "",
               "workspace secret with EXPOSE_PASSWORD (12+ characters, optional EXPOSE_USER) - the gate of --expose");
  flags.String(&o->idle, "idle", "", "",
               "suspend after this long without activity, e.g. 2h (minimum 15m; workbench default 2h); none = never");
  flags.Bool(&o->workbench, "workbench", "", false,
             "the managed workbench (code-server on 8443, JupyterLab on 8888): image, profile, a generated gate "
             "secret and --expose 8443");
  flags.Duration(&o->startupDeadline, "startup-deadline", "", core::Duration{0},
                 "start budget: not Ready this long after the capacity was reserved = Failed, capacity released "
                 "(default 30m, minimum 1m)");

  // opts is captured by reference and must outlive the command; o is held by the shared pointer.
  cmd->SetRun([&opts, o](cmdline::Command& c, const std::vector<std::string>& args) {
    return RunCreate(opts, *o, c, args);
  });
  return cmd;
}

}  // namespace cli
