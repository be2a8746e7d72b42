#pragma once
// The `pod` command family (pods), and the unit and card cells of `pod
// metrics` that only it prints; the cells it shares with the status screen
// are in internal/cli/views/cells.h.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "apitypes/pod.h"
#include "internal/cli/frame/root.h"
#include "internal/cmdline/command.h"

namespace cli {

/// `pod` (pods): the pods of the caller's orders; list, logs and metrics.
/// Further subcommands join in newPodCommand (pod/pod.cpp), after metrics.
std::unique_ptr<cmdline::Command> newPodCommand(rootOptions& opts);

// ---- metrics cells (pod/metrics.cpp) ------------------------------------------

/// `cores`, or "-" for 0 (a request or limit not set).
std::string coresOrDash(int64_t milliCores);
/// `mibToGiB`, or "-" for 0.
std::string mibOrDash(int64_t mib);
/// `cores` of a measured value, "-" when not measured.
std::string milliCoreCell(const std::optional<int64_t>& milliCores);
/// `mibToGiB` of a measured value, "-" when not measured.
std::string mibCell(const std::optional<int64_t>& mib);
/// `byteRate` of a measured value, "-" when not measured.
std::string rateCell(const std::optional<int64_t>& bytesPerSecond);
/// "REQUEST / LIMIT" of millicores, each "-" when 0.
std::string milliCoreLimit(int64_t request, int64_t limit);
/// "REQUEST / LIMIT" of MiB, each "-" when 0.
std::string mibLimit(int64_t request, int64_t limit);

/// What the pod holds of the card: "24.0 GiB booked" without the card's
/// size, "slice of 80.0 GiB, shared" or "..., sole tenant", "whole card (80.0 GiB)".
std::string bookedShareCell(const apitypes::PodGPU& gpu);
/// The card's compute load: "- (card shared)" on a shared card (the figure
/// would be mostly somebody else's work), "P%" when measured, else "-".
std::string computeCell(const apitypes::PodGPU& gpu);

}  // namespace cli
