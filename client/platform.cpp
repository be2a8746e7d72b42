// The platform's own endpoints: server version, the release manifest of
// this program, and single sign-on discovery and token exchange.

#include "client/client.h"

namespace client {

core::Result<apitypes::VersionInfo> Client::Version(const core::Context& ctx) const {
  return DoAs<apitypes::VersionInfo>(ctx, "GET", "/v1/version");
}

core::Result<apitypes::CLIRelease> Client::Release(const core::Context& ctx) const {
  return DoAs<apitypes::CLIRelease>(ctx, "GET", "/download/");
}

core::Result<std::optional<apitypes::SSOInfo>> Client::SSOInfo(const core::Context& ctx) const {
  apitypes::SSOInfo info;
  if (auto done = Do(ctx, "GET", "/v1/auth/sso", nullptr, &info); !done) {
    // A server without single sign-on has no discovery route.
    if (IsNotFound(done.error())) return std::nullopt;
    return core::Fail(done.error());
  }
  return info;
}

core::Result<apitypes::SSOExchangeResponse> Client::ExchangeSSOToken(const core::Context& ctx,
                                                                     std::string_view accessToken) const {
  const apitypes::SSOExchangeRequest request{.AccessToken = std::string(accessToken)};
  return DoAs<apitypes::SSOExchangeResponse>(ctx, "POST", "/v1/auth/exchange", &request);
}

}  // namespace client
