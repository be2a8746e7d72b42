// Hosted LoRA adapters on placements.

#include "client/client.h"
#include "client/paging.h"
#include "client/segment.h"

namespace client {
namespace {

constexpr std::string_view kAdapters = "/v1/adapters";

core::Result<std::string> adapterPath(std::string_view name) {
  return std::string(kAdapters) + "/" + TRY(pathSegment("adapter name", name));
}

}  // namespace

core::Result<std::vector<apitypes::Adapter>> Client::ListAdapters(const core::Context& ctx) const {
  return listAll<apitypes::Adapter>(ctx, *this, kAdapters);
}

core::Result<apitypes::Adapter> Client::GetAdapter(const core::Context& ctx, std::string_view name) const {
  const std::string path = TRY(adapterPath(name));
  apitypes::Adapter adapter;
  TRY(Do(ctx, "GET", path, nullptr, &adapter));
  return adapter;
}

core::Result<apitypes::Adapter> Client::CreateAdapter(const core::Context& ctx,
                                                      const apitypes::Adapter& adapter) const {
  apitypes::Adapter created;
  TRY(Do(ctx, "POST", kAdapters, &adapter, &created));
  return created;
}

core::Result<apitypes::AdapterDryRunResult> Client::DryRunAdapter(const core::Context& ctx,
                                                                  const apitypes::Adapter& adapter) const {
  apitypes::AdapterDryRunResult result;
  TRY(Do(ctx, "POST", std::string(kAdapters) + "?dryRun=true", &adapter, &result));
  return result;
}

core::Status Client::DeleteAdapter(const core::Context& ctx, std::string_view name) const {
  const std::string path = TRY(adapterPath(name));
  return Do(ctx, "DELETE", path, nullptr, nullptr);
}

}  // namespace client
