#pragma once
// Rooms (reservations): whole cards of a whole-card flavor booked for a
// window or standing, inside which placements and training jobs are sized
// freely (RoomSizes).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "apitypes/page.h"
#include "apitypes/placement.h"  // Schedule, PlacementResources
#include "core/time.h"
#include "wire/types.h"

namespace apitypes {

struct RoomCard {
  int32_t Index = 0;
  std::string Device;
};
WIRE_RECORD(RoomCard);

/// One dimension of a room's capacity, as texts; all three always written.
struct RoomDimension {
  std::string Total;
  std::string Used;
  std::string Free;
};
WIRE_RECORD(RoomDimension);

/// A room's capacity by dimension; all four always written.
struct RoomBudget {
  RoomDimension GPUMemoryGiB;
  RoomDimension ComputeShare;
  RoomDimension CPU;
  RoomDimension Memory;
};
WIRE_RECORD(RoomBudget);

/// An order running in a room, or refused by it (`Admitted` false, the
/// reason in `Message`).
struct RoomPayload {
  std::string Kind;
  std::string Name;
  bool Admitted = false;
  std::vector<int32_t> Cards;  // indexes of the cards it runs on
  int32_t MemoryGiB = 0;
  int32_t ComputeShare = 0;  // percent
  std::string CPU;
  std::string Memory;
  std::string Message;
};
WIRE_RECORD(RoomPayload);

struct ReservationStatus {
  std::string Phase;
  std::string Message;
  std::optional<PlacementResources> Resources;
  std::vector<RoomCard> Cards;
  std::optional<RoomBudget> Budget;
  std::vector<RoomPayload> Payloads;
  std::string EURPerHour;  // decimal text
  std::optional<core::Time> ReservedAt;
  std::optional<core::Time> ReleasedAt;
  std::string CostSoFarEUR;  // decimal text
};
WIRE_RECORD(ReservationStatus);

struct Reservation {
  std::string Name;
  std::string Flavor;  // a whole-card flavor
  std::optional<apitypes::Schedule> Schedule;  // absent: a standing room
  std::optional<ReservationStatus> Status;
  std::optional<core::Time> CreatedAt;
};
WIRE_RECORD(Reservation);

using ReservationList = Page<Reservation>;

}  // namespace apitypes
