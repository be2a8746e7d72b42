// The gateway model of a placement: its field table and rules.

#include "apitypes/gateway.h"

#include <fmt/core.h>

#include <algorithm>
#include <array>

#include "core/quote.h"
#include "wire/json.h"

namespace apitypes {

WIRE_TABLE(GatewayModel,
           wire::F<&GatewayModel::Mode>("mode", wire::kOmitEmpty),
           wire::F<&GatewayModel::ModelInfo>("modelInfo", wire::kOmitEmpty))

namespace {

// GatewayModes returns the entries in this order, and Validate lists them in this order in its
// message; the size 9 must change together with the list.
constexpr std::array<std::string_view, 9> kGatewayModes = {
    "chat",       "completion",   "embedding",           "rerank",           "responses",
    "moderation", "audio_speech", "audio_transcription", "image_generation",
};

}  // namespace

std::span<const std::string_view> GatewayModes() { return kGatewayModes; }

bool ValidGatewayMode(std::string_view mode) {
  // An exact byte match, so "Chat" or " chat" is rejected.
  return std::find(kGatewayModes.begin(), kGatewayModes.end(), mode) != kGatewayModes.end();
}

core::Status Validate(const GatewayModel& model) {
  // An empty mode passes here; EffectiveMode reads it as chat.
  if (!model.Mode.empty() && !ValidGatewayMode(model.Mode)) {
    std::string modes;
    // Joins the modes with ", " in table order, giving "chat, completion, ..., image_generation".
    for (std::string_view mode : kGatewayModes) {
      if (!modes.empty()) modes += ", ";
      modes += mode;
    }
    return core::Fail(fmt::format("gatewayModel.mode must be one of {} (got {})", modes, core::Quote(model.Mode)));
  }
  // An empty map is not encoded at all, so it is never measured against the limit.
  if (!model.ModelInfo.empty()) {
    // Measured as the platform receives it: compact, keys in byte order.
    auto json = wire::ToJSON(model.ModelInfo);
    if (!json) return core::Fail(fmt::format("gatewayModel.modelInfo is not JSON: {}", json.error().message()));
    // The test is strictly greater, so a compact document of exactly 8192 bytes passes.
    if (json->size() > kMaxGatewayModelInfoBytes) {
      return core::Fail(fmt::format("gatewayModel.modelInfo is {} bytes - at most {}", json->size(),
                                    kMaxGatewayModelInfoBytes));
    }
  }
  return core::Ok();
}

core::Status Validate(const std::optional<GatewayModel>& model) {
  return model ? Validate(*model) : core::Ok();
}

std::string EffectiveMode(const GatewayModel& model) {
  // This does not check the mode, so an invalid mode comes back unchanged.
  return model.Mode.empty() ? std::string("chat") : model.Mode;
}

std::string EffectiveMode(const std::optional<GatewayModel>& model) {
  return model ? EffectiveMode(*model) : std::string("chat");
}

}  // namespace apitypes
