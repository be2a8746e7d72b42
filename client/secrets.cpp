// Workspace secrets: named sets of environment variables for orders.

#include "client/client.h"
#include "client/paging.h"
#include "client/segment.h"

namespace client {
namespace {

constexpr std::string_view kSecrets = "/v1/secrets";

core::Result<std::string> secretPath(std::string_view name) {
  return std::string(kSecrets) + "/" + TRY(pathSegment("secret name", name));
}

}  // namespace

core::Result<std::vector<apitypes::WorkspaceSecret>> Client::ListSecrets(const core::Context& ctx) const {
  return listAll<apitypes::WorkspaceSecret>(ctx, *this, kSecrets);
}

core::Result<apitypes::WorkspaceSecret> Client::GetSecret(const core::Context& ctx, std::string_view name) const {
  const std::string path = TRY(secretPath(name));
  apitypes::WorkspaceSecret secret;
  TRY(Do(ctx, "GET", path, nullptr, &secret));
  return secret;
}

core::Result<apitypes::WorkspaceSecret> Client::PutSecret(const core::Context& ctx,
                                                          const apitypes::WorkspaceSecret& secret) const {
  // The record names itself: no separate name can point the write elsewhere.
  const std::string path = TRY(secretPath(secret.Name));
  apitypes::WorkspaceSecret stored;
  TRY(Do(ctx, "PUT", path, &secret, &stored));
  return stored;
}

core::Status Client::DeleteSecret(const core::Context& ctx, std::string_view name) const {
  const std::string path = TRY(secretPath(name));
  return Do(ctx, "DELETE", path, nullptr, nullptr);
}

}  // namespace client
