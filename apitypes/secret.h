#pragma once
// Workspace secrets: named sets of environment variables that orders name
// in their secret references, and the checks run before one is sent.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apitypes/page.h"
#include "core/error.h"
#include "core/time.h"
#include "wire/types.h"

namespace apitypes {

struct WorkspaceSecret {
  std::string Name;
  std::string Kind;
  std::map<std::string, std::string> Data;  // KEY to VALUE; sent, never returned
  std::vector<std::string> Keys;  // the key names, which answers carry instead of the values
  std::string Owner;
  std::optional<core::Time> CreatedAt;
  std::optional<core::Time> UpdatedAt;
  std::vector<std::string> UsedBy;  // the orders that name it
};
WIRE_RECORD(WorkspaceSecret);

using WorkspaceSecretList = Page<WorkspaceSecret>;

/// Drops the values an answer may carry, so that a printed record shows
/// only the key names.
void ClearSecretValues(WorkspaceSecret& secret);

/// Checks `name`: 1 to 40 lower-case letters, digits and '-', neither
/// first nor last a '-'.
core::Status ValidateSecretName(std::string_view name);

/// Checks `data`: at least one entry, every key an environment variable
/// name outside the reserved HALVON_ space, at most 65536 bytes of keys and
/// values together.
core::Status ValidateSecretData(const std::map<std::string, std::string>& data);

}  // namespace apitypes
