// Hosted LoRA adapters on placements.

#include "client/client.h"
#include "client/paging.h"
#include "client/segment.h"

namespace client {
namespace {

// Every adapter call below goes through this one record. List and Create use its path as it
// stands, Get and Delete pass the whole record with its kind label, and DryRun asks it for its
// dry-run route.
constexpr Collection kAdapters{.path = "/v1/adapters", .kind = "adapter name"};

}  // namespace

core::Result<std::vector<apitypes::Adapter>> Client::ListAdapters(const core::Context& ctx) const {
  // The caller gets the full list in one result, gathered by listAll from the collection path
  // alone.
  return listAll<apitypes::Adapter>(ctx, *this, kAdapters.path);
}

core::Result<apitypes::Adapter> Client::GetAdapter(const core::Context& ctx, std::string_view name) const {
  return GetItem<apitypes::Adapter>(ctx, kAdapters, name);
}

core::Result<apitypes::Adapter> Client::CreateAdapter(const core::Context& ctx,
                                                      const apitypes::Adapter& adapter) const {
  // The adapter is sent as the JSON body. In Do, this POST is repeated after a retryable failure
  // only when an idempotency key is sent, either from the context or made automatically.
  return DoAs<apitypes::Adapter>(ctx, "POST", kAdapters.path, &adapter);
}

core::Result<apitypes::AdapterDryRunResult> Client::DryRunAdapter(const core::Context& ctx,
                                                                  const apitypes::Adapter& adapter) const {
  // This sends the same body as CreateAdapter to the dry-run route, and the answer decodes as a
  // dry-run result, not an adapter.
  return DoAs<apitypes::AdapterDryRunResult>(ctx, "POST", kAdapters.DryRun(), &adapter);
}

core::Status Client::DeleteAdapter(const core::Context& ctx, std::string_view name) const {
  return DeleteItem(ctx, kAdapters, name);
}

}  // namespace client
