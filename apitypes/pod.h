#pragma once
// Pods: the running instances of placements (one per replica) and training
// jobs (one per worker), as the pod endpoints report them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "apitypes/page.h"
#include "core/time.h"
#include "wire/types.h"

namespace apitypes {

/// The order that runs a pod: a placement or a training job.
struct PodOwner {
  std::string Kind;
  std::string Name;
};
WIRE_RECORD(PodOwner);

/// One container of a pod (the engine container is "main", the model loader
/// "storage-initializer").
struct PodContainer {
  std::string Name;
  std::string Kind;
  std::string State;
  std::string Reason;
  int32_t Restarts = 0;
};
WIRE_RECORD(PodContainer);

/// One card of a pod, booked and used. Measured values are optional: absent
/// means not measured, which readers show apart from a measured 0.
struct PodGPU {
  std::string Card;
  int32_t BookedMemoryMiB = 0;
  int32_t BookedComputeShare = 0;  // percent; 0 means not stated (the whole card)
  std::optional<int32_t> UsedMemoryMiB;
  int32_t CardMemoryMiB = 0;
  bool Shared = false;  // a slice of a card other tenants use too
  std::optional<int32_t> ComputePercent;
};
WIRE_RECORD(PodGPU);

struct Pod {
  std::string Name;
  PodOwner Owner;
  std::string Role;
  std::string Phase;
  std::string Ready;
  int32_t Restarts = 0;
  std::string Message;
  bool Terminating = false;
  std::optional<core::Time> CreatedAt;
  std::vector<PodContainer> Containers;
  std::vector<PodGPU> GPU;
};
WIRE_RECORD(Pod);

using PodList = Page<Pod>;

}  // namespace apitypes
