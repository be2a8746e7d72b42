// Storage credentials: the secrets model stores and imports read with.

#include "client/client.h"
#include "client/paging.h"
#include "client/segment.h"

namespace client {
namespace {

// The collection carries both the path and a kind. The calls that take a name hand over the whole
// collection, while listing and creation use only its path.
constexpr Collection kCredentials{.path = "/v1/credentials", .kind = "credential name"};

}  // namespace

core::Result<std::vector<apitypes::StorageCredential>> Client::ListCredentials(const core::Context& ctx) const {
  return listAll<apitypes::StorageCredential>(ctx, *this, kCredentials.path);
}

core::Result<apitypes::StorageCredential> Client::CreateCredential(
    const core::Context& ctx, const apitypes::StorageCredential& credential) const {
  // The full credential record goes out as the body of the POST, and the result is the answer
  // decoded as a StorageCredential.
  return DoAs<apitypes::StorageCredential>(ctx, "POST", kCredentials.path, &credential);
}

core::Result<apitypes::StorageCredential> Client::GetCredential(const core::Context& ctx, std::string_view name) const {
  return GetItem<apitypes::StorageCredential>(ctx, kCredentials, name);
}

core::Status Client::DeleteCredential(const core::Context& ctx, std::string_view name) const {
  return DeleteItem(ctx, kCredentials, name);
}

}  // namespace client
