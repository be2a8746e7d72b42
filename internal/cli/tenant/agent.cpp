// Hosted agents: agent instances the platform runs in the tenant's
// workspace. Each speaks through the workspace gateway with a key scoped to
// one gateway model, may keep a private memory bank, and answers as a chat
// model of its own (agent-NAME) in the tenant's gateway.

#include "apitypes/addon.h"
#include "client/client.h"
#include "core/quote.h"
#include "internal/cli/frame/page_flags.h"
#include "internal/cli/frame/record_commands.h"
#include "internal/cli/tenant/hosted_order.h"
#include "internal/cli/tenant/tenant.h"
#include "internal/cli/frame/output.h"
#include "core/sanitize.h"

namespace cli {
namespace {

// A missing status shows "-"; otherwise the phase goes through orDash.
std::string agentPhase(const std::optional<apitypes::AgentStatus>& status) {
  return status ? orDash(status->Phase) : "-";
}

std::unique_ptr<cmdline::Command> newAgentCreateCommand(rootOptions& opts) {
  struct createFlags {
    std::string file;
    bool dryRun = false;
    std::string model;
    std::string approvals;
    std::string memory;
  };
  auto f = std::make_shared<createFlags>();
  auto cmd = std::make_unique<cmdline::Command>(cmdline::CommandInfo{
      .use = "create [NAME]",
      .shortHelp = "Order an agent instance in your workspace",
      .longHelp = "Orders a hosted agent (Hermes) instance. It runs in your workspace and speaks through the\n"
                  "workspace gateway with a key scoped to exactly the model you choose:\n"
                  "  halvon-ai agent create my-bot --model llama-3.1-8b-instruct\n"
                  "Add a private, persistent Hindsight memory bank with --memory hindsight.\n"
                  "The agent also becomes a chat model in your own gateway (agent-NAME): bind it in OpenWebUI or\n"
                  "LibreChat, or call it through the OpenAI API. Access to it is gated by the team\n"
                  "TENANT-agent-NAME-users.",
  });
  // NAME is optional because a spec file given with --file can supply it.
  cmd->SetArgs(requireAtMostOneArg);
  cmdline::FlagSet& flags = cmd->Flags();
  flags.String(&f->file, "file", "f", "", "agent spec file (YAML)");
  flags.Bool(&f->dryRun, "dry-run", "", false, "validate and render server-side, create nothing");
  flags.String(&f->model, "model", "", "", "workspace-gateway model alias");
  flags.String(&f->approvals, "approvals", "", "", "approvals mode (default off)");
  flags.String(&f->memory, "memory", "", "", "long-term memory provider (hindsight)");
  // The spec file is read first. The positional NAME and each non-empty flag then override the
  // matching field, and empty flags keep the file's value. For example, a file naming bot-a used
  // with create bot-b orders bot-b.
  cmd->SetRun([&opts, f](cmdline::Command& cmd, const std::vector<std::string>& args) -> core::Status {
    apitypes::Agent agent;
    if (!f->file.empty()) TRY(readSpecFile(f->file, agent));
    if (!args.empty()) agent.Name = args[0];
    if (!f->model.empty()) agent.Model = f->model;
    if (!f->approvals.empty()) agent.Approvals = f->approvals;
    if (!f->memory.empty()) agent.Memory = f->memory;
    // submitHostedOrder receives both the dry-run and the create member functions and picks one by
    // --dry-run. The lambda turns the returned record into its phase text for the report.
    return submitHostedOrder(opts, cmd, "agent", agent, f->dryRun, &::client::Client::DryRunAgent,
                             &::client::Client::CreateAgent,
                             [](const apitypes::Agent& created) { return agentPhase(created.Status); });
  });
  return cmd;
}

}  // namespace

std::unique_ptr<cmdline::Command> newAgentCommand(rootOptions& opts) {
  auto cmd = std::make_unique<cmdline::Command>(cmdline::CommandInfo{
      .use = "agent",
      .aliases = {"agents"},
      .shortHelp = "Manage hosted agent (Hermes) instances",
  });
  // The list command gets both the page-wise and the whole-list fetcher.
  cmd->AddCommand(newPagedListCommand<apitypes::Agent>(
      opts, "List agent instances", &::client::Client::ListAgentsPage, &::client::Client::ListAgents,
      {
          .headers = {"NAME", "MODEL", "PHASE", "ENDPOINT", "MESSAGE"},
          .row = [](const apitypes::Agent& a) -> std::vector<std::string> {
            // MESSAGE stays empty rather than "-" when there is no status. phaseColumn 2 refers to
            // PHASE, counting from NAME at 0.
            return {a.Name, a.Model, agentPhase(a.Status), orDash(a.EndpointModel), a.Status ? a.Status->Message : ""};
          },
          .phaseColumn = 2,
      }));
  // The record is fetched by name and printed as YAML.
  cmd->AddCommand(newShowAsYAMLCommand(opts, "Show one agent instance", &::client::Client::GetAgent));
  cmd->AddCommand(newAgentCreateCommand(opts));
  // Deletion needs the confirmation flag described by yesHelp. The consequence text names what the
  // teardown stops.
  cmd->AddCommand(newConfirmedDeleteCommand(opts, {
                                                      .shortHelp = "Tear an agent down (key revoked, team deleted)",
                                                      .yesHelp = "confirm the teardown",
                                                      .consequence = "stops the agent and revokes its gateway key",
                                                      .noun = "agent",
                                                      .remove = &::client::Client::DeleteAgent,
                                                  }));
  return cmd;
}

}  // namespace cli
