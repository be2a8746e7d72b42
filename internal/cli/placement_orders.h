#pragma once
// The placement commands that order and change placements: create, update,
// delete, rollback, restart, suspend and resume; the ones that read one
// placement: show, logs and status; and the small helpers the order ones
// share with other order commands (the start budget, the idle rule, the
// external reference, the call hint and the warning about "latest").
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
#include "internal/cli/root.h"
#include "internal/cmdline/command.h"

namespace cli {

// ---- commands ------------------------------------------------------------------

/// `placement create [NAME] [flags] [-- ENGINE ARGS...]` (placement_create.cpp).
std::unique_ptr<cmdline::Command> newPlacementCreateCommand(rootOptions& opts);
/// `placement update NAME [flags] [-- ENGINE ARGS...]` (placement_update.cpp).
std::unique_ptr<cmdline::Command> newPlacementUpdateCommand(rootOptions& opts);
/// `placement delete NAME` (rm), after a confirmation (placement_lifecycle.cpp).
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

// ---- reading commands (placement_show.cpp) -----------------------------------------

/// `placement show NAME` (get): the record with -o, the detail view at a
/// terminal, YAML otherwise.
std::unique_ptr<cmdline::Command> newPlacementShowCommand(rootOptions& opts);
/// `placement logs NAME`: the engine log through the log flags.
std::unique_ptr<cmdline::Command> newPlacementLogsCommand(rootOptions& opts);
/// `placement status NAME`: the live screen at a terminal, else one snapshot.
std::unique_ptr<cmdline::Command> newPlacementStatusCommand(rootOptions& opts);

// ---- shared helpers (placement_create.cpp) -------------------------------------------

/// The start budget `d` in whole seconds (truncated). Fails with
/// "--startup-deadline must be at least 1m (got %s)" below one minute and
/// with "--startup-deadline must be at most %s (got %s)" when the seconds do
/// not fit a signed 32-bit number.
core::Result<int32_t> deadlineSeconds(core::Duration d);

/// The idle rule of `--idle`: "" or "none" switch it off (action "none"),
/// anything else suspends after that text, which the server judges.
apitypes::IdlePolicy idlePolicyFlag(std::string_view value);

/// SYSTEM[/ID[/OWNER]] as an ExternalRef; later parts may be empty. Fails
/// with "--external-ref wants SYSTEM[/ID[/OWNER]] (got %q)" for an empty
/// first part or four parts and more.
core::Result<apitypes::ExternalRef> parseExternalRef(std::string_view text);

/// "call it at URL with model %q (this environment's gateway)" for a
/// placement whose status names a gateway URL (the served name, else the
/// placement's name); empty otherwise.
std::string callHint(const apitypes::Placement& placement);

/// Writes `text` to `out` and flushes it; a stream that fails gives the
/// frame's write error.
core::Status writeText(std::ostream& out, std::string_view text);

/// Warns on `err` when `image` means the tag "latest" (no tag, or
/// ":latest") and is not pinned by digest.
void warnLatestTag(std::ostream& err, std::string_view image);

}  // namespace cli
