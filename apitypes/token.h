#pragma once
// Control tokens: the credentials that order and manage through the API,
// the create body and the answers of create and rotate (the only answers
// that carry the token itself).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "apitypes/page.h"
#include "core/time.h"
#include "wire/types.h"

namespace apitypes {

/// The observation scope of a token.
struct ControlTokenObserve {
  bool Catalog = false;
  std::vector<std::string> Tenants;
};
WIRE_RECORD(ControlTokenObserve);

struct ControlTokenStatus {
  std::string Phase;
  std::string Message;
  std::string Fingerprint;
  std::string PreviousFingerprint;
  std::optional<core::Time> RotatedAt;
  std::vector<std::string> Permissions;  // the permissions in force
};
WIRE_RECORD(ControlTokenStatus);

struct ControlToken {
  std::string Name;
  std::string Subject;  // taken from the creator's login
  std::string Account;  // empty means the creator's own
  std::vector<std::string> Permissions;  // such as placements:write; empty means all the creator holds
  std::optional<core::Time> ExpiresAt;   // absent means open-ended
  int64_t Rotation = 0;
  std::optional<ControlTokenObserve> Observe;
  std::optional<ControlTokenStatus> Status;
  std::optional<core::Time> CreatedAt;
};
WIRE_RECORD(ControlToken);

/// The body of token create.
struct ControlTokenCreateRequest {
  std::string Name;  // empty: derived from the subject
  std::string Account;
  std::vector<std::string> Permissions;
  std::optional<core::Time> ExpiresAt;
};
WIRE_RECORD(ControlTokenCreateRequest);

/// The answer of token create; `Token` is the secret, shown exactly once.
struct ControlTokenCreated {
  std::string Name;
  std::string Subject;
  std::string Account;
  std::vector<std::string> Permissions;
  std::string Token;
  std::string Fingerprint;
};
WIRE_RECORD(ControlTokenCreated);

/// The answer of token rotation.
struct ControlTokenRotateResult {
  std::string Name;
  std::string Token;  // the new token
  std::string Fingerprint;
  int64_t Rotation = 0;
  std::string PreviousFingerprint;  // stays valid until the next rotation
};
WIRE_RECORD(ControlTokenRotateResult);

using ControlTokenList = Page<ControlToken>;

}  // namespace apitypes
