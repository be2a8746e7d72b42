#pragma once
// The tenant's workspace and the admin key of its own gateway.

#include <string>

#include "wire/types.h"

namespace apitypes {

struct WorkspaceInfo {
  std::string Tenant;
  std::string TeamAlias;
  std::string GatewayURL;  // OpenAI base address of the gateway; empty while there is none
  std::string ManagementURL;
  std::string AdminIdentity;  // state of the workspace admin identity
  std::string AdminUserID;
};
WIRE_RECORD(WorkspaceInfo);

/// The admin key of the tenant's own workspace gateway (a secret).
struct WorkspaceAdminKey {
  std::string ManagementURL;
  std::string UserID;
  std::string APIKey;
};
WIRE_RECORD(WorkspaceAdminKey);

}  // namespace apitypes
