// An MCP client built on the protocol's TypeScript SDK: starts the program
// given as the first argument with `mcp serve` over stdio, lists the tools
// and calls get_placement and pod_logs. Prints one JSON object with what it
// got; any failure of the SDK (a handshake or an answer it refuses) ends it
// with a message and exit status 1.
const { Client } = require("@modelcontextprotocol/sdk/client/index.js");
const { StdioClientTransport } = require("@modelcontextprotocol/sdk/client/stdio.js");

async function main() {
  const transport = new StdioClientTransport({
    command: process.argv[2],
    args: ["mcp", "serve"],
    env: process.env,
    stderr: "pipe",
  });
  let serverErr = "";
  transport.stderr.on("data", (chunk) => (serverErr += chunk));
  const client = new Client({ name: "halvon-e2e", version: "1.0.0" });
  await client.connect(transport);
  const listed = await client.listTools();
  const placement = await client.callTool({ name: "get_placement", arguments: { name: "p1" } });
  const logs = await client.callTool({ name: "pod_logs", arguments: { pod: "p1-0", tail: 5 } });
  const missing = await client.callTool({ name: "get_placement", arguments: { name: "gone" } });
  const out = {
    server: client.getServerVersion(),
    instructions: client.getInstructions(),
    tools: listed.tools.map((t) => ({ name: t.name, readOnly: t.annotations.readOnlyHint })),
    placement,
    logs,
    missing,
  };
  await client.close();
  out.serverErr = serverErr;
  process.stdout.write(JSON.stringify(out) + "\n");
}

main().catch((err) => {
  process.stderr.write(`mcp client: ${err && err.stack ? err.stack : err}\n`);
  process.exit(1);
});
