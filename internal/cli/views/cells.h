#pragma once
// The cells that the order lists of several families and the placement views
// share: the phase and age cells of list rows, the capacity cell of an
// order, the unit and card cells of pod metrics and the pod phase.
//
//   rows.push_back({p.Name, phaseOf(p), ageOf(opts, p.CreatedAt), ...});
//
// The age cells read the clock of the run (rootOptions::runtime.now), so
// tests fix "now" by handing in a Runtime with a clock of their own.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apitypes/placement.h"
#include "apitypes/pod.h"
#include "core/time.h"
#include "internal/cli/frame/root.h"

namespace cli {

// ---- list cells ----------------------------------------------------------------

/// The status phase of `placement`, or "-" without a status or phase.
std::string phaseOf(const apitypes::Placement& placement);

/// The age of `instant` at `now`, cut toward zero: "%ds" under a minute
/// (negative for an instant in the future), "%dm" under an hour, "%dh"
/// under 48 hours, then "%dd"; "-" without an instant.
std::string ageSince(core::Time now, const std::optional<core::Time>& instant);
/// The age of `instant` up to now by the clock of the run.
std::string ageSince(const rootOptions& opts, const std::optional<core::Time>& instant);
/// The AGE cell of a list row: the age of `createdAt`, "-" without one.
std::string ageOf(const rootOptions& opts, const std::optional<core::Time>& createdAt);

/// The FLAVOR cell of an order: the flavor; without one "CLASS xUNITS" when
/// a GPU class is set; else "-".
std::string capacityOf(std::string_view flavor, std::string_view gpuClass, int32_t units);

// ---- pod cells -------------------------------------------------------------------
// Quantities as the views show them. Arithmetic is done in 64 bits, so large
// MiB and byte figures never overflow.

/// MiB as GiB: "%.1f GiB" below 100 GiB, else "%.0f GiB" (1536 gives 1.5 GiB).
std::string mibToGiB(int64_t mib);
/// Millicores: "%.2f cores" from 1000 on, else "%dm" (999m, 1.00 cores).
std::string cores(int64_t milliCores);
/// Bytes per second on steps of 1024: "%d B/s", "%.0f kB/s", "%.1f MB/s", "%.1f GB/s".
std::string byteRate(int64_t bytesPerSecond);

/// "USED / BOOKED (P%)" of one card ("- / BOOKED" when not measured; no
/// percentage when nothing is booked).
std::string gpuMemCell(const apitypes::PodGPU& gpu);
/// GPU memory of all cards of a pod: used (of the cards that report it) /
/// booked (of all) with the percentage; "- / BOOKED" when no card reports;
/// "-" without cards.
std::string podGPUSummary(const std::vector<apitypes::PodGPU>& gpus);

/// The phase shown for a pod: "Terminating" whenever it is terminating,
/// else its phase, "-" when empty.
std::string podPhase(const apitypes::Pod& pod);

}  // namespace cli
