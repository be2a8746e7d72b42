// Hosted agents on placements.

#include "client/client.h"
#include "client/paging.h"
#include "client/segment.h"

namespace client {
namespace {

constexpr std::string_view kAgents = "/v1/agents";

core::Result<std::string> agentPath(std::string_view name) {
  return itemPath(kAgents, "agent name", name);
}

}  // namespace

core::Result<std::vector<apitypes::Agent>> Client::ListAgents(const core::Context& ctx) const {
  return listAll<apitypes::Agent>(ctx, *this, kAgents);
}

core::Result<apitypes::Agent> Client::GetAgent(const core::Context& ctx, std::string_view name) const {
  const std::string path = TRY(agentPath(name));
  return DoAs<apitypes::Agent>(ctx, "GET", path);
}

core::Result<apitypes::Agent> Client::CreateAgent(const core::Context& ctx, const apitypes::Agent& agent) const {
  return DoAs<apitypes::Agent>(ctx, "POST", kAgents, &agent);
}

core::Result<apitypes::AgentDryRunResult> Client::DryRunAgent(const core::Context& ctx,
                                                              const apitypes::Agent& agent) const {
  return DoAs<apitypes::AgentDryRunResult>(ctx, "POST", std::string(kAgents) + "?dryRun=true", &agent);
}

core::Status Client::DeleteAgent(const core::Context& ctx, std::string_view name) const {
  const std::string path = TRY(agentPath(name));
  return Do(ctx, "DELETE", path, nullptr, nullptr);
}

}  // namespace client
