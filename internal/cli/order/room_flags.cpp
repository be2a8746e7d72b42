// The room and size flags of an order.

#include "internal/cli/order/room_flags.h"

namespace cli {

void roomFlags::registerFlags(cmdline::Command& cmd, RoomSlices slices) {
  cmdline::FlagSet& flags = cmd.Flags();
  // Only RoomSlices::Allowed offers slices; it changes the --gpu-memory help and adds
  // --gpu-compute.
  const bool sliced = slices == RoomSlices::Allowed;
  flags.String(&reservation, "reservation", "", "",
               "run inside this room (halvon-ai reservation list) instead of booking own space");
  flags.Int32(&gpuMemory, "gpu-memory", "", 0,
              sliced ? "GPU memory in GiB inside the room (below one card = a slice on one card, a multiple of the "
                       "card = whole cards)"
                     : "GPU memory in GiB inside the room - whole cards (a multiple of the card)");
  // Without slices --gpu-compute is not registered, so the command rejects it as an unknown flag.
  if (sliced) {
    flags.Int32(&gpuCompute, "gpu-compute", "", 0,
                "compute share of one card in percent for a slice in the room (default proportional to the memory)");
  }
  flags.String(&cpu, "cpu", "", "", "host CPU inside the room (default: the room's share for the GPU memory)");
  flags.String(&memory, "memory", "", "", "host memory inside the room, e.g. 48Gi (default: the room's share)");
}

std::optional<apitypes::RoomSizes> roomFlags::sizes() const {
  // Zero memory, zero compute share and empty CPU and memory mean no size was asked for, which
  // gives none instead of an all-zero record.
  if (gpuMemory == 0 && gpuCompute == 0 && cpu.empty() && memory.empty()) return std::nullopt;
  return apitypes::RoomSizes{
      .GPUMemoryGiB = gpuMemory,
      .GPUComputeShare = gpuCompute,
      .CPU = cpu,
      .Memory = memory,
  };
}

namespace {

// roomFlags::applyTo for either holder of an order's sizes.
template <class Sizes>
void applyRoomFlags(const roomFlags& flags, std::string& orderReservation, Sizes& orderSizes) {
  std::optional<apitypes::RoomSizes> asked = flags.sizes();
  // With neither a reservation nor a size, the order keeps whatever it already held.
  if (flags.reservation.empty() && !asked) return;
  // Once either is given, both fields are overwritten: --reservation r1 alone sets the reservation
  // and clears any earlier sizes to none.
  orderReservation = flags.reservation;
  orderSizes = std::move(asked);
}

}  // namespace

void roomFlags::applyTo(std::string& orderReservation, std::optional<apitypes::RoomSizes>& orderSizes) const {
  applyRoomFlags(*this, orderReservation, orderSizes);
}

// The same template serves both holders, so the two overloads behave the same.
void roomFlags::applyTo(std::string& orderReservation, wire::HeapOptional<apitypes::RoomSizes>& orderSizes) const {
  applyRoomFlags(*this, orderReservation, orderSizes);
}

}  // namespace cli
