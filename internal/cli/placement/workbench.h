#pragma once
// The workbench mode of placement create: the platform's managed workbench
// image on a placement without a model, its HTTPS port behind a password
// gate, and the gate's workspace secret (placement/workbench.cpp).
//
//   std::optional<gateSecret> gate;
//   if (workbench) gate = TRY(applyWorkbench(opts, p, serving, exposePort, exposeSecret, dryRun));
//   ... every other check of the order ...
//   if (gate) TRY(writeGateSecret(ctx, c, cmd.ErrOrStderr(), *gate));

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "apitypes/placement.h"
#include "core/context.h"
#include "core/error.h"
#include "internal/cli/frame/root.h"
#include "internal/cli/order/serving_flags.h"

namespace client {
class Client;  // client/client.h
}

namespace cli {

/// The workbench image of this build (digest-pinned; see HALVON_WORKBENCH_IMAGE).
std::string_view defaultWorkbenchImage();

/// The gate secret that a workbench order still has to write before its
/// create request. Holds no password: that is drawn when it is written.
struct gateSecret {
  std::string name;  // NAME-gate
};

/// Turns `placement` into the managed workbench: refuses a model, fills in
/// the workbench image (WORKBENCH_IMAGE overrides the build's) unless an
/// image is given, the profile "workbench", port 8443 for `exposePort` and,
/// without `exposeSecret`, the gate secret NAME-gate as `exposeSecret`.
/// Writes nothing: when a gate secret must be written (no `exposeSecret`,
/// no dry run) it is returned, and the caller writes it with
/// writeGateSecret once every other check of the order has passed.
core::Result<std::optional<gateSecret>> applyWorkbench(const rootOptions& opts, apitypes::Placement& placement,
                                                       servingFlags& flags, int32_t& exposePort,
                                                       std::string& exposeSecret, bool dryRun);

/// Draws a new gate password, stores it as the workspace secret `gate` (the
/// one key EXPOSE_PASSWORD) and writes the one line that shows it to `err`.
/// The password is kept nowhere else.
core::Status writeGateSecret(const core::Context& ctx, const ::client::Client& c, std::ostream& err,
                             const gateSecret& gate);

/// 18 bytes of the secure random source as URL-safe Base64 without padding.
core::Result<std::string> newGatePassword();

}  // namespace cli
