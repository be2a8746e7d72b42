// Model stores: buckets the tenant brings for its models.

#include "client/client.h"
#include "client/paging.h"
#include "client/segment.h"

namespace client {
namespace {

constexpr std::string_view kModelStores = "/v1/model-stores";

core::Result<std::string> modelStorePath(std::string_view name) {
  return itemPath(kModelStores, "model store name", name);
}

}  // namespace

core::Result<std::vector<apitypes::ModelStore>> Client::ListModelStores(const core::Context& ctx) const {
  return listAll<apitypes::ModelStore>(ctx, *this, kModelStores);
}

core::Result<apitypes::ModelStore> Client::CreateModelStore(const core::Context& ctx,
                                                            const apitypes::ModelStore& store) const {
  return DoAs<apitypes::ModelStore>(ctx, "POST", kModelStores, &store);
}

core::Result<apitypes::ModelStore> Client::GetModelStore(const core::Context& ctx, std::string_view name) const {
  const std::string path = TRY(modelStorePath(name));
  return DoAs<apitypes::ModelStore>(ctx, "GET", path);
}

core::Status Client::DeleteModelStore(const core::Context& ctx, std::string_view name) const {
  const std::string path = TRY(modelStorePath(name));
  return Do(ctx, "DELETE", path, nullptr, nullptr);
}

}  // namespace client
