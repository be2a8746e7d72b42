#pragma once
// The tenant's own surroundings of its orders: custom domains, the source
// allowlist of the browser surfaces, the workspace gateway, hosted agents
// and LoRA adapters.
//
//   root.AddCommand(newDomainCommand(opts));

#include <memory>

#include "internal/cli/frame/root.h"
#include "internal/cmdline/command.h"

namespace cli {

/// `adapter` (adapters): LoRA adapters hosted on placements.
std::unique_ptr<cmdline::Command> newAdapterCommand(rootOptions& opts);
/// `agent` (agents): hosted agent instances in the workspace.
std::unique_ptr<cmdline::Command> newAgentCommand(rootOptions& opts);
/// `domain` (domains): own domains bound to the workspace by CNAME.
std::unique_ptr<cmdline::Command> newDomainCommand(rootOptions& opts);
/// `access` (allowlist): the networks that reach the browser surfaces.
std::unique_ptr<cmdline::Command> newAccessCommand(rootOptions& opts);
/// `workspace`: the workspace gateway and its admin key.
std::unique_ptr<cmdline::Command> newWorkspaceCommand(rootOptions& opts);

}  // namespace cli
