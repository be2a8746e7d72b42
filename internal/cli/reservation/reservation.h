#pragma once
// The `reservation` command family (reservations, room): rooms of whole
// cards, with the booked window of a room and the text block of one room.
// The room and size flags that orders bind are in
// internal/cli/order/room_flags.h.

#include <memory>
#include <optional>
#include <ostream>
#include <string_view>

#include "apitypes/room.h"
#include "core/error.h"
#include "internal/cli/frame/root.h"
#include "internal/cmdline/command.h"

namespace cli {

/// `reservation` (reservations, room): rooms of whole cards.
std::unique_ptr<cmdline::Command> newReservationCommand(rootOptions& opts);

/// The booked window of --from and --until, both RFC 3339 with a zone.
core::Result<apitypes::Schedule> parseWindow(std::string_view from, std::string_view until);

/// The text block of one room: name, flavor and, with a status, phase,
/// price, cards, budget and payloads.
void printRoom(std::ostream& out, std::string_view name, std::string_view flavor,
               const std::optional<apitypes::ReservationStatus>& status);

}  // namespace cli
