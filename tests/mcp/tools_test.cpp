/*
 * Tests the tools that mcp::halvonTools builds over a client by driving each one through the MCP
 * server's JSON-RPC "tools/call" against a fake control plane. The fixture points a client at the
 * fake's URL and adds every tool to one server. Its call helper writes a single request line into
 * Serve and parses the single answer. Each test sets up replies with cp.On, calls a tool, then
 * checks the answer's text and failure flag along with the requests the fake recorded: their
 * count, path, query, body and headers.
 */
#include "internal/mcp/tools.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <set>
#include <sstream>
#include <string>

#include "client/client.h"
#include "client/idempotency.h"
#include "tests/fakes/control_plane.h"

namespace {

using nlohmann::json;

// One tool answer: the text of the result's first content item, and its isError flag, which is
// taken as false when absent.
struct toolAnswer {
  std::string text;
  bool failed = false;
};

class ToolsTest : public ::testing::Test {
 protected:
  ToolsTest() {
    // WithAutoIdempotency is what gives unkeyed dry runs a key of their own, which
    // EachPreviewOfARunHasItsOwnKey checks at its end.
    auto c = client::New(cp.URL(), "tok", {client::WithRetries(2), client::WithAutoIdempotency()});
    EXPECT_TRUE(c) << c.error().message();
    api = std::make_shared<const client::Client>(std::move(*c));
    // Tools are added in the order halvonTools returns them, and TableOrderAndSchemas compares
    // server.order() against that exact sequence.
    for (mcp::Tool& t : mcp::halvonTools(api)) server.Add(std::move(t));
  }

  // Calls `tool`; `arguments` is the raw JSON text of "arguments", left out when empty.
  toolAnswer call(const std::string& tool, const std::string& arguments,
                  const core::Context& ctx = core::Context::Background()) {
    // For example, tool "get_placement" with arguments {"name":"p1"} yields
    // {"name":"get_placement","arguments":{"name":"p1"}}. Empty arguments leave the key out, which
    // is distinct from the literal "null" case; dump() quotes and escapes the name.
    std::string params = R"({"name":)" + json(tool).dump() + (arguments.empty() ? "" : ",\"arguments\":" + arguments) + "}";
    // The input holds one newline-ended message, so the output holds one answer and parses as a
    // single JSON document.
    std::istringstream in(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":)" + params + "}\n");
    std::ostringstream out;
    EXPECT_TRUE(server.Serve(ctx, in, out));
    json answer = json::parse(out.str());
    // Tool failures must come back as a result with isError set; a JSON-RPC error member here
    // fails the test.
    EXPECT_FALSE(answer.contains("error")) << out.str();
    const json& result = answer["result"];
    return {result["content"][0]["text"].get<std::string>(), result.value("isError", false)};
  }

