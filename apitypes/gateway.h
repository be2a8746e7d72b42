#pragma once
// How the gateways register a placement's model, and the rules on it.

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/error.h"
#include "wire/types.h"
#include "wire/value.h"

namespace apitypes {

/// How the gateways register the model; fixed at creation.
struct GatewayModel {
  std::string Mode;  // one of GatewayModes(); empty means chat
  std::map<std::string, wire::Value> ModelInfo;  // catalogue metadata
};
WIRE_RECORD(GatewayModel);

/// Metadata of at most this many bytes, encoded as compact JSON.
inline constexpr size_t kMaxGatewayModelInfoBytes = 8192;

/// The nine gateway modes in their fixed order (help texts list them so).
std::span<const std::string_view> GatewayModes();

/// True when `mode` is exactly one of GatewayModes().
bool ValidGatewayMode(std::string_view mode);

/// Checks a gateway model before it is sent; an absent one is valid.
core::Status Validate(const std::optional<GatewayModel>& model);
core::Status Validate(const GatewayModel& model);

/// The mode, or "chat" when `model` is absent or its mode empty.
std::string EffectiveMode(const std::optional<GatewayModel>& model);
std::string EffectiveMode(const GatewayModel& model);

}  // namespace apitypes
