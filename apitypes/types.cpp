// Values derived from a placement for its readers.

#include "apitypes/placement.h"

namespace apitypes {

std::string EffectiveProfile(const Placement& placement) {
  if (!placement.Profile.empty()) return placement.Profile;
  if (!placement.Model.empty()) return "serving";
  if (placement.Serving && placement.Serving->Workspace) return "workspace";
  return "generic";
}

}  // namespace apitypes
