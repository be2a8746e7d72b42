// Hosted agents on placements.

#include "client/client.h"
#include "client/paging.h"
#include "client/segment.h"

namespace client {
namespace {

// Agent calls share this record: its path for listing and creating, the whole record for get and
// delete, and its dry-run route for trial creates.
constexpr Collection kAgents{.path = "/v1/agents", .kind = "agent name"};

}  // namespace

core::Result<std::vector<apitypes::Agent>> Client::ListAgents(const core::Context& ctx) const {
  // The answer is one vector holding every agent that listAll gathers from the collection path.
  return listAll<apitypes::Agent>(ctx, *this, kAgents.path);
}

core::Result<apitypes::Agent> Client::GetAgent(const core::Context& ctx, std::string_view name) const {
  return GetItem<apitypes::Agent>(ctx, kAgents, name);
}

core::Result<apitypes::Agent> Client::CreateAgent(const core::Context& ctx, const apitypes::Agent& agent) const {
  // Do repeats this POST on a retryable failure only if it sends an idempotency key.
  return DoAs<apitypes::Agent>(ctx, "POST", kAgents.path, &agent);
}

core::Result<apitypes::AgentDryRunResult> Client::DryRunAgent(const core::Context& ctx,
                                                              const apitypes::Agent& agent) const {
  // The same agent body as in CreateAgent goes to the dry-run route and comes back as a dry-run
  // result.
  return DoAs<apitypes::AgentDryRunResult>(ctx, "POST", kAgents.DryRun(), &agent);
}

core::Status Client::DeleteAgent(const core::Context& ctx, std::string_view name) const {
  return DeleteItem(ctx, kAgents, name);
}

}  // namespace client
