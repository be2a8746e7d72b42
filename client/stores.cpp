// Model stores: buckets the tenant brings for its models.

#include "client/client.h"
#include "client/paging.h"
#include "client/segment.h"

namespace client {
namespace {

constexpr std::string_view kModelStores = "/v1/model-stores";

core::Result<std::string> modelStorePath(std::string_view name) {
  return std::string(kModelStores) + "/" + TRY(pathSegment("model store name", name));
}

}  // namespace

core::Result<std::vector<apitypes::ModelStore>> Client::ListModelStores(const core::Context& ctx) const {
  return listAll<apitypes::ModelStore>(ctx, *this, kModelStores);
}

core::Result<apitypes::ModelStore> Client::CreateModelStore(const core::Context& ctx,
                                                            const apitypes::ModelStore& store) const {
  apitypes::ModelStore created;
  TRY(Do(ctx, "POST", kModelStores, &store, &created));
  return created;
}

core::Result<apitypes::ModelStore> Client::GetModelStore(const core::Context& ctx, std::string_view name) const {
  const std::string path = TRY(modelStorePath(name));
  apitypes::ModelStore store;
  TRY(Do(ctx, "GET", path, nullptr, &store));
  return store;
}

core::Status Client::DeleteModelStore(const core::Context& ctx, std::string_view name) const {
  const std::string path = TRY(modelStorePath(name));
  return Do(ctx, "DELETE", path, nullptr, nullptr);
}

}  // namespace client
