// Rooms: booked capacity that placements and training jobs run in.

#include "client/client.h"
#include "client/paging.h"
#include "client/segment.h"

namespace client {
namespace {

constexpr std::string_view kReservations = "/v1/reservations";

core::Result<std::string> reservationPath(std::string_view name) {
  return itemPath(kReservations, "reservation name", name);
}

}  // namespace

core::Result<std::vector<apitypes::Reservation>> Client::ListReservations(const core::Context& ctx) const {
  return listAll<apitypes::Reservation>(ctx, *this, kReservations);
}

core::Result<apitypes::Reservation> Client::GetReservation(const core::Context& ctx, std::string_view name) const {
  const std::string path = TRY(reservationPath(name));
  return DoAs<apitypes::Reservation>(ctx, "GET", path);
}

core::Result<apitypes::Reservation> Client::CreateReservation(const core::Context& ctx,
                                                              const apitypes::Reservation& reservation) const {
  return DoAs<apitypes::Reservation>(ctx, "POST", kReservations, &reservation);
}

core::Result<apitypes::Reservation> Client::DryRunReservation(const core::Context& ctx,
                                                              const apitypes::Reservation& reservation) const {
  return DoAs<apitypes::Reservation>(ctx, "POST", std::string(kReservations) + "?dryRun=true", &reservation);
}

core::Status Client::DeleteReservation(const core::Context& ctx, std::string_view name, bool force) const {
  std::string path = TRY(reservationPath(name));
  if (force) path += "?force=true";
  return Do(ctx, "DELETE", path, nullptr, nullptr);
}

}  // namespace client
