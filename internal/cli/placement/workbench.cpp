// The workbench mode of placement create: the platform's managed workbench
// image (code-server and JupyterLab) on a placement without a model, its
// HTTPS port behind a password gate, and the gate's workspace secret.
//
// The gate secret is written last, right before the create request, so that
// a refused flag never rotates a password it then does not use; a create
// that the server refuses leaves the new secret in place (the user was shown
// its password).

#include <string.h>

#include "client/client.h"
#include "core/digest.h"
#include "internal/cli/frame/config.h"
#include "internal/cli/placement/workbench.h"

// The workbench image of this build, digest-pinned on the platform's
// registry: a build setting (cmake -DHALVON_WORKBENCH_IMAGE=..., default in
// internal/cli/CMakeLists.txt).
#ifndef HALVON_WORKBENCH_IMAGE
#error "HALVON_WORKBENCH_IMAGE is set by internal/cli/CMakeLists.txt"
#endif

namespace cli {
namespace {

constexpr std::string_view kWorkbenchImage = HALVON_WORKBENCH_IMAGE;
constexpr std::string_view kWorkbenchProfile = "workbench";
constexpr int32_t kWorkbenchPort = 8443;  // code-server
constexpr std::string_view kGateSuffix = "-gate";
constexpr std::string_view kGatePasswordKey = "EXPOSE_PASSWORD";
// The gate's own default user; a secret of the user's may name another
// through EXPOSE_USER.
constexpr std::string_view kGateUser = "halvon";
constexpr size_t kGatePasswordBytes = 18;  // 24 characters of Base64, no padding

// Overwrites the bytes of `text` before it goes away.
void Scrub(std::string& text) {
  if (!text.empty()) explicit_bzero(text.data(), text.size());
  text.clear();
}

}  // namespace

std::string_view defaultWorkbenchImage() { return kWorkbenchImage; }

core::Result<std::string> newGatePassword() {
  auto bytes = core::RandomBytes(kGatePasswordBytes);
  if (!bytes) return core::Fail("drawing the gate password: no secure random source");
  std::string password = core::Base64Url(*bytes, false);
  Scrub(*bytes);
  return password;
}

core::Result<std::optional<gateSecret>> applyWorkbench(const rootOptions& opts, apitypes::Placement& placement,
                                                       servingFlags& flags, int32_t& exposePort,
                                                       std::string& exposeSecret, bool dryRun) {
  if (!placement.Model.empty()) {
    return core::Fail("--workbench runs without a model - drop --model (models are called through OPENAI_BASE_URL)");
  }
  if (!flags.imageGiven && (!placement.Serving || placement.Serving->Image.empty())) {
    const std::string override = env(opts.runtime, "WORKBENCH_IMAGE");
    flags.image = override.empty() ? std::string(kWorkbenchImage) : override;
    flags.imageGiven = true;
    flags.anythingGiven = true;
  }
  if (placement.Profile.empty()) placement.Profile = kWorkbenchProfile;
  if (exposePort == 0) exposePort = kWorkbenchPort;
  if (!exposeSecret.empty()) return std::optional<gateSecret>();
  if (placement.Name.empty()) return core::Fail("--workbench needs a NAME (the gate secret is named after it)");
  exposeSecret = placement.Name + std::string(kGateSuffix);
  if (dryRun) return std::optional<gateSecret>();
  return std::optional<gateSecret>(gateSecret{.name = exposeSecret});
}

core::Status writeGateSecret(const core::Context& ctx, const ::client::Client& c, std::ostream& err,
                             const gateSecret& gate) {
  std::string password = TRY(newGatePassword());
  apitypes::WorkspaceSecret secret;
  secret.Name = gate.name;
  secret.Data.emplace(std::string(kGatePasswordKey), password);
  auto stored = c.PutSecret(ctx, secret);
  Scrub(secret.Data[std::string(kGatePasswordKey)]);
  if (!stored) {
    Scrub(password);
    return core::Fail(core::Error::Wrap("creating the gate secret " + gate.name, stored.error()));
  }
  err << "gate of the workbench: user " << kGateUser << ", password " << password << " (shown once; workspace secret "
      << gate.name << " - rotate with: halvon-ai secret create " << gate.name << " --from-stdin " << kGatePasswordKey
      << ")\n";
  err.flush();
  Scrub(password);
  return core::Ok();
}

}  // namespace cli
