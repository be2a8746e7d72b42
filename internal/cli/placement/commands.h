#pragma once
// The placement commands that order and change placements: create, update,
// delete, rollback, restart, suspend and resume; the ones that read one
// placement: show, logs and status. The small helpers the order ones share
// with other order commands are in internal/cli/order/orders.h.
//
// The placement tree adds them in its fixed order:
//
//   placement.AddCommand(newPlacementCreateCommand(opts));
//   placement.AddCommand(newPlacementUpdateCommand(opts));
//   ...
//   placement.AddCommand(newPlacementSuspendCommand(opts));
//
// Every command here checks its flags without a request first, then -o,
// then talks to the server; change commands send only what the user gave.

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "apitypes/placement.h"
#include "core/duration.h"
#include "core/error.h"
#include "internal/cli/order/orders.h"
#include "internal/cli/frame/root.h"
#include "internal/cmdline/command.h"

namespace cli {

// ---- commands ------------------------------------------------------------------

/// `placement create [NAME] [flags] [-- ENGINE ARGS...]` (placement/create.cpp).
std::unique_ptr<cmdline::Command> newPlacementCreateCommand(rootOptions& opts);
/// `placement update NAME [flags] [-- ENGINE ARGS...]` (placement/update.cpp).
std::unique_ptr<cmdline::Command> newPlacementUpdateCommand(rootOptions& opts);
/// `placement delete NAME` (rm), after a confirmation (placement/lifecycle.cpp).
std::unique_ptr<cmdline::Command> newPlacementDeleteCommand(rootOptions& opts);
/// `placement rollback NAME`.
std::unique_ptr<cmdline::Command> newPlacementRollbackCommand(rootOptions& opts);
/// `placement restart NAME`.
std::unique_ptr<cmdline::Command> newPlacementRestartCommand(rootOptions& opts);
/// A command that patches the desired state of one placement to `target`
/// ("Suspended" or "Running"); `info` holds its use line and help texts.
std::unique_ptr<cmdline::Command> newPlacementDesiredStateCommand(rootOptions& opts, cmdline::CommandInfo info,
                                                                  std::string target);
/// `placement suspend NAME`: desired state Suspended.
std::unique_ptr<cmdline::Command> newPlacementSuspendCommand(rootOptions& opts);
/// `placement resume NAME`: desired state Running.
std::unique_ptr<cmdline::Command> newPlacementResumeCommand(rootOptions& opts);

// ---- reading commands (placement/reading.cpp) -----------------------------------------

/// `placement show NAME` (get): the record with -o, the detail view at a
/// terminal, YAML otherwise.
std::unique_ptr<cmdline::Command> newPlacementShowCommand(rootOptions& opts);
/// `placement logs NAME`: the engine log through the log flags.
std::unique_ptr<cmdline::Command> newPlacementLogsCommand(rootOptions& opts);
/// `placement status NAME`: the live screen at a terminal, else one snapshot.
std::unique_ptr<cmdline::Command> newPlacementStatusCommand(rootOptions& opts);

}  // namespace cli
