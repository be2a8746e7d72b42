#pragma once
// Models, model stores and storage credentials: the `model` tree (the
// catalog, and the tenant's own models with import, register, copy and
// their waits), `model-store` and `credential`, with the cell formatters
// their tables print through.

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "apitypes/model.h"
#include "apitypes/store.h"
#include "internal/cli/frame/root.h"
#include "internal/cmdline/command.h"

namespace cli {

/// `model` (models): the catalog and the tenant's own models.
std::unique_ptr<cmdline::Command> newModelCommand(rootOptions& opts);
/// `model-store` (model-stores, store): stores the tenant brings.
std::unique_ptr<cmdline::Command> newModelStoreCommand(rootOptions& opts);
/// `credential` (credentials, cred): storage credentials.
std::unique_ptr<cmdline::Command> newCredentialCommand(rootOptions& opts);

// ---- catalog cells (models/model.cpp) -------------------------------------------------------

/// The PRICE (EUR) cell: the first way the model is billed, "-" for none.
std::string formatPrice(const std::optional<apitypes::ModelPricing>& pricing);
/// The CONTEXT cell: 128k for multiples of 1024, 512 below 1000, else
/// thousands rounded half to even; "-" for none.
std::string formatContext(int64_t tokens);
/// The IN>OUT cell: "text,image>text"; "-" without a record.
std::string formatModalities(const std::optional<apitypes::ModelModalities>& modalities);
/// The TOOLS cell: yes, no, or "-" when unknown.
std::string formatTools(const std::optional<bool>& tools);
/// The ENDS (SUCCESSOR) cell: "DATE (SUCCESSOR)", "?" for an unknown date.
std::string formatDeprecation(const std::optional<apitypes::ModelDeprecation>& deprecation);

// ---- own models (models/model.cpp) -----------------------------------------------------------

/// Bytes as "%d B" below 1024, else "%.1f KiB" ... "%.1f EiB", the unit
/// chosen before rounding (1048575 is 1024.0 KiB).
std::string humanSize(int64_t bytes);
/// The text form of one own model.
void printModel(std::ostream& out, const apitypes::RegisteredModel& model);

// ---- stores (models/registry.cpp) -------------------------------------------------------------

/// The abilities of a store: read,write,list,revisions as far as true; "-"
/// for none.
std::string capsString(const apitypes::StoreCapabilities& caps);

}  // namespace cli
