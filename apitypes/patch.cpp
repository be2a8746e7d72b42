// Field tables of the placement patch. Every member is optional, so
// kOmitEmpty leaves out only absent members: a present empty list or record
// is still written.

#include "apitypes/patch.h"

namespace apitypes {

// Binds each member of RoutingPatch, HealthPatch, ServingPatch and PlacementPatch to its key on
// the wire, so a patch can go out as the body of a change in place. The tables nest: the serving
// patch carries the routing and health patches, and the placement patch carries the serving patch,
// so a change deep in the serving block travels as a chain of present optionals. Each table lists
// the members in the order the struct declares them, and each key is the member's name in lower
// camel case.
WIRE_TABLE(RoutingPatch,
           wire::F<&RoutingPatch::Telemetry>("telemetry", wire::kOmitEmpty),
           wire::F<&RoutingPatch::MaxConcurrency>("maxConcurrency", wire::kOmitEmpty),
           wire::F<&RoutingPatch::RequestTimeoutSeconds>("requestTimeoutSeconds", wire::kOmitEmpty))

WIRE_TABLE(HealthPatch,
           wire::F<&HealthPatch::TimeoutSeconds>("timeoutSeconds", wire::kOmitEmpty),
           wire::F<&HealthPatch::Liveness>("liveness", wire::kOmitEmpty),
           wire::F<&HealthPatch::Readiness>("readiness", wire::kOmitEmpty))

WIRE_TABLE(ServingPatch,
           wire::F<&ServingPatch::Image>("image", wire::kOmitEmpty),
           wire::F<&ServingPatch::ImagePolicy>("imagePolicy", wire::kOmitEmpty),
           wire::F<&ServingPatch::Command>("command", wire::kOmitEmpty),
           wire::F<&ServingPatch::Args>("args", wire::kOmitEmpty),
           wire::F<&ServingPatch::Env>("env", wire::kOmitEmpty),
           wire::F<&ServingPatch::Routing>("routing", wire::kOmitEmpty),
           wire::F<&ServingPatch::Health>("health", wire::kOmitEmpty))

WIRE_TABLE(PlacementPatch,
           wire::F<&PlacementPatch::Schedule>("schedule", wire::kOmitEmpty),
           wire::F<&PlacementPatch::Teams>("teams", wire::kOmitEmpty),
           wire::F<&PlacementPatch::Visibility>("visibility", wire::kOmitEmpty),
           wire::F<&PlacementPatch::Serving>("serving", wire::kOmitEmpty),
           wire::F<&PlacementPatch::Replicas>("replicas", wire::kOmitEmpty),
           wire::F<&PlacementPatch::Flavor>("flavor", wire::kOmitEmpty),
           wire::F<&PlacementPatch::StartupDeadlineSeconds>("startupDeadlineSeconds", wire::kOmitEmpty),
           wire::F<&PlacementPatch::Labels>("labels", wire::kOmitEmpty),
           wire::F<&PlacementPatch::DesiredState>("desiredState", wire::kOmitEmpty),
           wire::F<&PlacementPatch::IdlePolicy>("idlePolicy", wire::kOmitEmpty))

}  // namespace apitypes
