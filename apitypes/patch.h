#pragma once
// The body of a change in place (PATCH /v1/model-placements/NAME).
//
// Every member is optional: an absent one is left out and leaves the value
// unchanged; a present one replaces the value whole and is written even when
// empty ("teams":[] removes every extra grant, "schedule":{} drops the
// booked window).

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "apitypes/placement.h"
#include "apitypes/serving.h"
#include "wire/types.h"

namespace apitypes {

struct RoutingPatch {
  std::optional<std::string> Telemetry;
  std::optional<int32_t> MaxConcurrency;
  std::optional<int32_t> RequestTimeoutSeconds;
};
WIRE_RECORD(RoutingPatch);

struct HealthPatch {
  std::optional<int32_t> TimeoutSeconds;
  std::optional<LivenessCheck> Liveness;
  std::optional<ReadinessCheck> Readiness;
};
WIRE_RECORD(HealthPatch);

struct ServingPatch {
  std::optional<std::string> Image;
  std::optional<std::string> ImagePolicy;
  std::optional<std::vector<std::string>> Command;
  std::optional<std::vector<std::string>> Args;
  std::optional<std::vector<EnvVar>> Env;
  std::optional<RoutingPatch> Routing;
  std::optional<HealthPatch> Health;
};
WIRE_RECORD(ServingPatch);

struct PlacementPatch {
  std::optional<apitypes::Schedule> Schedule;
  std::optional<std::vector<std::string>> Teams;
  std::optional<std::string> Visibility;
  std::optional<ServingPatch> Serving;
  std::optional<int32_t> Replicas;
  std::optional<std::string> Flavor;
  std::optional<int32_t> StartupDeadlineSeconds;
  std::optional<std::map<std::string, std::string>> Labels;
  std::optional<std::string> DesiredState;
  std::optional<apitypes::IdlePolicy> IdlePolicy;
};
WIRE_RECORD(PlacementPatch);

}  // namespace apitypes
