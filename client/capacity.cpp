// The capacity catalog: flavors, GPU classes and their free slots, engines,
// measured examples and the price list. None of these lists is paged.

#include "client/client.h"
#include "client/page.h"
#include "client/segment.h"

namespace client {
namespace {

// The slot query: "hours" always, "sameFabricDomain" only when asked for.
core::QueryValues slotQuery(int32_t hours, bool sameFabricDomain) {
  // "hours" is sent on every slot query as decimal text, so hours 24 becomes hours=24.
  core::QueryValues values{{"hours", {std::to_string(hours)}}};
  // When the flag is false, the key is left out entirely instead of being sent as "false".
  if (sameFabricDomain) values["sameFabricDomain"] = {"true"};
  return values;
}

}  // namespace

core::Result<apitypes::FlavorList> Client::ListFlavors(const core::Context& ctx) const {
  return DoAs<apitypes::FlavorList>(ctx, "GET", "/v1/compute/flavors");
}

core::Result<apitypes::GPUSlotList> Client::FlavorSlots(const core::Context& ctx, std::string_view flavor,
                                                        int32_t hours, bool sameFabricDomain) const {
  // If itemPath rejects the flavor name, TRY returns that failure before any request is made.
  // Otherwise "/slots" is appended to the item path.
  const std::string path = TRY(itemPath("/v1/compute/flavors", "flavor name", flavor)) + "/slots";
  return DoAs<apitypes::GPUSlotList>(ctx, "GET", withQuery(path, slotQuery(hours, sameFabricDomain)));
}

core::Result<apitypes::GPUClassList> Client::ListGPUClasses(const core::Context& ctx) const {
  return DoAs<apitypes::GPUClassList>(ctx, "GET", "/v1/compute/gpu-classes");
}

core::Result<apitypes::GPUSlotList> Client::GPUClassSlots(const core::Context& ctx, std::string_view gpuClass,
                                                          int32_t units, int32_t hours, bool sameFabricDomain) const {
  const std::string path = TRY(itemPath("/v1/compute/gpu-classes", "GPU class name", gpuClass)) + "/slots";
  // The GPU-class query adds units to the shared slot query. For example, units 4, hours 24 and
  // the flag set give hours=24, sameFabricDomain=true and units=4.
  core::QueryValues values = slotQuery(hours, sameFabricDomain);
  values["units"] = {std::to_string(units)};
  return DoAs<apitypes::GPUSlotList>(ctx, "GET", withQuery(path, values));
}

core::Result<apitypes::EngineList> Client::ListEngines(const core::Context& ctx) const {
  return DoAs<apitypes::EngineList>(ctx, "GET", "/v1/engines");
}

core::Result<wire::NullableList<apitypes::Example>> Client::ListExamples(const core::Context& ctx) const {
  apitypes::ExampleList examples;
  // Do decodes the answer into the wrapper, and TRY returns any failure. An empty success body
  // skips decoding, which leaves Items as default-constructed.
  TRY(Do(ctx, "GET", "/v1/examples", nullptr, &examples));
  // Only the items are handed back, moved out of the wrapper.
  return std::move(examples.Items);
}

core::Result<apitypes::Example> Client::GetExample(const core::Context& ctx, std::string_view name) const {
  // Unlike adapters and agents, the examples record is built inline here.
  return GetItem<apitypes::Example>(ctx, {.path = "/v1/examples", .kind = "example name"}, name);
}

core::Result<apitypes::PricingInfo> Client::Pricing(const core::Context& ctx) const {
  return DoAs<apitypes::PricingInfo>(ctx, "GET", "/v1/pricing");
}

}  // namespace client
