/*
 * Drives the mcp serve command through the CLI harness, with JSON-RPC lines on standard input and
 * a fake control plane behind it. A missing server is refused before standard input is read at
 * all. With closed input, the command prints only its start line on standard error and sends no
 * request. In a full session, only the initialize request and the tool call get answer lines,
 * since the notification gets none. The tool call reaches the control plane with the bearer token
 * and an Idempotency-Key built from the given key, the tool name and a number.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/cli/harness.h"
#include "tests/fakes/control_plane.h"

namespace {

using nlohmann::json;

TEST(MCPServeTest, WithoutAServerNothingIsRead) {
  cli_test::Harness h;
  h.in.str(R"({"id":1,"method":"ping"})" "\n");
  const cli_test::RunResult r = h.RunPlain({"mcp", "serve"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("Error: no server configured"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("serving"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
  // A read position still at 0 proves that the server check ran before the first read from
  // standard input.
  EXPECT_EQ(h.in.tellg(), 0) << "standard input was read";
}

TEST(MCPServeTest, ClosedInputEndsWithTheStartLineAlone) {
  fakes::ControlPlane cp;
  cli_test::Harness h;
  const cli_test::RunResult r = h.RunPlain({"mcp", "serve", "--server", cp.URL() + "/", "--token", "t"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "halvon-ai mcp: serving 23 tools for " + cp.URL() + " on stdio\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(cp.Count(), 0u);
}

TEST(MCPServeTest, ArgumentsAreRefused) {
  cli_test::Harness h;
  // The extra positional argument is refused and nothing is written to standard output.
  const cli_test::RunResult r = h.RunPlain({"mcp", "serve", "extra", "--server", "http://127.0.0.1:1"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
}

TEST(MCPServeTest, AnswersWithTheProgramVersionAndTheRunsKey) {
  fakes::ControlPlane cp;
  cp.On("POST", "/v1/model-placements").Reply(200, "{}");
  cli_test::Harness h;
  h.in.str(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})" "\n"
           R"({"jsonrpc":"2.0","method":"notifications/initialized"})" "\n"
           R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"dry_run_placement","arguments":{"placement":{"name":"p"}}}})" "\n");
  const cli_test::RunResult r =
      h.RunPlain({"mcp", "serve", "--server", cp.URL(), "--token", "t", "--idempotency-key", "K", "-o", "yaml"});
  ASSERT_EQ(r.code, 0) << r.err;
  std::istringstream lines(r.out);
  std::string first, second, rest;
  std::getline(lines, first);
  std::getline(lines, second);
  // The notification in the input produces no third line.
  EXPECT_FALSE(std::getline(lines, rest)) << r.out;
  json init = json::parse(first);
  EXPECT_EQ(init["result"]["serverInfo"], json({{"name", "halvon-ai"}, {"version", "v0.58.0"}}));
  EXPECT_TRUE(init["result"]["instructions"].get<std::string>().ends_with("with model = servedName."));
  json call = json::parse(second);
  EXPECT_EQ(call["id"], 2);
  EXPECT_FALSE(call["result"].contains("isError")) << second;
  ASSERT_EQ(cp.Count(), 1u);
  EXPECT_EQ(cp.Last().Header("Idempotency-Key"), "K/dry_run_placement/1");
  EXPECT_EQ(cp.Last().Header("Authorization"), "Bearer t");
}

TEST(MCPServeTest, MCPAloneShowsItsHelp) {
  cli_test::Harness h;
  const cli_test::RunResult r = h.RunPlain({"mcp"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("serve"), std::string::npos) << r.out;
}

}  // namespace
