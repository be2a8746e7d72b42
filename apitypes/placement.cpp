// Field tables of placements and their status.

#include "apitypes/placement.h"

namespace apitypes {

// Binds placements, their status and the records they nest to their keys on the wire. A placement
// carries serving, sizes, resources, schedule, idle policy, external reference and status, and the
// status carries the idle, timeline, image and download records. A row marked kOmitEmpty is left
// out when its member is empty or absent. An unmarked row is written even when zero or empty: the
// placement's name, the resources' flavor, GPU class, card count, memory, compute share and charge
// fraction, the external reference's system, and both members of a dry-run answer. Rows keep the
// order in which the structs declare their members.
WIRE_TABLE(Schedule,
           wire::F<&Schedule::StartTime>("startTime", wire::kOmitEmpty),
           wire::F<&Schedule::EndTime>("endTime", wire::kOmitEmpty))

WIRE_TABLE(RoomSizes,
           wire::F<&RoomSizes::GPUMemoryGiB>("gpuMemoryGiB", wire::kOmitEmpty),
           wire::F<&RoomSizes::GPUComputeShare>("gpuComputeShare", wire::kOmitEmpty),
           wire::F<&RoomSizes::CPU>("cpu", wire::kOmitEmpty),
           wire::F<&RoomSizes::Memory>("memory", wire::kOmitEmpty))

WIRE_TABLE(PlacementResources,
           wire::F<&PlacementResources::AllocationMode>("allocationMode", wire::kOmitEmpty),
           wire::F<&PlacementResources::Flavor>("flavor"),
           wire::F<&PlacementResources::GPUClass>("gpuClass"),
           wire::F<&PlacementResources::GPUs>("gpus", wire::kOmitEmpty),
           wire::F<&PlacementResources::CardCount>("cardCount"),
           wire::F<&PlacementResources::MemoryGiB>("memoryGiB"),
           wire::F<&PlacementResources::ComputeShare>("computeShare"),
           wire::F<&PlacementResources::ChargeFraction>("chargeFraction"),
           wire::F<&PlacementResources::CPU>("cpu", wire::kOmitEmpty),
           wire::F<&PlacementResources::Memory>("memory", wire::kOmitEmpty))

WIRE_TABLE(IdlePolicy,
           wire::F<&IdlePolicy::Action>("action", wire::kOmitEmpty),
           wire::F<&IdlePolicy::After>("after", wire::kOmitEmpty))

WIRE_TABLE(ExternalRef,
           wire::F<&ExternalRef::System>("system"),
           wire::F<&ExternalRef::ID>("id", wire::kOmitEmpty),
           wire::F<&ExternalRef::Owner>("owner", wire::kOmitEmpty))

WIRE_TABLE(PlacementTimeline,
           wire::F<&PlacementTimeline::ReservedAt>("reservedAt", wire::kOmitEmpty),
           wire::F<&PlacementTimeline::RunningAt>("runningAt", wire::kOmitEmpty),
           wire::F<&PlacementTimeline::RestartedAt>("restartedAt", wire::kOmitEmpty),
           wire::F<&PlacementTimeline::FailedAt>("failedAt", wire::kOmitEmpty),
           wire::F<&PlacementTimeline::ReleasedAt>("releasedAt", wire::kOmitEmpty))

WIRE_TABLE(IdleStatus,
           wire::F<&IdleStatus::CheckedAt>("checkedAt", wire::kOmitEmpty),
           wire::F<&IdleStatus::IdleSince>("idleSince", wire::kOmitEmpty),
           wire::F<&IdleStatus::SuspendAt>("suspendAt", wire::kOmitEmpty),
           wire::F<&IdleStatus::Signals>("signals", wire::kOmitEmpty),
           wire::F<&IdleStatus::Message>("message", wire::kOmitEmpty))

WIRE_TABLE(RunningImage,
           wire::F<&RunningImage::Pod>("pod"),
           wire::F<&RunningImage::Container>("container"),
           wire::F<&RunningImage::Image>("image"),
           wire::F<&RunningImage::Digest>("digest", wire::kOmitEmpty))

WIRE_TABLE(ImagePullFailure,
           wire::F<&ImagePullFailure::Reason>("reason"),
           wire::F<&ImagePullFailure::Image>("image"),
           wire::F<&ImagePullFailure::Message>("message", wire::kOmitEmpty),
           wire::F<&ImagePullFailure::Since>("since", wire::kOmitEmpty))

WIRE_TABLE(ImageUpdate,
           wire::F<&ImageUpdate::Tag>("tag"),
           wire::F<&ImageUpdate::Current>("current"),
           wire::F<&ImageUpdate::Latest>("latest", wire::kOmitEmpty),
           wire::F<&ImageUpdate::Available>("available"),
           wire::F<&ImageUpdate::CheckedAt>("checkedAt"),
           wire::F<&ImageUpdate::Error>("error", wire::kOmitEmpty))

WIRE_TABLE(DownloadStatus,
           wire::F<&DownloadStatus::Done>("done", wire::kOmitEmpty),
           wire::F<&DownloadStatus::Total>("total", wire::kOmitEmpty),
           wire::F<&DownloadStatus::Percent>("percent", wire::kOmitEmpty),
           wire::F<&DownloadStatus::Rate>("rate", wire::kOmitEmpty),
           wire::F<&DownloadStatus::ETA>("eta", wire::kOmitEmpty),
           wire::F<&DownloadStatus::UpdatedAt>("updatedAt", wire::kOmitEmpty))

WIRE_TABLE(PlacementStatus,
           wire::F<&PlacementStatus::Phase>("phase", wire::kOmitEmpty),
           wire::F<&PlacementStatus::Reservation>("reservation", wire::kOmitEmpty),
           wire::F<&PlacementStatus::InferenceService>("inferenceService", wire::kOmitEmpty),
           wire::F<&PlacementStatus::Message>("message", wire::kOmitEmpty),
           wire::F<&PlacementStatus::Workspace>("workspace", wire::kOmitEmpty),
           wire::F<&PlacementStatus::ExposeURL>("exposeURL", wire::kOmitEmpty),
           wire::F<&PlacementStatus::Idle>("idle", wire::kOmitEmpty),
           wire::F<&PlacementStatus::GatewayURL>("gatewayURL", wire::kOmitEmpty),
           wire::F<&PlacementStatus::Timeline>("timeline", wire::kOmitEmpty),
           wire::F<&PlacementStatus::RunningImages>("runningImages", wire::kOmitEmpty),
           wire::F<&PlacementStatus::ImagePullFailed>("imagePullFailed", wire::kOmitEmpty),
           wire::F<&PlacementStatus::ImageUpdate>("imageUpdate", wire::kOmitEmpty),
           wire::F<&PlacementStatus::PreviousImage>("previousImage", wire::kOmitEmpty),
           wire::F<&PlacementStatus::PreviousImageTag>("previousImageTag", wire::kOmitEmpty),
           wire::F<&PlacementStatus::Download>("download", wire::kOmitEmpty),
           wire::F<&PlacementStatus::Warnings>("warnings", wire::kOmitEmpty))

WIRE_TABLE(Placement,
           wire::F<&Placement::Name>("name"),
           wire::F<&Placement::Model>("model", wire::kOmitEmpty),
           wire::F<&Placement::ServedName>("servedName", wire::kOmitEmpty),
           wire::F<&Placement::Runtime>("runtime", wire::kOmitEmpty),
           wire::F<&Placement::Serving>("serving", wire::kOmitEmpty),
           wire::F<&Placement::Replicas>("replicas", wire::kOmitEmpty),
           wire::F<&Placement::Flavor>("flavor", wire::kOmitEmpty),
           wire::F<&Placement::Reservation>("reservation", wire::kOmitEmpty),
           wire::F<&Placement::Sizes>("sizes", wire::kOmitEmpty),
           wire::F<&Placement::Resources>("resources", wire::kOmitEmpty),
           wire::F<&Placement::GPUClass>("gpuClass", wire::kOmitEmpty),
           wire::F<&Placement::Units>("units", wire::kOmitEmpty),
           wire::F<&Placement::SameFabricDomain>("sameFabricDomain", wire::kOmitEmpty),
           wire::F<&Placement::Schedule>("schedule", wire::kOmitEmpty),
           wire::F<&Placement::Command>("command", wire::kOmitEmpty),
           wire::F<&Placement::Teams>("teams", wire::kOmitEmpty),
           wire::F<&Placement::Visibility>("visibility", wire::kOmitEmpty),
           wire::F<&Placement::Owner>("owner", wire::kOmitEmpty),
           wire::F<&Placement::StartupDeadlineSeconds>("startupDeadlineSeconds", wire::kOmitEmpty),
           wire::F<&Placement::WaitForCapacity>("waitForCapacity", wire::kOmitEmpty),
           wire::F<&Placement::Labels>("labels", wire::kOmitEmpty),
           wire::F<&Placement::DesiredState>("desiredState", wire::kOmitEmpty),
           wire::F<&Placement::Profile>("profile", wire::kOmitEmpty),
           wire::F<&Placement::IdlePolicy>("idlePolicy", wire::kOmitEmpty),
           wire::F<&Placement::ExternalRef>("externalRef", wire::kOmitEmpty),
           wire::F<&Placement::GatewayModel>("gatewayModel", wire::kOmitEmpty),
           wire::F<&Placement::Status>("status", wire::kOmitEmpty),
           wire::F<&Placement::CreatedAt>("createdAt", wire::kOmitEmpty))

WIRE_TABLE(DryRunResult,
           wire::F<&DryRunResult::Placement>("placement"),
           wire::F<&DryRunResult::Rendered>("rendered"))

}  // namespace apitypes
