// Storage credentials: the secrets model stores and imports read with.

#include "client/client.h"
#include "client/paging.h"
#include "client/segment.h"

namespace client {
namespace {

constexpr std::string_view kCredentials = "/v1/credentials";

core::Result<std::string> credentialPath(std::string_view name) {
  return itemPath(kCredentials, "credential name", name);
}

}  // namespace

core::Result<std::vector<apitypes::StorageCredential>> Client::ListCredentials(const core::Context& ctx) const {
  return listAll<apitypes::StorageCredential>(ctx, *this, kCredentials);
}

core::Result<apitypes::StorageCredential> Client::CreateCredential(
    const core::Context& ctx, const apitypes::StorageCredential& credential) const {
  return DoAs<apitypes::StorageCredential>(ctx, "POST", kCredentials, &credential);
}

core::Result<apitypes::StorageCredential> Client::GetCredential(const core::Context& ctx, std::string_view name) const {
  const std::string path = TRY(credentialPath(name));
  return DoAs<apitypes::StorageCredential>(ctx, "GET", path);
}

core::Status Client::DeleteCredential(const core::Context& ctx, std::string_view name) const {
  const std::string path = TRY(credentialPath(name));
  return Do(ctx, "DELETE", path, nullptr, nullptr);
}

}  // namespace client
