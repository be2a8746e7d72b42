#pragma once
// `mcp serve`: the platform's read-only tools over the Model Context Protocol
// on standard input and output.

#include <memory>
#include <string_view>

#include "internal/cli/frame/root.h"
#include "internal/cmdline/command.h"

namespace mcp {
class Server;
}
namespace client {
class Client;
}

namespace cli {

/// `mcp` with its `serve` subcommand; `version` is reported in "serverInfo".
std::unique_ptr<cmdline::Command> newMCPCommand(rootOptions& opts, std::string_view version);

/// The server of one run: name "halvon-ai", `version`, the agent's
/// instructions and every tool of the table, in table order.
std::unique_ptr<mcp::Server> newHalvonMCP(std::shared_ptr<const ::client::Client> api, std::string_view version);

}  // namespace cli
