// Model stores: buckets the tenant brings for its models.

#include "client/client.h"
#include "client/paging.h"
#include "client/segment.h"

namespace client {
namespace {

// Model store names are escaped or refused under this collection. For example, GetModelStore(ctx,
// "..") fails as an invalid "model store name".
constexpr Collection kModelStores{.path = "/v1/model-stores", .kind = "model store name"};

}  // namespace

core::Result<std::vector<apitypes::ModelStore>> Client::ListModelStores(const core::Context& ctx) const {
  return listAll<apitypes::ModelStore>(ctx, *this, kModelStores.path);
}

core::Result<apitypes::ModelStore> Client::CreateModelStore(const core::Context& ctx,
                                                            const apitypes::ModelStore& store) const {
  // A create posts the store to the collection path itself, with no name in the path. The reply is
  // decoded as a ModelStore.
  return DoAs<apitypes::ModelStore>(ctx, "POST", kModelStores.path, &store);
}

core::Result<apitypes::ModelStore> Client::GetModelStore(const core::Context& ctx, std::string_view name) const {
  return GetItem<apitypes::ModelStore>(ctx, kModelStores, name);
}

core::Status Client::DeleteModelStore(const core::Context& ctx, std::string_view name) const {
  // The name check and escaping happen in DeleteItem, before the DELETE is sent.
  return DeleteItem(ctx, kModelStores, name);
}

}  // namespace client
