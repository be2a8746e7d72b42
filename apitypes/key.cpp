// Field tables of API keys.

#include "apitypes/key.h"

namespace apitypes {

// Wire keys follow the member names in lower camel case and keep EUR and URL upper case, as in
// budgetEUR, spendEUR and gatewayURL. The unflagged fields are Name and Rotation of ApiKey, Name
// of ApiKeyCreated, and Name, GatewayKey, Fingerprint and Rotation of ApiKeyRotateResult.
// ApiKeyCreateRequest flags even Name, which fits its header note that the server derives an empty
// one, and it has no Subject entry. GatewayKey and Token appear only in the create and rotate
// answers.
WIRE_TABLE(KeyLimits,
           wire::F<&KeyLimits::BudgetEUR>("budgetEUR", wire::kOmitEmpty),
           wire::F<&KeyLimits::BudgetMode>("budgetMode", wire::kOmitEmpty),
           wire::F<&KeyLimits::BudgetPeriod>("budgetPeriod", wire::kOmitEmpty),
           wire::F<&KeyLimits::RequestsPerMinute>("requestsPerMinute", wire::kOmitEmpty),
           wire::F<&KeyLimits::TokensPerMinute>("tokensPerMinute", wire::kOmitEmpty))

WIRE_TABLE(KeyModels,
           wire::F<&KeyModels::Catalog>("catalog", wire::kOmitEmpty),
           wire::F<&KeyModels::Placements>("placements", wire::kOmitEmpty),
           wire::F<&KeyModels::List>("list", wire::kOmitEmpty))

WIRE_TABLE(KeyUsage,
           wire::F<&KeyUsage::SpendEUR>("spendEUR", wire::kOmitEmpty),
           wire::F<&KeyUsage::BudgetEUR>("budgetEUR", wire::kOmitEmpty))

WIRE_TABLE(ApiKeyStatus,
           wire::F<&ApiKeyStatus::Phase>("phase", wire::kOmitEmpty),
           wire::F<&ApiKeyStatus::Message>("message", wire::kOmitEmpty),
           wire::F<&ApiKeyStatus::Fingerprint>("fingerprint", wire::kOmitEmpty),
           wire::F<&ApiKeyStatus::PreviousFingerprint>("previousFingerprint", wire::kOmitEmpty),
           wire::F<&ApiKeyStatus::RotatedAt>("rotatedAt", wire::kOmitEmpty),
           wire::F<&ApiKeyStatus::Gateway>("gateway", wire::kOmitEmpty),
           wire::F<&ApiKeyStatus::GatewayURL>("gatewayURL", wire::kOmitEmpty),
           wire::F<&ApiKeyStatus::Models>("models", wire::kOmitEmpty),
           wire::F<&ApiKeyStatus::Usage>("usage", wire::kOmitEmpty),
           wire::F<&ApiKeyStatus::LimitReached>("limitReached", wire::kOmitEmpty),
           wire::F<&ApiKeyStatus::ControlTokenRef>("controlTokenRef", wire::kOmitEmpty))

WIRE_TABLE(ApiKey,
           wire::F<&ApiKey::Name>("name"),
           wire::F<&ApiKey::Subject>("subject", wire::kOmitEmpty),
           wire::F<&ApiKey::Account>("account", wire::kOmitEmpty),
           wire::F<&ApiKey::Team>("team", wire::kOmitEmpty),
           wire::F<&ApiKey::ExpiresAt>("expiresAt", wire::kOmitEmpty),
           wire::F<&ApiKey::Rotation>("rotation"),
           wire::F<&ApiKey::Limits>("limits", wire::kOmitEmpty),
           wire::F<&ApiKey::Models>("models", wire::kOmitEmpty),
           wire::F<&ApiKey::Status>("status", wire::kOmitEmpty),
           wire::F<&ApiKey::CreatedAt>("createdAt", wire::kOmitEmpty))

WIRE_TABLE(ApiKeyCreateRequest,
           wire::F<&ApiKeyCreateRequest::Name>("name", wire::kOmitEmpty),
           wire::F<&ApiKeyCreateRequest::Account>("account", wire::kOmitEmpty),
           wire::F<&ApiKeyCreateRequest::Team>("team", wire::kOmitEmpty),
           wire::F<&ApiKeyCreateRequest::ExpiresAt>("expiresAt", wire::kOmitEmpty),
           wire::F<&ApiKeyCreateRequest::Limits>("limits", wire::kOmitEmpty),
           wire::F<&ApiKeyCreateRequest::Models>("models", wire::kOmitEmpty))

WIRE_TABLE(ApiKeyCreated,
           wire::F<&ApiKeyCreated::Name>("name"),
           wire::F<&ApiKeyCreated::Subject>("subject", wire::kOmitEmpty),
           wire::F<&ApiKeyCreated::Account>("account", wire::kOmitEmpty),
           wire::F<&ApiKeyCreated::Team>("team", wire::kOmitEmpty),
           wire::F<&ApiKeyCreated::GatewayKey>("gatewayKey", wire::kOmitEmpty),
           wire::F<&ApiKeyCreated::GatewayURL>("gatewayURL", wire::kOmitEmpty),
           wire::F<&ApiKeyCreated::Fingerprint>("fingerprint", wire::kOmitEmpty),
           wire::F<&ApiKeyCreated::Token>("token", wire::kOmitEmpty))

WIRE_TABLE(ApiKeyRotateResult,
           wire::F<&ApiKeyRotateResult::Name>("name"),
           wire::F<&ApiKeyRotateResult::GatewayKey>("gatewayKey"),
           wire::F<&ApiKeyRotateResult::GatewayURL>("gatewayURL", wire::kOmitEmpty),
           wire::F<&ApiKeyRotateResult::Fingerprint>("fingerprint"),
           wire::F<&ApiKeyRotateResult::Rotation>("rotation"),
           wire::F<&ApiKeyRotateResult::PreviousFingerprint>("previousFingerprint", wire::kOmitEmpty),
           wire::F<&ApiKeyRotateResult::Token>("token", wire::kOmitEmpty))

}  // namespace apitypes
