/*
 * Binds pods, and the owner, container and card records that pods nest, to their wire keys; the
 * rows follow the member order of the structs.
 */
#include "apitypes/pod.h"

namespace apitypes {

// Unmarked rows are always written: the owner's kind and name, a container's name, a card's name
// and booked memory, and a pod's name and owner. PodGPU's optional measurements carry kOmitEmpty,
// so an unmeasured value is left out while a measured 0 is still written.
WIRE_TABLE(PodOwner,
    wire::F<&PodOwner::Kind>("kind"),
    wire::F<&PodOwner::Name>("name"))

WIRE_TABLE(PodContainer,
    wire::F<&PodContainer::Name>("name"),
    wire::F<&PodContainer::Kind>("kind", wire::kOmitEmpty),
    wire::F<&PodContainer::State>("state", wire::kOmitEmpty),
    wire::F<&PodContainer::Reason>("reason", wire::kOmitEmpty),
    wire::F<&PodContainer::Restarts>("restarts", wire::kOmitEmpty))

WIRE_TABLE(PodGPU,
    wire::F<&PodGPU::Card>("card"),
    wire::F<&PodGPU::BookedMemoryMiB>("bookedMemoryMiB"),
    wire::F<&PodGPU::BookedComputeShare>("bookedComputeShare", wire::kOmitEmpty),
    wire::F<&PodGPU::UsedMemoryMiB>("usedMemoryMiB", wire::kOmitEmpty),
    wire::F<&PodGPU::CardMemoryMiB>("cardMemoryMiB", wire::kOmitEmpty),
    wire::F<&PodGPU::Shared>("shared", wire::kOmitEmpty),
    wire::F<&PodGPU::ComputePercent>("computePercent", wire::kOmitEmpty))

WIRE_TABLE(Pod,
    wire::F<&Pod::Name>("name"),
    wire::F<&Pod::Owner>("owner"),
    wire::F<&Pod::Role>("role", wire::kOmitEmpty),
    wire::F<&Pod::Phase>("phase", wire::kOmitEmpty),
    wire::F<&Pod::Ready>("ready", wire::kOmitEmpty),
    wire::F<&Pod::Restarts>("restarts", wire::kOmitEmpty),
    wire::F<&Pod::Message>("message", wire::kOmitEmpty),
    wire::F<&Pod::Terminating>("terminating", wire::kOmitEmpty),
    wire::F<&Pod::CreatedAt>("createdAt", wire::kOmitEmpty),
    wire::F<&Pod::Containers>("containers", wire::kOmitEmpty),
    wire::F<&Pod::GPU>("gpu", wire::kOmitEmpty))

}  // namespace apitypes
