// The gateway model of a placement: its field table and rules.

#include "apitypes/gateway.h"

#include <algorithm>
#include <array>

namespace apitypes {

WIRE_TABLE(GatewayModel,
           wire::F<&GatewayModel::Mode>("mode", wire::kOmitEmpty),
           wire::F<&GatewayModel::ModelInfo>("modelInfo", wire::kOmitEmpty))

namespace {

constexpr std::array<std::string_view, 9> kGatewayModes = {
    "chat",       "completion",   "embedding",           "rerank",           "responses",
    "moderation", "audio_speech", "audio_transcription", "image_generation",
};

}  // namespace

std::span<const std::string_view> GatewayModes() { return kGatewayModes; }

bool ValidGatewayMode(std::string_view mode) {
  return std::find(kGatewayModes.begin(), kGatewayModes.end(), mode) != kGatewayModes.end();
}

std::string EffectiveMode(const GatewayModel& model) {
  return model.Mode.empty() ? std::string("chat") : model.Mode;
}

std::string EffectiveMode(const std::optional<GatewayModel>& model) {
  return model ? EffectiveMode(*model) : std::string("chat");
}

}  // namespace apitypes
