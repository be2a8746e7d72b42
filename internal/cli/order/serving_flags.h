#pragma once
// The serving flags of an order: the eighteen flags that describe the engine
// container (image, ports, probes, metrics, routing, adapters, environment)
// plus the engine arguments after `--`, how they are merged over a serving
// block from a spec file or example. The workbench mode of placement create,
// which fills in image, profile and a gate secret, is in
// internal/cli/placement/workbench.h.
//
//   servingFlags serving;                    // lives as long as the command
//   bindServingCreateFlags(*cmd, serving);
//   ... in the run body:
//   auto positional = serving.collect(cmd, args, cmd.ArgsLenAtDash());
//   order.Serving = TRY(servingFromFlags(order.Serving, !order.Model.empty(), serving));
//
// The merge rule: a flag changes the block only when it was given (text
// flags: when non-empty); everything else keeps what the base block had.
// The client checks no ranges; the server judges the values.

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "apitypes/placement.h"
#include "apitypes/serving.h"
#include "core/context.h"
#include "core/error.h"
#include "internal/cli/frame/root.h"
#include "internal/cmdline/command.h"

namespace cli {

/// The values of the serving flags of one command and which of them were
/// given; filled by the parser and completed by collect().
struct servingFlags {
  std::string image;                     // --image
  int32_t port = 0;                      // --port
  std::string healthPath;                // --health-path
  int32_t healthTimeout = 0;             // --health-timeout, seconds
  int32_t metricsPort = 0;               // --metrics-port
  std::string metricsPath;               // --metrics-path
  std::vector<std::string> secrets;      // --secret
  std::vector<std::string> env;          // --env KEY=VALUE
  std::string telemetry;                 // --routing-telemetry
  int32_t maxConc = 0;                   // --routing-max-concurrency
  std::string adapters;                  // --adapters
  std::string mountPath;                 // --model-mount-path
  std::vector<std::string> args;         // the engine arguments after --
  bool argsGiven = false;                // a -- was on the command line
  std::vector<std::string> commandFlags; // an entrypoint list (no create flag fills it)
  std::string imagePolicy;               // --image-policy
  bool commandGiven = false;             // the command has --command and it was given
  bool imageGiven = false;
  bool envGiven = false;
  bool metricsGiven = false;             // --metrics-port or --metrics-path
  bool portGiven = false;
  bool maxConcGiven = false;
  int32_t requestTimeout = 0;            // --request-timeout, seconds
  int32_t livenessFailures = 0;          // --liveness-failures
  int32_t readinessFailures = 0;         // --readiness-failures
  bool livenessOff = false;              // --no-liveness
  std::string spread;                    // --spread
  bool requestTimeoutGiven = false;
  bool livenessGiven = false;            // --liveness-failures or --no-liveness
  bool readinessGiven = false;
  bool anythingGiven = false;            // any serving flag or a --

  /// Sets the "given" markers from what the parser reports for `cmd` (a
  /// flag `cmd` does not define counts as not given), takes the words from
  /// `dashPosition` on as the engine arguments when it is 0 or more, and
  /// returns the words before it.
  std::vector<std::string> collect(const cmdline::Command& cmd, const std::vector<std::string>& positional,
                                   int dashPosition);

  /// The health record the flags ask for, which replaces a base record
  /// whole; nullopt when no health flag was given.
  std::optional<apitypes::HealthCheck> probes() const;
};

/// Defines the eighteen serving flags on `cmd`, bound to `flags`, which must
/// outlive `cmd`.
void bindServingCreateFlags(cmdline::Command& cmd, servingFlags& flags);

/// `base` with the given serving flags merged over it; nullopt when there is
/// no base and no serving flag was given. `hasModel` adds the default
/// endpoint port 8000 when the block has none. Fails when the merged block
/// has no image.
core::Result<std::optional<apitypes::Serving>> servingFromFlags(const std::optional<apitypes::Serving>& base,
                                                                bool hasModel, const servingFlags& flags);

/// The KEY=VALUE entries of `entries` in their order, duplicates kept; the
/// value is everything after the first "=". Fails with "--env %q: want
/// KEY=VALUE" for an entry without "=" or with an empty key.
core::Result<std::vector<apitypes::EnvVar>> parseEnv(const std::vector<std::string>& entries);

}  // namespace cli
