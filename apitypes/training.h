#pragma once
// Training jobs: LoRA adapter runs on booked capacity, with the platform's
// training script or the tenant's own container.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "apitypes/page.h"
#include "apitypes/placement.h"  // Schedule, RoomSizes, PlacementResources
#include "apitypes/serving.h"    // EnvVar
#include "apitypes/store.h"      // PublishResult
#include "core/time.h"
#include "wire/types.h"
#include "wire/value.h"

namespace apitypes {

/// The tenant's own training container. A job that publishes to a store
/// writes its output to the path the platform names in HALVON_OUTPUT_PATH.
struct Container {
  std::string Image;  // pinned by digest
  std::vector<std::string> Command;
  std::vector<std::string> Args;
  std::vector<EnvVar> Env;
  std::vector<std::string> SecretRefs;
};
WIRE_RECORD(Container);

/// A bucket and an object key or key prefix.
struct S3Ref {
  std::string Bucket;
  std::string Key;
  std::string Endpoint;
};
WIRE_RECORD(S3Ref);

/// A path in one of the tenant's model stores (STORE:PATH on the command line).
struct StoreRef {
  std::string Store;
  std::string Path;
};
WIRE_RECORD(StoreRef);

struct TrainingPublish {
  StoreRef Primary;
  std::optional<StoreRef> Fallback;  // when the primary refuses the artifact
  std::string Policy;
};
WIRE_RECORD(TrainingPublish);

/// Parameters of the platform's LoRA script; zero or empty means the
/// platform default.
struct TrainingParams {
  int32_t Epochs = 0;
  std::string LearningRate;  // a decimal such as 1.0e-4
  int32_t MaxLen = 0;
  int32_t Rank = 0;
  int32_t Alpha = 0;
  int32_t GradAccum = 0;
};
WIRE_RECORD(TrainingParams);

struct TrainingProgress {
  int32_t Epoch = 0;
  int32_t Epochs = 0;  // the total when known
  std::string Loss;
};
WIRE_RECORD(TrainingProgress);

/// A delivered adapter artifact (of a training job or an adapter).
struct TrainingArtifact {
  S3Ref S3;
  std::string SHA256;
};
WIRE_RECORD(TrainingArtifact);

struct TrainingCheckpoint {
  S3Ref S3;
  int32_t Objects = 0;
  int64_t Bytes = 0;
  bool Resumed = false;  // the run resumed from it
};
WIRE_RECORD(TrainingCheckpoint);

struct TrainingFailure {
  std::string Category;  // order, timeout, training or infrastructure
  std::string Reason;
  std::optional<int32_t> ExitCode;
  int32_t Attempt = 0;
  std::string Message;
};
WIRE_RECORD(TrainingFailure);

struct TrainingAttempt {
  std::string Pod;
  std::string Node;
  std::string StartedAt;
  std::string FinishedAt;
  std::string Outcome;
  std::optional<int32_t> ExitCode;
  std::string Reason;
};
WIRE_RECORD(TrainingAttempt);

struct TrainingPublication {
  std::string RequestedStore;
  bool UsedFallback = false;
  std::string Reason;
  std::optional<PublishResult> Primary;
  std::optional<PublishResult> Fallback;
  std::string Model;  // the own model that keeps the artifact
  int32_t Files = 0;
  int64_t Bytes = 0;
  std::string Digest;
};
WIRE_RECORD(TrainingPublication);

struct TrainingJobStatus {
  std::string Phase;  // Succeeded and Failed are terminal
  std::string Reservation;
  std::optional<TrainingProgress> Progress;
  std::optional<TrainingArtifact> Artifact;
  std::optional<S3Ref> Log;  // where the log was kept once the pods are gone
  std::optional<TrainingCheckpoint> Checkpoint;
  std::optional<TrainingPublication> Publication;
  std::string Message;
  std::optional<TrainingFailure> Failure;
  std::vector<TrainingAttempt> Attempts;
  std::string StartedAt;
  std::string FinishedAt;
  std::string EffectiveTimeout;
};
WIRE_RECORD(TrainingJobStatus);

struct TrainingJob {
  std::string Name;
  std::string BaseModel;
  std::string Class;
  int32_t Workers = 0;  // 0 means 1
  std::optional<apitypes::Container> Container;  // absent: the platform's LoRA script
  std::string Timeout;
  std::string Flavor;
  std::string Reservation;
  std::optional<RoomSizes> Sizes;
  std::optional<PlacementResources> Resources;
  std::string GPUClass;
  int32_t Units = 0;
  bool SameFabricDomain = false;
  S3Ref Data;    // always written, empty bucket and key included
  S3Ref Output;  // always written, empty bucket and key included
  std::optional<StoreRef> DataStore;
  std::optional<TrainingPublish> Publish;
  std::optional<apitypes::Schedule> Schedule;
  std::optional<TrainingParams> Training;
  std::string Canary;
  std::optional<TrainingJobStatus> Status;
  std::optional<core::Time> CreatedAt;
};
WIRE_RECORD(TrainingJob);

using TrainingJobList = Page<TrainingJob>;

struct TrainingDryRunResult {
  apitypes::TrainingJob TrainingJob;
  wire::Value Rendered;
};
WIRE_RECORD(TrainingDryRunResult);

}  // namespace apitypes
