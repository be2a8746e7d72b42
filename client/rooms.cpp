// Rooms: booked capacity that placements and training jobs run in.

#include "client/client.h"
#include "client/paging.h"
#include "client/segment.h"

namespace client {
namespace {

// Item paths under "/v1/reservations". A name that is refused is reported as an invalid
// "reservation name", and no request is sent.
constexpr Collection kReservations{.path = "/v1/reservations", .kind = "reservation name"};

}  // namespace

// listAll from paging.h reads the collection and gathers every reservation into one vector.
core::Result<std::vector<apitypes::Reservation>> Client::ListReservations(const core::Context& ctx) const {
  return listAll<apitypes::Reservation>(ctx, *this, kReservations.path);
}

core::Result<apitypes::Reservation> Client::GetReservation(const core::Context& ctx, std::string_view name) const {
  return GetItem<apitypes::Reservation>(ctx, kReservations, name);
}

core::Result<apitypes::Reservation> Client::CreateReservation(const core::Context& ctx,
                                                              const apitypes::Reservation& reservation) const {
  return DoAs<apitypes::Reservation>(ctx, "POST", kReservations.path, &reservation);
}

core::Result<apitypes::Reservation> Client::DryRunReservation(const core::Context& ctx,
                                                              const apitypes::Reservation& reservation) const {
  // DryRun() gives "/v1/reservations?dryRun=true". It posts the same body as CreateReservation and
  // decodes the reply as the same type.
  return DoAs<apitypes::Reservation>(ctx, "POST", kReservations.DryRun(), &reservation);
}

core::Status Client::DeleteReservation(const core::Context& ctx, std::string_view name, bool force) const {
  // The name is checked and escaped first. "", "." or ".." fail here, before the query is added.
  std::string path = TRY(kReservations.Item(name));
  // The query is appended after escaping, so the "?" stays a separator. For example, "a b" becomes
  // "/v1/reservations/a%20b?force=true".
  if (force) path += "?force=true";
  return Do(ctx, "DELETE", path, nullptr, nullptr);
}

}  // namespace client
