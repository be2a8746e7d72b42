// Model placements and their actions.

#include "client/client.h"
#include "client/paging.h"
#include "client/segment.h"

namespace client {
namespace {

constexpr Collection kPlacements{.path = "/v1/model-placements", .kind = "placement name"};

}  // namespace

core::Result<std::vector<apitypes::Placement>> Client::ListPlacements(const core::Context& ctx) const {
  // Collects every page, 100 placements each and without filters, into one list held in memory.
  return listAll<apitypes::Placement>(ctx, *this, kPlacements.path);
}

core::Status Client::WalkPlacements(const core::Context& ctx,
                                    const std::function<void(std::vector<apitypes::Placement>&)>& take) const {
  // Hands each page to take as it is read, without gathering them. If a later page fails, take has
  // already received the earlier pages.
  return walkPages<apitypes::Placement>(ctx, *this, kPlacements.path, {}, take);
}

core::Result<apitypes::Placement> Client::GetPlacement(const core::Context& ctx, std::string_view name) const {
  return GetItem<apitypes::Placement>(ctx, kPlacements, name);
}

core::Result<apitypes::Placement> Client::CheckPlacementImage(const core::Context& ctx, std::string_view name) const {
  // The same item GET, with checkImage=true added to its query.
  const std::string path = TRY(kPlacements.Item(name)) + "?checkImage=true";
  return DoAs<apitypes::Placement>(ctx, "GET", path);
}

core::Result<apitypes::Placement> Client::CreatePlacement(const core::Context& ctx,
                                                          const apitypes::Placement& placement) const {
  return DoAs<apitypes::Placement>(ctx, "POST", kPlacements.path, &placement);
}

core::Result<apitypes::DryRunResult> Client::DryRunPlacement(const core::Context& ctx,
                                                             const apitypes::Placement& placement) const {
  // Sends the same body as a create to the collection's dry-run path and reads a DryRunResult
  // instead of a placement.
  return DoAs<apitypes::DryRunResult>(ctx, "POST", kPlacements.DryRun(), &placement);
}

core::Result<apitypes::Placement> Client::UpdatePlacement(const core::Context& ctx, std::string_view name,
                                                          const apitypes::PlacementPatch& patch) const {
  // Item can fail for the given name, and then TRY returns before any request goes out.
  const std::string path = TRY(kPlacements.Item(name));
  return DoAs<apitypes::Placement>(ctx, "PATCH", path, &patch);
}

core::Status Client::DeletePlacement(const core::Context& ctx, std::string_view name) const {
  return DeleteItem(ctx, kPlacements, name);
}

core::Result<apitypes::Placement> Client::RollbackPlacement(const core::Context& ctx, std::string_view name) const {
  const std::string path = TRY(kPlacements.Item(name)) + "/rollback";
  // A body-less POST; the answer is the placement after the action.
  return DoAs<apitypes::Placement>(ctx, "POST", path);
}

core::Result<apitypes::Placement> Client::RestartPlacement(const core::Context& ctx, std::string_view name) const {
  const std::string path = TRY(kPlacements.Item(name)) + "/restart";
  return DoAs<apitypes::Placement>(ctx, "POST", path);
}

core::Result<apitypes::Placement> Client::SuspendPlacement(const core::Context& ctx, std::string_view name) const {
  apitypes::PlacementPatch patch;
  // Only DesiredState is set, so the PATCH goes through UpdatePlacement with its name check and
  // leaves the other fields at their defaults.
  patch.DesiredState = "Suspended";
  return UpdatePlacement(ctx, name, patch);
}

core::Result<apitypes::Placement> Client::ResumePlacement(const core::Context& ctx, std::string_view name) const {
  apitypes::PlacementPatch patch;
  // The same PATCH as a suspend, with "Running" as the desired state.
  patch.DesiredState = "Running";
  return UpdatePlacement(ctx, name, patch);
}

}  // namespace client
