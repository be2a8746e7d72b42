#pragma once
// Model placements: the order sent to /v1/model-placements, the status the
// platform reports back, the dry-run answer and one page of placements.
// Schedule, RoomSizes and PlacementResources are shared with rooms and
// training jobs.
//
// Members whose name is also a record type spell the type with its
// namespace, so that the member does not change what the name means inside
// the struct.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "apitypes/gateway.h"
#include "apitypes/page.h"
#include "apitypes/serving.h"
#include "core/error.h"
#include "core/time.h"
#include "wire/types.h"
#include "wire/value.h"

namespace apitypes {

/// A booked window; absent, or present with neither time, means standing.
struct Schedule {
  std::optional<core::Time> StartTime;
  std::optional<core::Time> EndTime;
};
WIRE_RECORD(Schedule);

/// The share of a room that a placement or training job takes.
struct RoomSizes {
  int32_t GPUMemoryGiB = 0;
  int32_t GPUComputeShare = 0;  // 0: proportional to the memory
  std::string CPU;
  std::string Memory;
};
WIRE_RECORD(RoomSizes);

/// The resources a placement, training job or room got, per replica.
struct PlacementResources {
  std::string AllocationMode;
  std::string Flavor;
  std::string GPUClass;
  std::string GPUs;  // when empty, readers show the card count
  int32_t CardCount = 0;
  int32_t MemoryGiB = 0;
  int32_t ComputeShare = 0;  // 0 or less: none stated
  std::string ChargeFraction;
  std::string CPU;
  std::string Memory;
};
WIRE_RECORD(PlacementResources);

/// What happens after a time without activity: Action "none" or "suspend",
/// After a duration such as 2h.
struct IdlePolicy {
  std::string Action;
  std::string After;
};
WIRE_RECORD(IdlePolicy);

/// The shortest idle time a suspend rule may name.
inline constexpr core::Duration kMinIdleAfter = std::chrono::minutes(15);

/// Opaque attribution SYSTEM[/ID[/OWNER]] in an outside system.
struct ExternalRef {
  std::string System;
  std::string ID;
  std::string Owner;
};
WIRE_RECORD(ExternalRef);

struct PlacementTimeline {
  std::optional<core::Time> ReservedAt;
  std::optional<core::Time> RunningAt;
  std::optional<core::Time> RestartedAt;
  std::optional<core::Time> FailedAt;
  std::optional<core::Time> ReleasedAt;
};
WIRE_RECORD(PlacementTimeline);

struct IdleStatus {
  std::optional<core::Time> CheckedAt;
  std::optional<core::Time> IdleSince;
  std::optional<core::Time> SuspendAt;
  std::vector<std::string> Signals;
  std::string Message;
};
WIRE_RECORD(IdleStatus);

/// An image that one container of a pod actually runs.
struct RunningImage {
  std::string Pod;
  std::string Container;  // the engine container is "main"
  std::string Image;
  std::string Digest;     // empty while the image is being pulled
};
WIRE_RECORD(RunningImage);

struct ImagePullFailure {
  std::string Reason;
  std::string Image;
  std::string Message;
  std::optional<core::Time> Since;
};
WIRE_RECORD(ImagePullFailure);

/// The answer of a tag check.
struct ImageUpdate {
  std::string Tag;
  std::string Current;
  std::string Latest;
  bool Available = false;
  core::Time CheckedAt;
  std::string Error;  // set when the registry could not be asked
};
WIRE_RECORD(ImageUpdate);

/// Progress of the model download, as texts prepared by the platform.
struct DownloadStatus {
  std::string Done;
  std::string Total;
  int32_t Percent = 0;
  std::string Rate;
  std::string ETA;
  std::optional<core::Time> UpdatedAt;
};
WIRE_RECORD(DownloadStatus);

struct PlacementStatus {
  std::string Phase;
  std::string Reservation;
  std::string InferenceService;
  std::string Message;
  std::string Workspace;
  std::string ExposeURL;
  wire::HeapOptional<IdleStatus> Idle;
  std::string GatewayURL;
  std::optional<PlacementTimeline> Timeline;
  std::vector<RunningImage> RunningImages;
  wire::HeapOptional<ImagePullFailure> ImagePullFailed;
  std::optional<apitypes::ImageUpdate> ImageUpdate;
  std::string PreviousImage;
  std::string PreviousImageTag;
  wire::HeapOptional<DownloadStatus> Download;
  std::vector<std::string> Warnings;
};
WIRE_RECORD(PlacementStatus);

/// A model placement order and its state.
struct Placement {
  std::string Name;  // always written
  std::string Model;
  std::string ServedName;
  std::string Runtime;
  std::optional<apitypes::Serving> Serving;
  int32_t Replicas = 0;
  std::string Flavor;
  std::string Reservation;
  wire::HeapOptional<RoomSizes> Sizes;
  std::optional<PlacementResources> Resources;
  std::string GPUClass;
  int32_t Units = 0;
  bool SameFabricDomain = false;
  wire::HeapOptional<apitypes::Schedule> Schedule;
  std::vector<std::string> Command;
  std::vector<std::string> Teams;
  std::string Visibility;
  std::string Owner;
  int32_t StartupDeadlineSeconds = 0;
  bool WaitForCapacity = false;
  wire::FlatMap<std::string, std::string> Labels;
  std::string DesiredState;
  std::string Profile;
  wire::HeapOptional<apitypes::IdlePolicy> IdlePolicy;
  wire::HeapOptional<apitypes::ExternalRef> ExternalRef;
  wire::HeapOptional<apitypes::GatewayModel> GatewayModel;
  std::optional<PlacementStatus> Status;
  std::optional<core::Time> CreatedAt;
};
WIRE_RECORD(Placement);

/// The answer of a placement dry run.
struct DryRunResult {
  apitypes::Placement Placement;
  wire::Value Rendered;  // null when the platform sent no rendering
};
WIRE_RECORD(DryRunResult);

using PlacementList = Page<Placement>;

// ---- Rules ------------------------------------------------------------------

/// The profile when set; else "serving" with a model, "workspace" with a
/// workspace volume, otherwise "generic" (types.cpp).
std::string EffectiveProfile(const Placement& placement);

/// Checks an idle rule before it is sent; an absent rule, an empty action
/// and the action "none" are valid (serving_validate.cpp).
core::Status Validate(const std::optional<IdlePolicy>& policy);
core::Status Validate(const IdlePolicy& policy);

}  // namespace apitypes
