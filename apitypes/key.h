#pragma once
// API keys: the credentials that call models at the tenant's gateway, with
// their limits and model scope, the create body and the answers of create
// and rotate (the only answers that carry the secrets).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "apitypes/page.h"
#include "core/time.h"
#include "wire/types.h"

namespace apitypes {

/// Limits the gateway enforces (HTTP 429 naming the limit).
struct KeyLimits {
  std::string BudgetEUR;     // per period; empty means unlimited
  std::string BudgetMode;    // "stop" (the default) or "warn"
  std::string BudgetPeriod;  // such as 30d; empty means no reset
  int64_t RequestsPerMinute = 0;  // 0 means unlimited
  int64_t TokensPerMinute = 0;    // 0 means unlimited
};
WIRE_RECORD(KeyLimits);

/// Which models a key may call.
struct KeyModels {
  std::optional<bool> Catalog;  // the public catalog is released to the key
  std::string Placements;
  std::vector<std::string> List;  // only these own models; empty means every visible one
};
WIRE_RECORD(KeyModels);

/// Spend against the budget, as decimal texts.
struct KeyUsage {
  std::string SpendEUR;
  std::string BudgetEUR;
};
WIRE_RECORD(KeyUsage);

struct ApiKeyStatus {
  std::string Phase;
  std::string Message;
  std::string Fingerprint;          // the current gateway key
  std::string PreviousFingerprint;  // valid until the next rotation
  std::optional<core::Time> RotatedAt;
  std::string Gateway;
  std::string GatewayURL;
  std::vector<std::string> Models;
  std::optional<KeyUsage> Usage;
  bool LimitReached = false;
  std::string ControlTokenRef;
};
WIRE_RECORD(ApiKeyStatus);

struct ApiKey {
  std::string Name;
  std::string Subject;  // the person the key belongs to
  std::string Account;  // empty means the creator's own access
  std::string Team;     // empty means the tenant's own team
  std::optional<core::Time> ExpiresAt;  // absent means open-ended
  int64_t Rotation = 0;
  std::optional<KeyLimits> Limits;
  std::optional<KeyModels> Models;
  std::optional<ApiKeyStatus> Status;
  std::optional<core::Time> CreatedAt;
};
WIRE_RECORD(ApiKey);

/// The body of key create; the subject is never sent (the server takes it
/// from the login).
struct ApiKeyCreateRequest {
  std::string Name;  // empty: the server derives one from the subject
  std::string Account;
  std::string Team;
  std::optional<core::Time> ExpiresAt;
  std::optional<KeyLimits> Limits;
  std::optional<KeyModels> Models;
};
WIRE_RECORD(ApiKeyCreateRequest);

/// The answer of key create: the gateway key and the control-plane token,
/// each exactly once.
struct ApiKeyCreated {
  std::string Name;
  std::string Subject;
  std::string Account;
  std::string Team;
  std::string GatewayKey;
  std::string GatewayURL;
  std::string Fingerprint;
  std::string Token;
};
WIRE_RECORD(ApiKeyCreated);

/// The answer of key rotation.
struct ApiKeyRotateResult {
  std::string Name;
  std::string GatewayKey;  // the new gateway key
  std::string GatewayURL;
  std::string Fingerprint;
  int64_t Rotation = 0;
  std::string PreviousFingerprint;  // stays valid until the next rotation
  std::string Token;
};
WIRE_RECORD(ApiKeyRotateResult);

using ApiKeyList = Page<ApiKey>;

}  // namespace apitypes