  // Declared first, so it is destroyed last, after the server and the client that send to it.
  fakes::ControlPlane cp;
  std::shared_ptr<const client::Client> api;
  mcp::Server server{"t", "v", ""};
};

TEST_F(ToolsTest, TableOrderAndSchemas) {
  const std::vector<std::string> want = {
      "list_placements", "get_placement", "list_pods",   "pod_logs",        "pod_metrics",     "list_flavors",       "flavor_slots",
      "get_pricing",     "list_models",   "list_engines", "list_examples",  "get_example",        "get_usage",
      "list_batches",    "get_batch",     "batch_summary", "list_training_jobs", "get_training_job", "list_adapters",
      "list_secrets",    "get_workspace", "dry_run_placement", "dry_run_adapter"};
  EXPECT_EQ(server.order(), want);
  for (const mcp::Tool& t : mcp::halvonTools(api)) {
    EXPECT_TRUE(t.ReadOnly) << t.Name;
    EXPECT_FALSE(t.Title.empty()) << t.Name;
    // Every schema is an object that forbids extra properties, which is why unknown fields fail in
    // ArgumentsAreDecodedStrictly.
    EXPECT_EQ(t.InputSchema.at("type"), wire::Value("object")) << t.Name;
    EXPECT_EQ(t.InputSchema.at("additionalProperties"), wire::Value(false)) << t.Name;
  }
}

TEST_F(ToolsTest, ArgumentsAreDecodedStrictly) {
  cp.On("GET", "/v1/model-placements").Reply(200, R"({"items":[]})");
  cp.On("GET", "/v1/model-placements/p1").Reply(200, R"({"name":"p1"})");
  struct argCase {
    std::string tool, arguments;
    bool failed;
  };
  // Missing, "null" and "{}" arguments all decode as none, while "[]" fails. "Name" still matches
  // "name", but an extra field or a wrong type fails. So does a fractional hours value, or
  // 4294967296, which is one past the largest 32-bit unsigned value. Nested placement and serving
  // objects are checked just as strictly.
  const argCase cases[] = {
      {"list_placements", "", false},
      {"list_placements", "null", false},
      {"list_placements", "{}", false},
      {"list_placements", R"({"all":true})", true},
      {"list_placements", "[]", true},
      {"get_placement", R"({"Name":"p1"})", false},
      {"get_placement", R"({"name":"p1","x":1})", true},
      {"get_placement", R"({"name":7})", true},
      {"flavor_slots", R"({"flavor":"f","hours":1.5})", true},
      {"flavor_slots", R"({"flavor":"f","hours":4294967296})", true},
      {"dry_run_placement", R"({"placement":{"name":"p","bogus":1}})", true},
      {"dry_run_adapter", R"({"adapter":{"name":"a","serving":{"x":1}}})", true},
  };
  for (const argCase& c : cases) {
    size_t before = cp.Count();
    toolAnswer a = call(c.tool, c.arguments);
    EXPECT_EQ(a.failed, c.failed) << c.tool << " " << c.arguments << ": " << a.text;
    if (c.failed) {
      EXPECT_TRUE(a.text.starts_with("arguments: ")) << a.text;
      // A rejected decode must send no request, so the fake's count is unchanged.
      EXPECT_EQ(cp.Count(), before) << "no request for " << c.tool << " " << c.arguments;
    }
  }
}

TEST_F(ToolsTest, ListsOfAllPagesAreEmptyListsNotNull) {
  for (const char* path : {"/v1/model-placements", "/v1/pods", "/v1/training-jobs", "/v1/adapters", "/v1/secrets"}) {
    // Each list endpoint answers "items":null, and each matching tool must still print an empty
    // array.
    cp.On("GET", path).Reply(200, R"({"items":null})");
  }
  for (const char* tool : {"list_placements", "list_pods", "list_training_jobs", "list_adapters", "list_secrets"}) {
    toolAnswer a = call(tool, "");
    EXPECT_FALSE(a.failed) << tool << ": " << a.text;
    EXPECT_EQ(a.text, "[]") << tool;
  }
}

TEST_F(ToolsTest, RequestsCarryTheArguments) {
  cp.On("GET", "/v1/compute/flavors/f1/slots").Reply(200, R"({"items":[]})");
  cp.On("GET", "/v1/batches").Reply(200, R"({"items":[],"hasMore":true,"lastId":"b9"})");
  cp.On("GET", "/v1/pods").Reply(200, R"({"items":[{"name":"pod-1"}]})");
  cp.On("GET", "/v1/usage").Reply(200, "{}");
  cp.On("GET", "/v1/pods/pod-1/logs").Reply(200, "", {{"Content-Type", "text/plain"}});
  struct reqCase {
    std::string tool, arguments, path, query;
  };
  // Expected defaults and caps: hours of zero or less becomes 1, and a limit of 0 sends no limit.
  // list_pods adds limit=100. A tail of zero or less becomes 200, and 5000 is capped to 2000.
  const reqCase cases[] = {
      {"flavor_slots", R"({"flavor":"f1","hours":0})", "/v1/compute/flavors/f1/slots", "hours=1"},
      {"flavor_slots", R"({"flavor":"f1","hours":-3})", "/v1/compute/flavors/f1/slots", "hours=1"},
      {"flavor_slots", R"({"flavor":"f1","hours":6})", "/v1/compute/flavors/f1/slots", "hours=6"},
      {"list_batches", R"({"limit":0})", "/v1/batches", ""},
      {"list_batches", R"({"limit":500,"status":"done","after":"b1"})", "/v1/batches", "after=b1&limit=500&status=done"},
      {"list_pods", R"({"placement":"p1"})", "/v1/pods", "limit=100&placement=p1"},
      {"get_usage", R"({"from":"2026-01-01","gpuGroupBy":"day"})", "/v1/usage", "from=2026-01-01&gpuGroupBy=day"},
      {"pod_logs", R"({"pod":"pod-1"})", "/v1/pods/pod-1/logs", "tail=200"},
      {"pod_logs", R"({"pod":"pod-1","tail":0})", "/v1/pods/pod-1/logs", "tail=200"},
      {"pod_logs", R"({"pod":"pod-1","tail":-5})", "/v1/pods/pod-1/logs", "tail=200"},
      {"pod_logs", R"({"pod":"pod-1","tail":5000})", "/v1/pods/pod-1/logs", "tail=2000"},
      {"pod_logs", R"({"pod":"pod-1","tail":20,"container":"side","previous":true})", "/v1/pods/pod-1/logs",
       "container=side&previous=true&tail=20"},
  };
  for (const reqCase& c : cases) {
    // Cleared per case, so Count and Last see only this case's request.
    cp.ClearLog();
    toolAnswer a = call(c.tool, c.arguments);
    EXPECT_FALSE(a.failed) << c.tool << ": " << a.text;
    ASSERT_EQ(cp.Count(), 1u) << c.tool;
    EXPECT_EQ(cp.Last().path, c.path) << c.tool;
    // Query values in any order: compare them sorted.
    auto sorted = [](std::string q) {
      std::multiset<std::string> parts;
      std::stringstream s(q);
      for (std::string p; std::getline(s, p, '&');) parts.insert(p);
      return parts;
    };
    EXPECT_EQ(sorted(cp.Last().query), sorted(c.query)) << c.tool << " " << c.arguments;
  }
}

TEST_F(ToolsTest, PodLogsHoldAtMost64KiB) {
  const std::string big(70000, 'x');
  // 65,535 bytes, then a two-byte character cut after its first byte.
  const std::string cutInCharacter = std::string(65535, 'a') + "\xc3\xa9tail";
  struct logCase {
    std::string name;
    fakes::Answer answer;
    std::string log, source, window;  // what the result holds
  };
  // Missing log-source and window headers come back as empty strings. The streamed 70000 bytes
  // arrive as chunks of 40000 and 30000 on a held-open connection, and only the first 65536 are
  // kept.
  const logCase cases[] = {
      {"short log with headers",
       {.headers = {{"Content-Type", "text/plain"}, {"X-Halvon-Log-Source", "pod-1/main"},
                    {"X-Halvon-Log-Window", "since start"}},
        .body = "one\ntwo\n"},
       "one\ntwo\n", "pod-1/main", "since start"},
      {"empty log, no headers", {.headers = {{"Content-Type", "text/plain"}}}, "", "", ""},
      // Held open after the bytes: only stopping at the cap ends the call.
      {"longer than the cap, never ending",
       {.kind = fakes::Answer::Kind::Stream, .chunks = {{{}, big.substr(0, 40000)}, {{}, big.substr(40000)}},
        .holdOpen = true},
       big.substr(0, 65536), "", ""},
      {"cut inside a character", {.headers = {{"Content-Type", "text/plain"}}, .body = cutInCharacter},
       std::string(65535, 'a') + "\xef\xbf\xbd", "", ""},
      {"invalid UTF-8", {.headers = {{"Content-Type", "text/plain"}}, .body = "a\xff\n"}, "a\xef\xbf\xbd\n", "", ""},
  };
  for (const logCase& c : cases) {
    // The handler captures the case by reference; the cases array outlives every call.
    cp.On("GET", "/v1/pods/pod-1/logs").Handle([&c](const fakes::Request&) { return c.answer; });
    toolAnswer a = call("pod_logs", R"({"pod":"pod-1"})");
    ASSERT_FALSE(a.failed) << c.name << ": " << a.text;
    json got = json::parse(a.text);
    EXPECT_EQ(got, json({{"log", c.log}, {"source", c.source}, {"window", c.window}})) << c.name;
    // The result is indented JSON whose first member is "log".
    EXPECT_TRUE(a.text.starts_with("{\n  \"log\": ")) << c.name;
  }
  // Called once all cases are done, after the held-open stream is no longer being read.
  cp.Release();
}

TEST_F(ToolsTest, PodLogsFailuresAreFailedResults) {
  cp.On("GET", "/v1/pods/gone/logs").Reply(404, R"({"error":"pod not found","code":"NotFound"})");
  toolAnswer missing = call("pod_logs", R"({"pod":"gone"})");
  EXPECT_TRUE(missing.failed);
  // The message is the body's "error" text followed by the HTTP status in parentheses.
  EXPECT_EQ(missing.text, "pod not found (HTTP 404)");

  // The body ends before the length its headers announced: the read error is the result.
  cp.On("GET", "/v1/pods/cut/logs").CutBody(200, "half a li");
  toolAnswer cut = call("pod_logs", R"({"pod":"cut"})");
  EXPECT_TRUE(cut.failed) << cut.text;
  // Bytes read before the body ended must not appear in the failure text.
  EXPECT_TRUE(cut.text.find("half a li") == std::string::npos) << cut.text;

  // Nothing is left behind: the next call reads a whole log.
  cp.On("GET", "/v1/pods/cut/logs").Reply(200, "ok\n", {{"Content-Type", "text/plain"}});
  toolAnswer next = call("pod_logs", R"({"pod":"cut"})");
  ASSERT_FALSE(next.failed) << next.text;
  // The same path with a whole body now succeeds, so the cut read did not affect the next call.
  EXPECT_EQ(json::parse(next.text)["log"], "ok\n");
}

TEST_F(ToolsTest, ResultsAreTheRecordsAsIndentedJSON) {
  cp.On("GET", "/v1/batches").Reply(200, R"({"items":[],"hasMore":true,"lastId":"b9"})");
  toolAnswer a = call("list_batches", "");
  ASSERT_FALSE(a.failed) << a.text;
  // list_batches returns the whole page record with two-space indentation, keeping hasMore and
  // lastId beside the items.
  EXPECT_NE(a.text.find("\n  \"hasMore\": true"), std::string::npos) << a.text;
  EXPECT_EQ(json::parse(a.text)["lastId"], "b9");
}

TEST_F(ToolsTest, APIErrorsAreFailedResults) {
  cp.On("GET", "/v1/training-jobs/nope").Reply(404, R"({"error":"training job not found","code":"NotFound"})");
  toolAnswer a = call("get_training_job", R"({"name":"nope"})");
  EXPECT_TRUE(a.failed);
  EXPECT_EQ(a.text, "training job not found (HTTP 404)");
}

TEST_F(ToolsTest, PreviewsAreMarkedAndNeverOrdered) {
  // The fake claims ordered:true, yet the tool must report ordered false, mark preview true and
  // wrap the reply under "result".
  cp.On("POST", "/v1/model-placements").Reply(200, R"({"placement":{"name":"p"},"ordered":true})");
  toolAnswer a = call("dry_run_placement", R"({"placement":{"name":"p","model":"m"}})");
  ASSERT_FALSE(a.failed) << a.text;
  json got = json::parse(a.text);
  EXPECT_EQ(got["ordered"], false);
  EXPECT_EQ(got["preview"], true);
  EXPECT_TRUE(got.contains("result"));
  EXPECT_EQ(cp.Last().query, "dryRun=true");
  // The body sent is the placement object itself, not the tool's wrapper, and the query is exactly
  // dryRun=true.
  EXPECT_EQ(json::parse(cp.Last().body), json({{"name", "p"}, {"model", "m"}}));
}

TEST_F(ToolsTest, EachPreviewOfARunHasItsOwnKey) {
  cp.On("POST", "/v1/model-placements").Reply(200, "{}");
  cp.On("POST", "/v1/adapters").Reply(200, "{}");
  // With key K in the context, each preview sends K/tool/n, where n counts calls across both tools
  // in the run: 1, 2, 3.
  core::Context keyed = client::WithIdempotencyKey(core::Context::Background(), "K");
  ASSERT_FALSE(call("dry_run_placement", R"({"placement":{"name":"p"}})", keyed).failed);
  ASSERT_FALSE(call("dry_run_adapter", R"({"adapter":{"name":"a"}})", keyed).failed);
  ASSERT_FALSE(call("dry_run_placement", R"({"placement":{"name":"p"}})", keyed).failed);
  std::vector<std::string> keys;
  for (const fakes::Request& r : cp.Requests()) keys.push_back(r.Header("Idempotency-Key"));
  EXPECT_EQ(keys, (std::vector<std::string>{"K/dry_run_placement/1", "K/dry_run_adapter/2", "K/dry_run_placement/3"}));

  cp.ClearLog();
  // Without a context key, auto idempotency still gives each call a non-empty key, and two calls
  // get different ones.
  ASSERT_FALSE(call("dry_run_placement", R"({"placement":{"name":"p"}})").failed);
  ASSERT_FALSE(call("dry_run_placement", R"({"placement":{"name":"p"}})").failed);
  std::vector<fakes::Request> unkeyed = cp.Requests();
  ASSERT_EQ(unkeyed.size(), 2u);
  EXPECT_FALSE(unkeyed[0].Header("Idempotency-Key").empty());
  EXPECT_NE(unkeyed[0].Header("Idempotency-Key"), unkeyed[1].Header("Idempotency-Key"));
}

}  // namespace
