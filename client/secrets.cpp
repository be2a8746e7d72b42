// Workspace secrets: named sets of environment variables for orders.

#include "client/client.h"
#include "client/paging.h"
#include "client/segment.h"

namespace client {
namespace {

constexpr std::string_view kSecrets = "/v1/secrets";

core::Result<std::string> secretPath(std::string_view name) {
  return itemPath(kSecrets, "secret name", name);
}

}  // namespace

core::Result<std::vector<apitypes::WorkspaceSecret>> Client::ListSecrets(const core::Context& ctx) const {
  return listAll<apitypes::WorkspaceSecret>(ctx, *this, kSecrets);
}

core::Result<apitypes::WorkspaceSecret> Client::GetSecret(const core::Context& ctx, std::string_view name) const {
  const std::string path = TRY(secretPath(name));
  return DoAs<apitypes::WorkspaceSecret>(ctx, "GET", path);
}

core::Result<apitypes::WorkspaceSecret> Client::PutSecret(const core::Context& ctx,
                                                          const apitypes::WorkspaceSecret& secret) const {
  // The record names itself: no separate name can point the write elsewhere.
  const std::string path = TRY(secretPath(secret.Name));
  return DoAs<apitypes::WorkspaceSecret>(ctx, "PUT", path, &secret);
}

core::Status Client::DeleteSecret(const core::Context& ctx, std::string_view name) const {
  const std::string path = TRY(secretPath(name));
  return Do(ctx, "DELETE", path, nullptr, nullptr);
}

}  // namespace client
