#pragma once
// The capacity catalog: the `flavor`, `gpu-class`, `engine` and `examples`
// command families, and the cells and the slot table their lists print.

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "apitypes/catalog.h"
#include "apitypes/example.h"
#include "core/error.h"
#include "internal/cli/frame/root.h"
#include "internal/cmdline/command.h"

namespace cli {

// ---- command families ---------------------------------------------------------

/// `flavor` (flavors): the bookable capacity products (catalog/flavor.cpp).
std::unique_ptr<cmdline::Command> newFlavorCommand(rootOptions& opts);
/// `gpu-class` (gpu-classes, gpuclass): the ledger view of GPU units (catalog/gpu_class.cpp).
std::unique_ptr<cmdline::Command> newGPUClassCommand(rootOptions& opts);
/// `engine` (engines): the platform's engine defaults and the own-image contract (catalog/engine.cpp).
std::unique_ptr<cmdline::Command> newEngineCommand(rootOptions& opts);
/// `examples` (example): measured placement configurations (catalog/examples.cpp).
std::unique_ptr<cmdline::Command> newExamplesCommand(rootOptions& opts);

// ---- cells (catalog/flavor.cpp, catalog/examples.cpp) -------------------------------

/// "%.2f EUR/h" above 0, else "-".
std::string priceOf(double eurPerHour);
/// "?" when unknown, else "yes" or "no".
std::string availableOf(const std::optional<bool>& available);
/// The visibility, "public" when empty.
std::string visibilityOf(std::string_view visibility);
/// The GPU text, or the card count when the text is empty.
std::string gpusOf(std::string_view gpus, int32_t cardCount);
/// The START and END table of bookable windows, each time in the local
/// zone as RFC 3339 without fractions.
core::Status renderSlotTable(const rootOptions& opts, std::ostream& out, const apitypes::GPUSlotList& slots);
/// The decode rate over `measurements`: "%.1f" when lowest and highest are
/// equal, "%.1f-%.1f" otherwise, "-" without measurements.
std::string decodeRange(const std::vector<apitypes::ExampleMeasurement>& measurements);

}  // namespace cli
