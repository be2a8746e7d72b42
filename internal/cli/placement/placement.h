#pragma once
// The `placement` command family (placements, mplace), and the PODS cell of
// its list. The subcommands are in internal/cli/placement/commands.h.
//
//   root.AddCommand(newPlacementCommand(opts));

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/context.h"
#include "internal/cli/frame/root.h"
#include "internal/cmdline/command.h"

namespace client {
class Client;  // client/client.h
}

namespace cli {

/// `placement` (placements, mplace): the tenant's model placements.
std::unique_ptr<cmdline::Command> newPlacementCommand(rootOptions& opts);

/// Placement name to the names of its pods, in the order the pod list gave them.
using podMap = std::map<std::string, std::vector<std::string>>;

/// The pods of the caller's placements, or nullopt when `nonEmpty` is false
/// (no request then) or the pod list fails (quietly: the caller leaves its
/// PODS column out). Pods of other owners than placements are skipped.
std::optional<podMap> podsByOrder(const core::Context& ctx, const ::client::Client& c, bool nonEmpty);

/// The PODS cell: "-" for none, one or two names joined by ",", more as the
/// first two and " +N" for the rest (a,b +1).
std::string podColumn(const std::vector<std::string>& names);

}  // namespace cli
