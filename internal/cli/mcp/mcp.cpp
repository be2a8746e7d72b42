// `mcp serve`: runs the MCP line server with the platform's tools on the
// command's input and output. Nothing but protocol lines goes to standard
// output; the start line and the client's debug lines go to standard error.

#include "internal/cli/mcp/command.h"

#include <fmt/format.h>

#include "client/client.h"
#include "internal/mcp/server.h"
#include "internal/mcp/tools.h"

namespace cli {
namespace {

// Handed to mcp::Server as its third constructor argument, which the header calls the agent's
// instructions. It sets out for the client's model what the tools may do, the placement phases,
// and how to call a Ready placement.
constexpr std::string_view kInstructions =
    "Tools of the Halvon AI control plane for YOUR tenant (the token of the halvon-ai context this server runs with).\n"
    "All tools read or preview: nothing is ordered, changed or deleted. dry_run_placement validates an order on the "
    "server side and shows what would be created; it is not an ordered deployment.\n"
    "To order, the user runs the halvon-ai CLI (halvon-ai placement create, halvon-ai apply -f) or Terraform.\n"
    "Placement phases: Pending, AwaitingCapacity, AwaitingMaterializer, Ready, Displaced, Failed - only Ready serves "
    "requests; call it at status.gatewayURL with model = servedName.";

// The long help of `mcp serve`. The JSON in it is the client-side entry that starts this command
// as a child process.
constexpr std::string_view kServeLongHelp = R"(Serve the Halvon tools over standard input and output for an MCP client: a
desktop assistant, a coding assistant or an agent framework starts this command
as its child process. It uses the server and token of your halvon-ai context
(or --context, HALVON_AI_SERVER and HALVON_AI_TOKEN), so the bot sees exactly
what you see and nothing else.

Client configuration (the desktop assistant's configuration file):

  {
    "mcpServers": {
      "halvon-ai": {"command": "halvon-ai", "args": ["mcp", "serve"]}
    }
  }

Pin a context for the bot with "args": ["mcp", "serve", "--context", "bot"], and
give that context a control token with only the permissions it needs:

  halvon-ai control-token create ... --permission placements:read

Every tool reads or previews: placements, pods, logs, metrics, flavors and free
slots, prices, models, examples, usage, batches, training jobs, adapters, secret
names (never values), the workspace, and dry runs of placement and adapter
orders. Nothing is ordered, changed or deleted, and no credential is returned.

Logging goes to stderr; stdout belongs to the protocol.)";

// Takes `version` as an owned std::string because the run lambda captures it by copy and runs
// after this function has returned. `opts` is captured by reference, so the rootOptions must
// outlive the command.
std::unique_ptr<cmdline::Command> newMCPServeCommand(rootOptions& opts, std::string version) {
  auto cmd = std::make_unique<cmdline::Command>(cmdline::CommandInfo{
      .use = "serve",
      .shortHelp = "Serve the Halvon tools over stdio (read, diagnose, dry-run)",
      .longHelp = std::string(kServeLongHelp),
  });
  cmd->SetArgs(cmdline::NoArgs());
  // Everything here happens only when the command runs, after flags such as --context have been
  // parsed. A failing opts.client() ends the command before anything is written.
  cmd->SetRun([&opts, version](cmdline::Command& cmd, const std::vector<std::string>&) -> core::Status {
    // One client is shared: the tools built in newHalvonMCP hold it, and it also names the server
    // in the start line.
    auto api = std::make_shared<const ::client::Client>(TRY(opts.client()));
    std::unique_ptr<mcp::Server> server = newHalvonMCP(api, version);
    std::ostream& err = cmd.ErrOrStderr();
    // The start line goes to standard error because standard output carries protocol lines only.
    // Its count is the number of tools in server->order().
    err << fmt::format("halvon-ai mcp: serving {} tools for {} on stdio\n", server->order().size(), api->Server());
    // Flushed before Serve blocks on input, so the line shows at once.
    err.flush();
    // Serve runs on the command's context, and its Status becomes the command's result.
    return server->Serve(cmdContext(cmd, opts), cmd.InOrStdin(), cmd.OutOrStdout());
  });
  return cmd;
}

}  // namespace

// Each tool from halvonTools is moved into the server in the order it is returned, all sharing
// `api`.
std::unique_ptr<mcp::Server> newHalvonMCP(std::shared_ptr<const ::client::Client> api, std::string_view version) {
  auto server = std::make_unique<mcp::Server>("halvon-ai", std::string(version), std::string(kInstructions));
  for (mcp::Tool& tool : mcp::halvonTools(std::move(api))) server->Add(std::move(tool));
  return server;
}

std::unique_ptr<cmdline::Command> newMCPCommand(rootOptions& opts, std::string_view version) {
  auto cmd = std::make_unique<cmdline::Command>(cmdline::CommandInfo{
      .use = "mcp",
      .shortHelp = "Model Context Protocol server for bots and agents",
  });
  // Converts `version` here so that the subcommand holds its own copy.
  cmd->AddCommand(newMCPServeCommand(opts, std::string(version)));
  return cmd;
}

}  // namespace cli
