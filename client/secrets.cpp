// Workspace secrets: named sets of environment variables for orders.

#include "client/client.h"
#include "client/paging.h"
#include "client/segment.h"

namespace client {
namespace {

constexpr Collection kSecrets{.path = "/v1/secrets", .kind = "secret name"};

}  // namespace

core::Result<std::vector<apitypes::WorkspaceSecret>> Client::ListSecrets(const core::Context& ctx) const {
  return listAll<apitypes::WorkspaceSecret>(ctx, *this, kSecrets.path);
}

core::Result<apitypes::WorkspaceSecret> Client::GetSecret(const core::Context& ctx, std::string_view name) const {
  return GetItem<apitypes::WorkspaceSecret>(ctx, kSecrets, name);
}

core::Result<apitypes::WorkspaceSecret> Client::PutSecret(const core::Context& ctx,
                                                          const apitypes::WorkspaceSecret& secret) const {
  // The record names itself: no separate name can point the write elsewhere.
  const std::string path = TRY(kSecrets.Item(secret.Name));
  return DoAs<apitypes::WorkspaceSecret>(ctx, "PUT", path, &secret);
}

core::Status Client::DeleteSecret(const core::Context& ctx, std::string_view name) const {
  return DeleteItem(ctx, kSecrets, name);
}

}  // namespace client
