#pragma once
// The small helpers that order commands share: the start budget, the idle
// rule, the external reference, the instants of --start, --end and
// --expires, the call hint and the warning about "latest".

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "apitypes/placement.h"
#include "core/duration.h"
#include "core/error.h"
#include "core/time.h"

namespace cli {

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

/// The RFC 3339 instant of flag `flag`'s value `text`, none for an empty
/// one. A bad one fails with "`flag`: <cause> (want RFC3339)", or with
/// "... (want RFC3339, e.g. `example`)" when `example` is not empty.
core::Result<std::optional<core::Time>> instantFlag(std::string_view flag, std::string_view text,
                                                    std::string_view example = {});

/// "call it at URL with model %q (this environment's gateway)" for a
/// placement whose status names a gateway URL (the served name, else the
/// placement's name); empty otherwise.
std::string callHint(const apitypes::Placement& placement);

/// Warns on `err` when `image` means the tag "latest" (no tag, or
/// ":latest") and is not pinned by digest.
void warnLatestTag(std::ostream& err, std::string_view image);

}  // namespace cli
