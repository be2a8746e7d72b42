#pragma once
// The platform's tools for the MCP server: every one reads or previews (GET
// requests, or a dry run of an order); none orders, changes or deletes
// anything, and none returns a credential.

#include <memory>
#include <vector>

#include "internal/mcp/server.h"

namespace client {
class Client;
}

namespace mcp {

/// The tools in table order, all calling `api` (shared by the call threads).
/// When the calls' context carries an idempotency key K, each preview of the
/// run sends K/TOOL/N, N counting the previews from 1, so no two share a key.
std::vector<Tool> halvonTools(std::shared_ptr<const client::Client> api);

}  // namespace mcp
