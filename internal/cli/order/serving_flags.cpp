/*
 * Defines the serving flags on a command, records after parsing which of them the user gave, and
 * merges those values over a serving block taken from a spec file or example.
 * bindServingCreateFlags binds each flag to a field of one servingFlags record. collect then sets
 * the given-markers and splits off the engine arguments after --. servingFromFlags reads those
 * markers, with probes for the health part, to decide which fields of the base block change.
 * collect must run before servingFromFlags, because every marker starts false and nothing else
 * sets them.
 */
#include "internal/cli/order/serving_flags.h"

#include <algorithm>
#include <array>

#include "core/quote.h"

namespace cli {
namespace {

// The serving flags whose use makes the order carry a serving block.
constexpr std::array<std::string_view, 18> kServingFlagNames = {
    "image",          "env",          "port",
    "metrics-port",   "metrics-path", "health-path",
    "health-timeout", "image-policy", "secret",
    "routing-telemetry", "routing-max-concurrency", "adapters",
    "model-mount-path",  "request-timeout",         "liveness-failures",
    "no-liveness",       "readiness-failures",      "spread",
};

}  // namespace

void bindServingCreateFlags(cmdline::Command& cmd, servingFlags& f) {
  cmdline::FlagSet& flags = cmd.Flags();
  // Every flag is bound with no shorthand and a zero or empty default, so zero or empty means "not
  // given" to probes and servingFromFlags; the defaults named in the help texts are not the bound
  // values.
  flags.String(&f.image, "image", "", "",
               "engine image, tag or digest (a tag is resolved once to its digest); everything after -- becomes the "
               "engine arguments");
  flags.String(&f.imagePolicy, "image-policy", "", "",
               "pinned (default) or track: placement show reports when the tag names a new image (never deploys by "
               "itself)");
  flags.Int32(&f.port, "port", "", 0, "OpenAI-compatible port of the engine (default 8000 with --image)");
  flags.String(&f.healthPath, "health-path", "", "", "readiness path on the endpoint port (default /health)");
  flags.Int32(&f.healthTimeout, "health-timeout", "", 0,
              "seconds one health probe may take, 1-60 (default 1; SGLang's /health generates a token: use 5)");
  flags.Int32(&f.livenessFailures, "liveness-failures", "", 0,
              "failed health checks in a row (one every 30 s) before the engine pod is RESTARTED, 1-120 (default 5 "
              "= 150 s)");
  flags.Bool(&f.livenessOff, "no-liveness", "", false,
             "never restart the engine because of a failed health check (for engines whose health check generates "
             "a token and fails under full load)");
  flags.Int32(&f.readinessFailures, "readiness-failures", "", 0,
              "failed health checks in a row (one every 10 s) before the engine pod leaves the router, 1-120 "
              "(default 3 = 30 s)");
  flags.Int32(&f.requestTimeout, "request-timeout", "", 0,
              "seconds the gateways wait for ONE request to this placement, 1-1140 (default 900)");
  flags.String(&f.spread, "spread", "", "",
               "how replicas share hosts: host (at most one per node) or none (default: the card type's default; "
               "only matters with --replicas > 1)");
  flags.Int32(&f.metricsPort, "metrics-port", "", 0,
              "engine Prometheus port for your observability (default: endpoint port; omit both metrics flags = not "
              "scraped)");
  flags.String(&f.metricsPath, "metrics-path", "", "", "engine Prometheus path (default /metrics)");
  flags.StringArray(&f.secrets, "secret", "", {},
                    "workspace secret NAME whose keys become environment variables (repeatable; halvon-ai secret "
                    "create)");
  flags.StringArray(&f.env, "env", "", {},
                    "plain environment variable KEY=VALUE (repeatable; no secrets - they are visible in the "
                    "placement)");
  flags.String(&f.telemetry, "routing-telemetry", "", "",
               "what the router may read from the engine: none (default) or llm-d");
  flags.Int32(&f.maxConc, "routing-max-concurrency", "", 0,
              "requests ONE replica serves at once before the router queues, then 429s (default: vLLM "
              "--max-num-seqs or llama.cpp --parallel, else 4; set it for SGLang); update rolls only the router, the "
              "engine keeps running");
  flags.String(&f.adapters, "adapters", "", "",
               "adapter protocol the engine speaks: none (default), vllm-lora, llamacpp-gguf");
  flags.String(&f.mountPath, "model-mount-path", "", "",
               "where the model is mounted in the container (default /mnt/models)");
}

std::vector<std::string> servingFlags::collect(const cmdline::Command& cmd, const std::vector<std::string>& positional,
                                               int dashPosition) {
  // Changed rather than the value, so an explicit --port 0 or an explicit empty --image still
  // counts as given and overwrites the base.
  imageGiven = cmd.Changed("image");
  envGiven = cmd.Changed("env");
  portGiven = cmd.Changed("port");
  metricsGiven = cmd.Changed("metrics-port") || cmd.Changed("metrics-path");
  maxConcGiven = cmd.Changed("routing-max-concurrency");
  requestTimeoutGiven = cmd.Changed("request-timeout");
  livenessGiven = cmd.Changed("liveness-failures") || cmd.Changed("no-liveness");
  readinessGiven = cmd.Changed("readiness-failures");
  commandGiven = cmd.Changed("command");

  // Example: words [qwen, --max-model-len, 8192] with the dash at 1 give args [--max-model-len,
  // 8192] and return [qwen]; a negative position leaves args untouched and returns all the words.
  std::vector<std::string> before = positional;
  if (dashPosition >= 0) {
    // A dash position past the end is clamped to the word count, which yields empty args that are
    // still marked given.
    const size_t at = std::min(static_cast<size_t>(dashPosition), positional.size());
    args.assign(positional.begin() + static_cast<std::ptrdiff_t>(at), positional.end());
    before.resize(at);
    argsGiven = true;
  }

  anythingGiven = argsGiven;
  for (std::string_view name : kServingFlagNames) {
    if (cmd.Changed(name)) anythingGiven = true;
  }
  return before;
}

std::optional<apitypes::HealthCheck> servingFlags::probes() const {
  // A base health record survives only when none of the four health flags was given.
  if (healthPath.empty() && healthTimeout == 0 && !livenessGiven && !readinessGiven) return std::nullopt;
  apitypes::HealthCheck health;
  // The record replaces the base one whole, so a base path such as /ready becomes /health when
  // only --health-timeout 5 was given.
  health.Path = healthPath.empty() ? "/health" : healthPath;
  health.TimeoutSeconds = healthTimeout;
  if (livenessGiven) {
    apitypes::LivenessCheck liveness;
    liveness.Disabled = livenessOff;
    // A zero count leaves FailureThreshold unset, so --no-liveness alone sends only Disabled.
    if (livenessFailures != 0) liveness.FailureThreshold = livenessFailures;
    health.Liveness = liveness;
  }
  if (readinessGiven) health.Readiness = apitypes::ReadinessCheck{.FailureThreshold = readinessFailures};
  return health;
}

core::Result<std::optional<apitypes::Serving>> servingFromFlags(const std::optional<apitypes::Serving>& base,
                                                                bool hasModel, const servingFlags& f) {
  // With a base block and no flags, the base still goes through the image check below.
  if (!base && !f.anythingGiven) return std::optional<apitypes::Serving>();
  apitypes::Serving serving = base.value_or(apitypes::Serving{});

  if (f.imageGiven) serving.Image = f.image;
  if (f.argsGiven) serving.Args = f.args;  // an empty list is left out, so the base's are dropped
  if (f.commandGiven) serving.Command = f.commandFlags;
  if (f.envGiven) serving.Env = TRY(parseEnv(f.env));
  if (!f.secrets.empty()) serving.SecretRefs = f.secrets;
  if (f.portGiven) serving.Endpoint = apitypes::Endpoint{.Port = f.port};
  // This runs after --port, so with a model an explicit --port 0 still ends up as 8000.
  if (hasModel && (!serving.Endpoint || serving.Endpoint->Port == 0)) {
    serving.Endpoint = apitypes::Endpoint{.Port = 8000};
  }
  if (auto health = f.probes()) serving.Health = std::move(*health);
  if (!f.spread.empty()) serving.Spread = f.spread;
  if (f.metricsGiven) serving.Metrics = apitypes::MetricsEndpoint{.Port = f.metricsPort, .Path = f.metricsPath};
  if (!f.telemetry.empty() || f.maxConcGiven || f.requestTimeoutGiven) {
    // An existing routing record is reused so routing fields the user did not give keep their base
    // values.
    apitypes::Routing& routing = serving.Routing ? *serving.Routing : serving.Routing.emplace();
    if (!f.telemetry.empty()) routing.Telemetry = f.telemetry;
    if (f.maxConcGiven) routing.MaxConcurrency = f.maxConc;
    if (f.requestTimeoutGiven) routing.RequestTimeoutSeconds = f.requestTimeout;
  }
  if (!f.adapters.empty()) serving.Adapters = apitypes::AdapterSupport{.Protocol = f.adapters};
  if (!f.mountPath.empty()) serving.ModelMountPath = f.mountPath;
  if (!f.imagePolicy.empty()) serving.ImagePolicy = f.imagePolicy;

  // The check is on the merged block, so an image from the base or example satisfies it without
  // --image.
  if (serving.Image.empty()) return core::Fail("--image is required with engine arguments/env (the engine image)");
  return std::optional<apitypes::Serving>(std::move(serving));
}

core::Result<std::vector<apitypes::EnvVar>> parseEnv(const std::vector<std::string>& entries) {
  std::vector<apitypes::EnvVar> vars;
  // One entry yields at most one variable, so reserving the entry count avoids regrowth.
  vars.reserve(entries.size());
  for (const std::string& entry : entries) {
    const size_t eq = entry.find('=');
    // eq == 0 is the "=VALUE" case with an empty key; "A=" is accepted with an empty value.
    if (eq == std::string::npos || eq == 0) {
      return core::Fail("--env " + core::Quote(entry) + ": want KEY=VALUE");
    }
    // For "A=b=c" the name is A and the value b=c, since only the first "=" splits.
    vars.push_back(apitypes::EnvVar{.Name = entry.substr(0, eq), .Value = entry.substr(eq + 1)});
  }
  return vars;
}

}  // namespace cli
