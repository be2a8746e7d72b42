#pragma once
// The fields of a placement that a patch changes in place, as one table:
// each row pairs a member of the record with the member of the patch that
// replaces it. A stack plan walks it to compare the file's placement with
// the server's and fill the patch, and again to clear those fields before
// it compares the rest as fixed; `placement update` walks it to tell a
// patch that changes nothing. A field added here is planned, cleared and
// counted by all three at once.
//
// Two members of the patch have no row: `desiredState` (suspend and resume
// set it) and `idlePolicy` (a plan compares it as a fixed field). The
// serving block has its own table, for the members of it that change in
// place.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "apitypes/patch.h"
#include "apitypes/placement.h"
#include "apitypes/serving.h"

namespace apitypes {

/// One field that changes in place: its name on the wire (as a plan's
/// change line names it), its member `inRecord` of `Record` and its member
/// `inPatch` of `Patch`. `served`, when set, is how the server's record
/// reads when it leaves the field unset (its value counted so); without it
/// the record's value counts as it is.
template <class Record, class Value, class Patch, class PatchValue>
struct PatchField {
  std::string_view name;
  Value Record::*inRecord;
  std::optional<PatchValue> Patch::*inPatch;
  Value (*served)(const Value&) = nullptr;

  /// The record's value of this field, counted as `served` says.
  Value servedValue(const Record& record) const {
    return served != nullptr ? served(record.*inRecord) : record.*inRecord;
  }
};

/// The placement's fields that change in place, in the order of a plan's
/// change lines. A placement runs one replica when it names none (or fewer)
/// and is seen by the tenant when it names no visibility.
inline constexpr std::tuple kPlacementPatchFields{
    PatchField{"flavor", &Placement::Flavor, &PlacementPatch::Flavor},
    PatchField{"replicas", &Placement::Replicas, &PlacementPatch::Replicas,
               +[](const int32_t& n) -> int32_t { return n <= 0 ? 1 : n; }},
    PatchField{"teams", &Placement::Teams, &PlacementPatch::Teams},
    PatchField{"visibility", &Placement::Visibility, &PlacementPatch::Visibility,
               +[](const std::string& v) -> std::string { return v.empty() ? "tenant" : v; }},
    PatchField{"startupDeadlineSeconds", &Placement::StartupDeadlineSeconds, &PlacementPatch::StartupDeadlineSeconds},
    PatchField{"schedule", &Placement::Schedule, &PlacementPatch::Schedule},
    PatchField{"labels", &Placement::Labels, &PlacementPatch::Labels},
};

/// The serving block's fields that change in place, in the same order.
inline constexpr std::tuple kServingPatchFields{
    PatchField{"serving.image", &Serving::Image, &ServingPatch::Image},
    PatchField{"serving.command", &Serving::Command, &ServingPatch::Command},
    PatchField{"serving.args", &Serving::Args, &ServingPatch::Args},
    PatchField{"serving.env", &Serving::Env, &ServingPatch::Env},
};

/// Calls `visit(row)` for every row of `table`, in order.
template <class Table, class Visit>
void ForEachField(const Table& table, Visit&& visit) {
  std::apply([&](const auto&... row) { (visit(row), ...); }, table);
}

}  // namespace apitypes
