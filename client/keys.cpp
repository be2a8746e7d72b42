// API keys of the tenant's gateway.

#include "client/client.h"
#include "client/paging.h"
#include "client/segment.h"

namespace client {
namespace {

constexpr std::string_view kKeys = "/v1/keys";

core::Result<std::string> keyPath(std::string_view name) {
  return itemPath(kKeys, "key name", name);
}

}  // namespace

core::Result<std::vector<apitypes::ApiKey>> Client::ListKeys(const core::Context& ctx) const {
  return listAll<apitypes::ApiKey>(ctx, *this, kKeys);
}

core::Result<apitypes::ApiKeyCreated> Client::CreateKey(const core::Context& ctx,
                                                        const apitypes::ApiKeyCreateRequest& request) const {
  return DoAs<apitypes::ApiKeyCreated>(ctx, "POST", kKeys, &request);
}

core::Result<apitypes::ApiKeyRotateResult> Client::RotateKey(const core::Context& ctx, std::string_view name) const {
  const std::string path = TRY(keyPath(name)) + "/rotate";
  return DoAs<apitypes::ApiKeyRotateResult>(ctx, "POST", path);
}

core::Status Client::DeleteKey(const core::Context& ctx, std::string_view name) const {
  const std::string path = TRY(keyPath(name));
  return Do(ctx, "DELETE", path, nullptr, nullptr);
}

}  // namespace client
