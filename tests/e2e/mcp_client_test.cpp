// A real MCP client, the protocol's TypeScript SDK from the npm registry,
// drives `halvon-ai mcp serve` over stdio against the fake control plane:
// the handshake, the tool list and tool calls must all pass the SDK's own
// checks of the protocol. Skips with a message when the SDK or node is not
// installed (scripts/setup installs the SDK into build/npm).

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

#include "tests/e2e/program.h"
#include "tests/fakes/control_plane.h"

namespace {

using nlohmann::json;

TEST(MCPClientTest, TheSDKListsAndCallsTools) {
  const std::string npm = HALVON_NPM_DIR;
  if (!std::filesystem::exists(npm + "/node_modules/@modelcontextprotocol/sdk/package.json")) {
    GTEST_SKIP() << "npm package @modelcontextprotocol/sdk not installed in " << npm
                 << " (scripts/setup installs it; npm unreachable?)";
  }
  if (!std::filesystem::exists("/usr/bin/node")) GTEST_SKIP() << "node not installed";

  fakes::ControlPlane cp;
  cp.On("GET", "/v1/model-placements/p1").Reply(200, R"({"name":"p1","flavor":"h100","status":{"phase":"Ready"}})");
  cp.On("GET", "/v1/model-placements/gone").Reply(404, R"({"error":"placement not found","code":"NotFound"})");
  cp.On("GET", "/v1/pods/p1-0/logs")
      .Reply(200, "line 1\nline 2\n", {{"Content-Type", "text/plain"}, {"X-Halvon-Log-Source", "p1-0/main"}});

  e2e::Program node("/usr/bin/node");
  node.env["NODE_PATH"] = npm + "/node_modules";
  node.env["HALVON_AI_SERVER"] = cp.URL();
  node.env["HALVON_AI_TOKEN"] = "tok";
  const e2e::Outcome run = node.Run({std::string(HALVON_TEST_DATA) + "/mcp_client.cjs", HALVON_BINARY});
  ASSERT_EQ(run.code, 0) << run.err;
  const json got = json::parse(run.out);

  EXPECT_EQ(got["server"]["name"], "halvon-ai");
  EXPECT_TRUE(got["instructions"].get<std::string>().starts_with("Tools of the Halvon AI control plane"));
  ASSERT_EQ(got["tools"].size(), 23u) << got["tools"];
  for (const json& t : got["tools"]) EXPECT_EQ(t["readOnly"], true) << t;
  EXPECT_EQ(got["tools"][0]["name"], "batch_summary") << "listed in name order";

  const json placement = json::parse(got["placement"]["content"][0]["text"].get<std::string>());
  EXPECT_EQ(placement["name"], "p1");
  EXPECT_FALSE(got["placement"].contains("isError"));
  const json logs = json::parse(got["logs"]["content"][0]["text"].get<std::string>());
  EXPECT_EQ(logs, json({{"log", "line 1\nline 2\n"}, {"source", "p1-0/main"}, {"window", ""}}));
  EXPECT_EQ(got["missing"]["isError"], true);
  EXPECT_EQ(got["missing"]["content"][0]["text"], "placement not found (HTTP 404)");

  EXPECT_EQ(got["serverErr"], "halvon-ai mcp: serving 23 tools for " + cp.URL() + " on stdio\n");
  EXPECT_EQ(cp.Requests("GET", "/v1/pods/p1-0/logs").at(0).query, "tail=5");
  EXPECT_EQ(cp.Last().Header("Authorization"), "Bearer tok");
}

TEST(MCPServeTest, AnUnreadableStandardInputEndsWithItsError) {
  fakes::ControlPlane cp;
  e2e::Program program;
  program.env["HALVON_AI_SERVER"] = cp.URL();
  program.env["HALVON_AI_TOKEN"] = "tok";
  const std::string started = "halvon-ai mcp: serving 23 tools for " + cp.URL() + " on stdio\n";

  const e2e::Outcome ended = program.Run({"mcp", "serve"});
  EXPECT_EQ(ended.code, 0) << ended.err;
  EXPECT_EQ(ended.err, started);

  program.stdinPath = "/";  // a directory: it opens, and every read fails
  const e2e::Outcome failed = program.Run({"mcp", "serve"});
  EXPECT_EQ(failed.code, 1);
  EXPECT_EQ(failed.out, "");
  EXPECT_EQ(failed.err, started + "Error: read /dev/stdin: is a directory\n");
  EXPECT_EQ(cp.Count(), 0u);
}

}  // namespace
