// placement update: a patch of exactly the flags that were given (the
// parser's "was set", so `--visibility ""` and `--replicas 0` are sent), the
// engine arguments after --, and the registry question of --check-image.

#include <array>

#include "apitypes/patch.h"
#include "apitypes/patch_fields.h"
#include "apitypes/serving.h"
#include "client/client.h"
#include "core/quote.h"
#include "core/time.h"
#include "internal/cli/placement/commands.h"
#include "internal/cli/order/serving_flags.h"
#include "internal/cli/frame/output.h"
#include "internal/cli/views/cells.h"
#include "core/sanitize.h"

namespace cli {
namespace {

// The examples shown in the command's help. Each line is one independent invocation.
const char* const kUpdateExample =
    "  halvon-ai placement update qwen --team research --team support\n"
    "  halvon-ai placement update qwen --start 2026-09-01T18:00:00Z --end 2026-09-03T18:00:00Z\n"
    "  halvon-ai placement update qwen --standing\n"
    "  halvon-ai placement update qwen --clear-teams\n"
    "  halvon-ai placement update qwen --image vllm/vllm-openai:v0.6.4\n"
    "  halvon-ai placement update qwen --check-image\n"
    "  halvon-ai placement update qwen --image-latest\n"
    "  halvon-ai placement update qwen --image-policy track\n"
    "  halvon-ai placement update qwen -- --max-model-len 16384\n"
    "  halvon-ai placement update qwen --env VLLM_LOGGING_LEVEL=DEBUG\n"
    "  halvon-ai placement update qwen --replicas 2\n"
    "  halvon-ai placement update qwen --flavor h100-80g\n"
    "  halvon-ai placement update qwen --routing-max-concurrency 25";

// The long help. The behaviour it describes for --image, --flavor and --replicas happens on the
// server; this file only sends the patch.
const char* const kUpdateLong =
    "Change the mutable fields of a placement without recreating it.\n"
    "\n"
    "--image takes a tag or a digest. A tag is resolved ONCE, now, to the digest it names: the\n"
    "placement runs that digest and remembers the tag, and a new push to the tag changes nothing\n"
    "until you take it with --image-latest. --image-policy track makes placement show report when\n"
    "the tag names another image (it never deploys by itself); --check-image asks once and changes\n"
    "nothing.\n"
    "\n"
    "--image, engine arguments, --command and --env re-materialize the engine: the pods restart with\n"
    "the new process while the capacity reservation is untouched, and each list replaces the current\n"
    "one entirely. --routing-max-concurrency changes only the router's admission (the router pod\n"
    "rolls, the engine pods keep running). A placement with ONE replica is stopped first and started\n"
    "again (its card cannot hold the old and the new engine at once), so there is downtime until the\n"
    "new engine is ready; with two or more replicas the pods are replaced one by one while the\n"
    "others keep serving.\n"
    "\n"
    "--replicas changes the reservation and may be refused when the ledger has no room; the\n"
    "placement then keeps running as before. --flavor books the new size first and, once it holds,\n"
    "stops the engine and starts it again on it (old and new never run side by side); name, alias\n"
    "and keys stay, and a refused size leaves the placement running as it was. Any update of a\n"
    "Failed placement is a new attempt that starts again with the new values.\n"
    "\n"
    "Model, served name and secrets are fixed at creation: delete and create the placement to\n"
    "change them.";

// Every flag of update besides --check-image, which refuses all of them.
constexpr std::array<std::string_view, 20> kChangeFlags = {
    "team",         "visibility",       "clear-teams",             "start",
    "end",          "standing",         "image",                   "image-latest",
    "image-policy", "env",              "command",                 "replicas",
    "flavor",       "startup-deadline", "idle",                    "routing-max-concurrency",
    "request-timeout", "liveness-failures", "no-liveness",         "readiness-failures",
};

// The flag values of one update command.
struct updateOptions {
  // Fields are bound to flags below. Whether a value is sent is decided by cmd.Changed, not by the
  // value, so a zero or empty value given explicitly is still sent.
  std::vector<std::string> teams;
  std::string visibility;
  bool clearTeams = false;
  std::string start;
  std::string end;
  bool standing = false;
  std::string image;
  bool imageLatest = false;
  bool checkImage = false;
  std::string imagePolicy;
  std::vector<std::string> env;
  std::vector<std::string> command;
  // With --replicas 0 given, 0 is sent. Without the flag the field stays unset, whatever its
  // value.
  int32_t replicas = 0;
  std::string flavor;
  // Converted to whole seconds by deadlineSeconds, and only when --startup-deadline was given.
  core::Duration startupDeadline{0};
  // Turned into the idle policy by idlePolicyFlag. The help says none switches the rule off.
  std::string idle;
  int32_t requestTimeout = 0;
  int32_t livenessFailures = 0;
  bool noLiveness = false;
  int32_t readinessFailures = 0;
  // Bound to --routing-max-concurrency, which is the name that kChangeFlags and cmd.Changed use.
  int32_t maxConcurrency = 0;
};

// The --check-image question: the server asks the registry now.
core::Status checkImage(cmdline::Command& cmd, const rootOptions& opts, const std::string& name) {
  // As in the other commands, the format is checked before any request.
  TRY(opts.checkOutputFormat());
  const ::client::Client api = TRY(opts.client());
  // The server asks the registry now and answers with the whole placement, which -o prints as it
  // is.
  const apitypes::Placement p = TRY(api.CheckPlacementImage(cmdContext(cmd, opts), name));
  std::ostream& out = cmd.OutOrStdout();
  if (TRY(opts.printStructured(out, p))) return core::Ok();
  // No status or no image-update record means the placement was ordered by digest, so there is
  // nothing to compare.
  if (!p.Status || !p.Status->ImageUpdate) {
    return writeText(out, "placement " + core::Quote(name) + " was ordered by digest - there is no tag to check\n");
  }
  const apitypes::ImageUpdate& update = *p.Status->ImageUpdate;
  const std::string tag = core::SafeText(update.Tag);
  // A registry error becomes a failed status, not a text line, so the command exits with an error.
  if (!update.Error.empty()) return core::Fail("checking " + tag + ": " + core::SafeText(update.Error));
  // When the tag names a new digest, the line gives both digests and the exact update command to
  // take it.
  if (update.Available) {
    return writeText(out, tag + " now names " + core::SafeText(update.Latest) + " (placement runs " +
                              core::SafeText(update.Current) + ").\nTake it: halvon-ai placement update " + name +
                              " --image-latest\n");
  }
  return writeText(out, tag + " still names " + core::SafeText(update.Current) + " - nothing to take\n");
}

// The serving part of the patch: `image` (resolved already for
// --image-latest), the policy, environment, command, engine arguments,
// routing and health flags; none when no such flag was given.
core::Result<std::optional<apitypes::ServingPatch>> servingPatch(
    const updateOptions& o, cmdline::Command& cmd, const std::optional<std::string>& image,
    const std::optional<std::vector<std::string>>& engineArgs) {
  // Routing, liveness and health flags are grouped so that each sub-patch is built only when one
  // of its own flags was given.
  const bool routingGiven = cmd.Changed("routing-max-concurrency") || cmd.Changed("request-timeout");
  const bool livenessGiven = cmd.Changed("liveness-failures") || cmd.Changed("no-liveness");
  // healthGiven includes livenessGiven, so --no-liveness alone still creates the Health part.
  const bool healthGiven = livenessGiven || cmd.Changed("readiness-failures");
  // When no serving flag was given, the Serving part stays unset and the patch leaves the serving
  // fields alone.
  if (!image && !cmd.Changed("image-policy") && !cmd.Changed("env") && !cmd.Changed("command") && !engineArgs &&
      !routingGiven && !healthGiven) {
    return std::nullopt;
  }
  apitypes::ServingPatch serving;
  if (image) {
    // warnLatestTag sees the image whether it came from --image or from the tag read for
    // --image-latest. It writes to stderr, so stdout keeps only the answer.
    warnLatestTag(cmd.ErrOrStderr(), *image);
    serving.Image = *image;
  }
  if (cmd.Changed("image-policy")) serving.ImagePolicy = o.imagePolicy;
  if (cmd.Changed("env")) serving.Env = TRY(parseEnv(o.env));
  if (cmd.Changed("command")) serving.Command = o.command;
  if (routingGiven) {
    // Routing is created empty and only the given fields are filled in. For example,
    // --request-timeout 600 alone sends Routing with just RequestTimeoutSeconds 600.
    apitypes::RoutingPatch& routing = serving.Routing.emplace();
    if (cmd.Changed("routing-max-concurrency")) routing.MaxConcurrency = o.maxConcurrency;
    if (cmd.Changed("request-timeout")) routing.RequestTimeoutSeconds = o.requestTimeout;
  }
  if (healthGiven) {
    apitypes::HealthPatch& health = serving.Health.emplace();
    if (livenessGiven) {
      // Disabled is set from --no-liveness whenever either liveness flag was given. So
      // --liveness-failures 5 alone sends Disabled false together with FailureThreshold 5.
      apitypes::LivenessCheck& liveness = health.Liveness.emplace();
      liveness.Disabled = o.noLiveness;
      if (cmd.Changed("liveness-failures")) liveness.FailureThreshold = o.livenessFailures;
    }
    if (cmd.Changed("readiness-failures")) {
      // Readiness is set only when its own flag is given, with no other field.
      health.Readiness = apitypes::ReadinessCheck{.FailureThreshold = o.readinessFailures};
    }
  }
  if (engineArgs) serving.Args = *engineArgs;  // possibly [], which clears them
  return serving;
}

core::Status RunUpdate(rootOptions& opts, updateOptions& o, cmdline::Command& cmd,
                       const std::vector<std::string>& args) {
  // dash is negative when no -- was given; otherwise it is the number of arguments that came
  // before the --.
  const int dash = cmd.ArgsLenAtDash();
  if (o.checkImage) {
    // --check-image counts as alone only with exactly one argument, no --, and none of the flags
    // in kChangeFlags set.
    bool alone = dash < 0 && args.size() == 1;
    for (std::string_view flag : kChangeFlags) {
      if (cmd.Changed(flag)) alone = false;
    }
    if (!alone) return core::Fail("--check-image only asks - pass it alone with NAME");
    // args[0] exists here because alone required exactly one argument.
    return checkImage(cmd, opts, args[0]);
  }
  // Both would set the image, so giving them together is refused before any request.
  if (o.imageLatest && cmd.Changed("image")) return core::Fail("--image and --image-latest are mutually exclusive");

  std::vector<std::string> positional = args;
  std::optional<std::vector<std::string>> engineArgs;
  if (dash >= 0) {
    // The split point is clamped to the argument count. Example: update NAME -- --max-model-len
    // 16384 gives args NAME, --max-model-len, 16384 and dash 1, so engineArgs holds the last two
    // and positional keeps NAME.
    const size_t at = std::min(static_cast<size_t>(dash), args.size());
    // A -- with nothing after it still sets engineArgs, as an empty list, which the serving patch
    // sends to clear the arguments.
    engineArgs.emplace(args.begin() + static_cast<std::ptrdiff_t>(at), args.end());
    positional.resize(at);
  }
  // NAME is counted only among the arguments before --. ArbitraryArgs leaves that check to this
  // line.
  if (positional.size() != 1) return core::Fail("exactly one NAME argument (engine arguments go after --)");
  const std::string& name = positional[0];

  apitypes::PlacementPatch patch;
  if (cmd.Changed("team")) {
    // --team replaces the list and --clear-teams empties it, so giving both is refused.
    if (o.clearTeams) return core::Fail("--team and --clear-teams are mutually exclusive");
    patch.Teams = o.teams;
  } else if (o.clearTeams) {
    patch.Teams.emplace();  // sent as [], which drops every extra grant
  }
  // --standing clears the window and --start/--end sets one, so they cannot go together.
  if (o.standing) {
    if (!o.start.empty() || !o.end.empty()) return core::Fail("--standing and --start/--end are mutually exclusive");
    patch.Schedule.emplace();  // sent as {}, which drops the booked window
  }
  if (!o.start.empty() || !o.end.empty()) {
    // A window needs both ends; one alone is refused.
    if (o.start.empty() || o.end.empty()) return core::Fail("--start and --end must be given together");
    apitypes::Schedule schedule;
    // Each end is parsed by instantFlag, and a parse failure returns before any request.
    schedule.StartTime = TRY(instantFlag("--start", o.start));
    schedule.EndTime = TRY(instantFlag("--end", o.end));
    patch.Schedule = schedule;
  }

  // All checks above need no network. The format check and the client come only once the flags are
  // consistent.
  TRY(opts.checkOutputFormat());
  const ::client::Client api = TRY(opts.client());
  const core::Context ctx = cmdContext(cmd, opts);

  std::optional<std::string> image;
  if (cmd.Changed("image")) image = o.image;
  if (o.imageLatest) {
    // --image-latest reads the placement first to learn its tag. That tag is then sent as the
    // image, as if it were given with --image.
    const apitypes::Placement current = TRY(api.GetPlacement(ctx, name));
    // An empty ImageTag or no Serving part means the placement was ordered by digest, so there is
    // no tag to follow.
    if (!current.Serving || current.Serving->ImageTag.empty()) {
      return core::Fail("placement " + core::Quote(name) +
                        " was ordered by digest - there is no tag to follow; pass --image");
    }
    image = current.Serving->ImageTag;
  }

  // A malformed --env value makes servingPatch fail here, before the update is sent.
  patch.Serving = TRY(servingPatch(o, cmd, image, engineArgs));

  // These also use cmd.Changed, so an explicit zero or empty value is sent.
  if (cmd.Changed("replicas")) patch.Replicas = o.replicas;
  if (cmd.Changed("visibility")) patch.Visibility = o.visibility;
  if (cmd.Changed("flavor")) patch.Flavor = o.flavor;
  if (cmd.Changed("startup-deadline")) patch.StartupDeadlineSeconds = TRY(deadlineSeconds(o.startupDeadline));
  if (cmd.Changed("idle")) patch.IdlePolicy = idlePolicyFlag(o.idle);

  // What changes in place, and the idle rule, which update sets beside it.
  bool changes = patch.Serving || patch.IdlePolicy;
  // Serving and IdlePolicy are counted first. The walk over kPlacementPatchFields adds every other
  // patch field that holds a value.
  apitypes::ForEachField(apitypes::kPlacementPatchFields,
                         [&](const auto& field) { changes = changes || (patch.*field.inPatch).has_value(); });
  // With no field set, the request is not sent, and the error lists the flags that change
  // something.
  if (!changes) {
    return core::Fail(
        "nothing to change: pass --team/--clear-teams, --visibility, --start/--end/--standing, "
        "--image/--image-latest/--image-policy/--env/--command/-- ARGS/--routing-max-concurrency, --replicas, "
        "--flavor, --startup-deadline or --idle");
  }

  // The one write request. Its answer is what -o prints, or what gives the phase in the text line.
  const apitypes::Placement updated = TRY(api.UpdatePlacement(ctx, name, patch));
  std::ostream& out = cmd.OutOrStdout();
  if (TRY(opts.printStructured(out, updated))) return core::Ok();
  return writeText(out, "placement " + core::Quote(name) + " updated (phase: " + phaseOf(updated) + ")\n");
}

}  // namespace

std::unique_ptr<cmdline::Command> newPlacementUpdateCommand(rootOptions& opts) {
  // The option values are shared between the flag set, which writes them during parsing, and the
  // run closure.
  auto o = std::make_shared<updateOptions>();
  auto cmd = std::make_unique<cmdline::Command>(cmdline::CommandInfo{
      .use = "update NAME [flags] [-- ENGINE ARGS...]",
      .shortHelp = "Change schedule, teams, engine, flavor or replicas of a placement in place",
      .longHelp = kUpdateLong,
      .example = kUpdateExample,
  });
  // Any argument count is accepted because engine arguments after -- arrive in args too. RunUpdate
  // checks the count of NAME itself.
  cmd->SetArgs(cmdline::ArbitraryArgs());

  cmdline::FlagSet& flags = cmd->Flags();
  flags.StringArray(&o->teams, "team", "", {},
                    "workspace-gateway team that should see this model (repeatable; replaces the current list)");
  flags.String(&o->visibility, "visibility", "", "", "tenant or private (switches without a restart)");
  flags.Bool(&o->clearTeams, "clear-teams", "", false, "remove all extra team grants");
  flags.String(&o->start, "start", "", "", "booked window start (RFC3339), with --end");
  flags.String(&o->end, "end", "", "", "booked window end (RFC3339), with --start");
  flags.Bool(&o->standing, "standing", "", false, "drop the booked window (open-ended placement)");
  flags.String(&o->image, "image", "", "",
               "new engine image, tag or digest - a tag is resolved to its digest now (restarts the engine)");
  flags.Bool(&o->imageLatest, "image-latest", "", false,
             "take the image the placement's tag names today (restarts the engine if it changed)");
  flags.Bool(&o->checkImage, "check-image", "", false,
             "ask the registry whether the tag names a new image; changes nothing");
  flags.String(&o->imagePolicy, "image-policy", "", "",
               "pinned (default) or track: show reports when the tag names a new image; never deploys by itself");
  flags.StringArray(&o->env, "env", "", {},
                    "environment KEY=VALUE (repeatable; replaces the whole list; --env with no value list is not "
                    "possible - pass all variables)");
  flags.StringArray(&o->command, "command", "", {},
                    "entrypoint override (repeat per argv element; replaces the current command)");
  flags.Int32(&o->replicas, "replicas", "", 0, "engine instances behind the endpoint (changes the reservation)");
  flags.String(&o->flavor, "flavor", "", "",
               "new capacity flavor (books the new size, then restarts the engine on it)");
  flags.Duration(&o->startupDeadline, "startup-deadline", "", core::Duration{0},
                 "start budget for the next start (minimum 1m)");
  flags.String(&o->idle, "idle", "", "",
               "suspend after this long without activity, e.g. 2h (minimum 15m); none switches the rule off");
  flags.Int32(&o->requestTimeout, "request-timeout", "", 0,
              "seconds the gateways wait for ONE request to this placement, 1-1140 (default 900) - rewrites the "
              "gateway rows, nothing restarts");
  flags.Int32(&o->livenessFailures, "liveness-failures", "", 0,
              "failed health checks in a row (one every 30 s) before the engine pod is restarted, 1-120 - RESTARTS "
              "the engine");
  // This is a bool, so --no-liveness=false counts as a given flag with value false, which sends
  // Disabled false.
  flags.Bool(&o->noLiveness, "no-liveness", "", false,
             "never restart the engine because of a failed health check (--no-liveness=false switches the probe "
             "back on) - RESTARTS the engine");
  flags.Int32(&o->readinessFailures, "readiness-failures", "", 0,
              "failed health checks in a row (one every 10 s) before the engine pod leaves the router, 1-120 - "
              "RESTARTS the engine");
  flags.Int32(&o->maxConcurrency, "routing-max-concurrency", "", 0,
              "requests ONE replica serves at once before the router queues, then 429s (default: vLLM "
              "--max-num-seqs or llama.cpp --parallel, else 4; set it for SGLang) - rolls only the router, the "
              "engine keeps running");

  // The closure takes o by shared_ptr and opts by reference. All the work is done in RunUpdate.
  cmd->SetRun([&opts, o](cmdline::Command& c, const std::vector<std::string>& args) {
    return RunUpdate(opts, *o, c, args);
  });
  return cmd;
}

}  // namespace cli
