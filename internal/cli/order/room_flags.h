#pragma once
// The room and size flags of an order: the room to run in (--reservation)
// and what to take of it. Placements and training jobs bind them alike.
//
//   roomFlags room;                       // lives as long as the command
//   room.registerFlags(*cmd, RoomSlices::Allowed);
//   ... in the run body: room.applyTo(order.Reservation, order.Sizes);
//
// The client checks only the form of what it sends; whether sizes fit a
// room is the server's judgement.

#include <cstdint>
#include <optional>
#include <string>

#include "apitypes/placement.h"
#include "internal/cmdline/command.h"
#include "wire/heap_optional.h"

namespace cli {

/// Whether an order may take a slice of a card inside a room (placements)
/// or only whole cards (training jobs).
enum class RoomSlices { Allowed, WholeCardsOnly };

/// The room and size flags of an order.
struct roomFlags {
  std::string reservation;  // --reservation: the room to run in; empty: own space
  int32_t gpuMemory = 0;    // --gpu-memory GiB; 0: not given
  int32_t gpuCompute = 0;   // --gpu-compute percent of one card; 0: not given
  std::string cpu;          // --cpu quantity; empty: not given
  std::string memory;       // --memory quantity; empty: not given

  /// Binds --reservation, --gpu-memory, (--gpu-compute only with slices),
  /// --cpu and --memory on `cmd`'s own flags. This record must outlive `cmd`.
  void registerFlags(cmdline::Command& cmd, RoomSlices slices);

  /// The sizes the flags ask for; nullopt when none of them was given.
  std::optional<apitypes::RoomSizes> sizes() const;

  /// Puts the room and sizes of the flags into an order when any room flag
  /// was given (replacing what a spec file or example had there, empty
  /// values included); leaves the order's own values otherwise.
  void applyTo(std::string& orderReservation, std::optional<apitypes::RoomSizes>& orderSizes) const;
  void applyTo(std::string& orderReservation, wire::HeapOptional<apitypes::RoomSizes>& orderSizes) const;
};

}  // namespace cli
