// Control tokens: credentials for the control plane itself.

#include "client/client.h"
#include "client/paging.h"
#include "client/segment.h"

namespace client {
namespace {

constexpr std::string_view kControlTokens = "/v1/control-tokens";

core::Result<std::string> controlTokenPath(std::string_view name) {
  return itemPath(kControlTokens, "control token name", name);
}

}  // namespace

core::Result<std::vector<apitypes::ControlToken>> Client::ListControlTokens(const core::Context& ctx) const {
  return listAll<apitypes::ControlToken>(ctx, *this, kControlTokens);
}

core::Result<apitypes::ControlTokenCreated> Client::CreateControlToken(
    const core::Context& ctx, const apitypes::ControlTokenCreateRequest& request) const {
  return DoAs<apitypes::ControlTokenCreated>(ctx, "POST", kControlTokens, &request);
}

core::Result<apitypes::ControlTokenRotateResult> Client::RotateControlToken(const core::Context& ctx,
                                                                            std::string_view name) const {
  const std::string path = TRY(controlTokenPath(name)) + "/rotate";
  return DoAs<apitypes::ControlTokenRotateResult>(ctx, "POST", path);
}

core::Status Client::DeleteControlToken(const core::Context& ctx, std::string_view name) const {
  const std::string path = TRY(controlTokenPath(name));
  return Do(ctx, "DELETE", path, nullptr, nullptr);
}

}  // namespace client
