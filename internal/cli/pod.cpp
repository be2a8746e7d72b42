// The `pod` command tree, `pod list` and `pod logs`.

#include "internal/cli/workloads.h"
#include "internal/cli/ui.h"

namespace cli {

std::string podPhase(const apitypes::Pod& pod) {
  if (pod.Terminating) return "Terminating";
  return orDash(pod.Phase);
}

}  // namespace cli
