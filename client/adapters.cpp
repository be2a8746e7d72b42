// Hosted LoRA adapters on placements.

#include "client/client.h"
#include "client/paging.h"
#include "client/segment.h"

namespace client {
namespace {

constexpr std::string_view kAdapters = "/v1/adapters";

core::Result<std::string> adapterPath(std::string_view name) {
  return itemPath(kAdapters, "adapter name", name);
}

}  // namespace

core::Result<std::vector<apitypes::Adapter>> Client::ListAdapters(const core::Context& ctx) const {
  return listAll<apitypes::Adapter>(ctx, *this, kAdapters);
}

core::Result<apitypes::Adapter> Client::GetAdapter(const core::Context& ctx, std::string_view name) const {
  const std::string path = TRY(adapterPath(name));
  return DoAs<apitypes::Adapter>(ctx, "GET", path);
}

core::Result<apitypes::Adapter> Client::CreateAdapter(const core::Context& ctx,
                                                      const apitypes::Adapter& adapter) const {
  return DoAs<apitypes::Adapter>(ctx, "POST", kAdapters, &adapter);
}

core::Result<apitypes::AdapterDryRunResult> Client::DryRunAdapter(const core::Context& ctx,
                                                                  const apitypes::Adapter& adapter) const {
  return DoAs<apitypes::AdapterDryRunResult>(ctx, "POST", std::string(kAdapters) + "?dryRun=true", &adapter);
}

core::Status Client::DeleteAdapter(const core::Context& ctx, std::string_view name) const {
  const std::string path = TRY(adapterPath(name));
  return Do(ctx, "DELETE", path, nullptr, nullptr);
}

}  // namespace client
