// The batch, usage and history commands run as a user runs them, against
// the fake control plane and, for batch cancel, a fake gateway.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/support/api_harness.h"

namespace {

using nlohmann::json;

class AccountingTest : public test_support::ProgramApiTest {
 protected:
  fakes::ControlPlane gateway;
};

// ---- batch ------------------------------------------------------------------------------------

constexpr const char* kBatch = R"({"id":"batch_1","status":"completed","endpoint":"/v1/chat/completions",
  "requestCounts":{"total":10,"completed":7,"failed":2},
  "createdAt":"2026-03-01T10:00:00+01:00","inProgressAt":"2026-03-01T09:01:30Z",
  "failedAt":"2026-03-01T09:30:00Z","expiredAt":"2026-03-01T09:40:00Z",
  "waitSeconds":89.6,"durationSeconds":1710.4,"requestsPerSecond":0.0041,
  "usage":{"inputTokens":300,"outputTokens":400,"totalTokens":700},
  "costEUR":0.01234,"inputFileId":"file-in","metadata":{"b":"2","a":"1"}})";

TEST_F(AccountingTest, BatchListIsPlainWithTheNextPageHint) {
  cp.On("GET", "/v1/batches")
      .Reply(200, std::string(R"({"items":[)") + kBatch +
                      R"(,{"id":"batch_2","status":"in_progress","requestCounts":{"total":3}}],
                          "hasMore":true,"lastId":"batch_2"})");
  e2e::Outcome r = Run({"batches", "ls", "--status", "completed", "--limit", "2", "--after", "batch_0"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "ID       STATUS       REQUESTS         CREATED               DURATION  TOKENS                 METADATA\n"
            "batch_1  completed    7/10 (2 failed)  2026-03-01 09:00:00Z  28m30s    700 (in 300, out 400)  a=1,b=2\n"
            "batch_2  in_progress  0/3              -                     -         -                      -\n"
            "more: --after batch_2\n");
  EXPECT_EQ(cp.Last().target, "/v1/batches?after=batch_0&limit=2&status=completed");

  r = Run({"batch", "list", "-o", "json"});
  EXPECT_EQ(json::parse(r.out)["lastId"], "batch_2");
  EXPECT_EQ(r.out.find("more:"), std::string::npos);
}

TEST_F(AccountingTest, BatchShowLayout) {
  cp.On("GET", "/v1/batches/batch_1").Reply(200, kBatch);
  cp.On("GET", "/v1/batches/b%2F2").Reply(200, R"({"id":"b/2","status":"validating"})");
  e2e::Outcome r = Run({"batch", "show", "batch_1"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "id:          batch_1\n"
            "status:      completed\n"
            "endpoint:    /v1/chat/completions\n"
            "requests:    7/10 (2 failed)\n"
            "created:     2026-03-01 09:00:00Z\n"
            "in progress: 2026-03-01 09:01:30Z\n"
            "ended:       2026-03-01 09:30:00Z\n"
            "wait:        1m30s\n"
            "duration:    28m30s\n"
            "throughput:  0.00 requests/s\n"
            "tokens:      700 (in 300, out 400)\n"
            "cost:        0.0123 EUR\n"
            "files:       input file-in, output -, errors -\n"
            "metadata:    a=1,b=2\n");
  r = Run({"batch", "show", "b/2"});
  EXPECT_EQ(r.out,
            "id:          b/2\n"
            "status:      validating\n"
            "endpoint:    -\n"
            "requests:    0/0\n"
            "created:     -\n"
            "in progress: -\n"
            "ended:       -\n"
            "wait:        -\n"
            "duration:    -\n"
            "throughput:  -\n"
            "tokens:      -\n"
            "cost:        - ()\n"
            "files:       input -, output -, errors -\n");
}

TEST_F(AccountingTest, BatchShowRefusesTheSummaryRoute) {
  const e2e::Outcome r = Run({"batch", "show", "summary"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "Error: invalid batch ID \"summary\"\n");
  EXPECT_EQ(cp.Count(), 0u);
}

TEST_F(AccountingTest, BatchSummaryTexts) {
  cp.On("GET", "/v1/batches/summary?from=2026-03-01")
      .Reply(200, R"({"from":"2026-03-01","to":"2026-03-31","jobs":5,"byStatus":{"failed":1,"completed":4},
                      "requests":{"total":50,"completed":49,"failed":1},"meanDurationSeconds":61,
                      "waitP50Seconds":2,"waitP95Seconds":30.5,"tokens":12345,"ledgerThrough":"2026-03-30",
                      "notes":["ledger lags one day","x"]})");
  cp.On("GET", "/v1/batches/summary").Reply(200, R"({"from":"a","to":"b","jobs":0,"costEUR":1.5,"requests":{}})");
  e2e::Outcome r = Run({"batch", "summary", "--from", "2026-03-01"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "period:     2026-03-01 .. 2026-03-31\n"
            "jobs:       5 (completed 4, failed 1)\n"
            "requests:   49/50 (1 failed)\n"
            "duration:   mean 1m1s\n"
            "queue wait: p50 2s, p95 31s\n"
            "tokens:     12345\n"
            "cost:       - (ledger through 2026-03-30)\n"
            "note:       ledger lags one day\n"
            "note:       x\n");
  // Without tokens no cost line, even with a cost.
  r = Run({"batch", "summary"});
  EXPECT_EQ(r.out,
            "period:     a .. b\n"
            "jobs:       0 ()\n"
            "requests:   0/0\n"
            "duration:   mean -\n"
            "queue wait: p50 -, p95 -\n");
}

TEST_F(AccountingTest, BatchCancelAtTheGateway) {
  gateway.On("POST", "/v1/batches/b%2F1/cancel").Reply(200, R"({"id":"b/1","Status":"cancelling","x":1})");
  program.env["HALVON_AI_API_KEY"] = "";
  program.env["HALVON_API_KEY"] = "sk-second";
  program.env["OPENAI_API_KEY"] = "sk-third";
  // No control plane configured: --gateway-url needs none.
  const e2e::Outcome r = program.Run({"batch", "cancel", "b/1", "--yes", "--gateway-url", gateway.URL() + "/v1//"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "batch b/1: cancelling\n");
  ASSERT_EQ(gateway.Count(), 1u);
  const fakes::Request sent = gateway.Last();
  EXPECT_EQ(sent.target, "/v1/batches/b%2F1/cancel");
  EXPECT_EQ(sent.Header("Authorization"), "Bearer sk-second");
  EXPECT_FALSE(sent.HasHeader("Idempotency-Key"));
  EXPECT_EQ(sent.body, "");
}

TEST_F(AccountingTest, BatchCancelFindsTheGatewayInTheWorkspace) {
  cp.On("GET", "/v1/workspace").Reply(200, "{\"gatewayURL\":\"" + gateway.URL() + "/v1\"}");
  gateway.On("POST", "/v1/batches/b1/cancel").Reply(200, R"({"status":"cancelled"})");
  const e2e::Outcome r = Run({"batch", "cancel", "b1", "--yes", "--api-key", "sk-flag"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "batch b1: cancelled\n");
  EXPECT_EQ(gateway.Last().Header("Authorization"), "Bearer sk-flag");
}

TEST_F(AccountingTest, BatchCancelFailures) {
  gateway.On("POST", "/v1/batches/empty/cancel").Reply(200, "");
  gateway.On("POST", "/v1/batches/gone/cancel").Reply(404, "not found\n");
  gateway.On("POST", "/v1/batches/busy/cancel").Reply(503, "\u00a0busy\u3000\n");
  gateway.On("POST", "/v1/batches/moved/cancel").Reply(307, "", {{"Location", cp.URL() + "/steal"}});
  const std::string url = gateway.URL() + "/v1";
  struct Case {
    std::vector<std::string> args;
    std::string errPrefix;
  };
  const std::vector<Case> cases = {
      {{"cancel", "b1", "--yes"},
       "Error: a gateway API key is needed: --api-key or HALVON_AI_API_KEY (halvon-ai key list shows yours)\n"},
      {{"cancel", "b1", "--yes", "--api-key", "sk\r\nX-Evil: 1", "--gateway-url", url},
       "Error: the gateway API key holds a control character\n"},
      {{"cancel", "b1", "--api-key", "k", "--gateway-url", url},
       "Error: cancelling batch b1 stops its remaining requests - re-run with --yes\n"},
      {{"cancel", "empty", "--yes", "--api-key", "k", "--gateway-url", url}, "Error: gateway answer: "},
      {{"cancel", "gone", "--yes", "--api-key", "k", "--gateway-url", url}, "Error: gateway: HTTP 404: not found\n"},
      {{"cancel", "busy", "--yes", "--api-key", "k", "--gateway-url", url}, "Error: gateway: HTTP 503: busy\n"},
      {{"cancel", "moved", "--yes", "--api-key", "k", "--gateway-url", url}, "Error: gateway: HTTP 307: \n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"batch"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const e2e::Outcome r = program.Run(args);
    EXPECT_EQ(r.code, 1) << c.errPrefix;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind(c.errPrefix, 0), 0u) << r.err;
    if (c.errPrefix.back() == '\n') {
      EXPECT_EQ(r.err, c.errPrefix);
    }
  }
  // The refused and unconfirmed calls never reached the gateway; the redirect was not followed.
  EXPECT_EQ(gateway.Count(), 4u);
  EXPECT_EQ(cp.Count(), 0u);
}

TEST_F(AccountingTest, BatchCancelWorkspaceLookupFailures) {
  cp.On("GET", "/v1/workspace").Reply(500, R"({"error":"boom"})").Reply(200, R"({"tenant":"acme"})");
  e2e::Outcome r = Run({"batch", "cancel", "b1", "--api-key", "k"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err.rfind("Error: finding your gateway: boom (HTTP 500) (or pass --gateway-url)\n", 0), 0u) << r.err;
  r = Run({"batch", "cancel", "b1", "--api-key", "k"});
  EXPECT_EQ(r.err, "Error: your workspace reports no gateway URL yet - pass --gateway-url\n");
}

// ---- usage ------------------------------------------------------------------------------------

constexpr const char* kUsage = R"({"tenant":"acme","from":"2026-03-01","to":"2026-03-31","through":"2026-03-14",
  "totals":{"requests":12,"promptTokens":1000,"completionTokens":500,"costEUR":1.23456,"failedRequests":0,
            "kvReroutes":3,"kvLostTokens":40},
  "rows":[{"model":"llama","day":"2026-03-02","requests":10,"promptTokens":900,"completionTokens":450,
           "unit":"h","quantity":1.5,"costEUR":1.2},
          {"model":"qwen","requests":2,"failedRequests":1,"unit":"h","costEUR":0.03456}],
  "gpuHours":{"through":"","totals":{"seconds":7200,"hours":2,"segments":3},
              "rows":[{"flavor":"h100-80g","order":"p1","day":"2026-03-02","gpus":"1","replicas":1,"seconds":3600,
                       "hours":1,"segments":2,"open":true},
                      {"flavor":"","order":"p2","replicas":0,"seconds":3600,"hours":1,"segments":1}]}})";

TEST_F(AccountingTest, UsageTablesAndTotals) {
  cp.On("GET", "/v1/usage").Reply(200, kUsage);
  const e2e::Outcome r = Run({"usage", "--by", "day,model", "--gpu-by", "order, day", "--from", "2026-03-01"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "DAY         MODEL  REQUESTS  FAILED  TOKENS IN  TOKENS OUT  QUANTITY  COST (EUR)\n"
            "2026-03-02  llama  10        0       900        450         1.50 h    1.2000\n"
            "            qwen   2         1       0          0           -         0.0346\n"
            "\n"
            "GPU-Stunden (gehaltene Kapazität, Mengen ohne Preis)\n"
            "FLAVOR         ORDER  DAY         GPUS  REPLICAS  HOURS  SECONDS  SEGMENTS  HELD\n"
            "h100-80g       p1     2026-03-02  1     1         1.00   3600     2         yes\n"
            "(freie Größe)  p2                 -     0         1.00   3600     1         -\n");
  EXPECT_EQ(r.err,
            "Zeitraum 2026-03-01..2026-03-31 (Ledger bis: 2026-03-14) — gesamt: 12 Requests, 1000 in / 500 out "
            "Tokens, 1.2346 €\n"
            "davon fehlgeschlagen: 0 Requests (nicht berechnet); KV-Verlust durch Umleitung bei uns: 3 Requests, 40 "
            "Tokens neu gerechnet\n"
            "GPU-Stunden (Ledger bis: keine Daten im Zeitraum) — gesamt: 2.00 h (7200 Flavor-Sekunden) in 3 "
            "Segmenten; HELD = am Ende des letzten Ledger-Tags noch gehalten\n");
  EXPECT_EQ(cp.Last().target, "/v1/usage?from=2026-03-01&gpuGroupBy=order%2Cday&groupBy=day%2Cmodel");
}

TEST_F(AccountingTest, UsageQueriesAndStructuredOutput) {
  cp.On("GET", "/v1/usage").Reply(200, R"({"from":"a","to":"b","rows":[{"tenant":"t1","model":"m"}],
                      "gpuHours":{"error":"ledger down","rows":[{"flavor":"f"}]}})");
  e2e::Outcome r = Run({"usage"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(cp.Last().target, "/v1/usage?groupBy=model");
  EXPECT_EQ(r.out,
            "TENANT  MODEL  REQUESTS  FAILED  TOKENS IN  TOKENS OUT  QUANTITY  COST (EUR)\n"
            "t1      m      0         0       0          0           -         0.0000\n");
  EXPECT_EQ(r.err,
            "Zeitraum a..b (Ledger bis: keine Daten im Zeitraum) — gesamt: 0 Requests, 0 in / 0 out Tokens, 0.0000 €\n"
            "GPU-Stunden: nicht lesbar (ledger down) - das heißt nicht \"nichts gehalten\"\n");

  r = Run({"usage", "--by", "", "--gpu-by", "flavor", "-o", "json"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(cp.Last().target, "/v1/usage");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(json::parse(r.out)["from"], "a");

  r = Run({"usage", "--by", "model,model"});
  EXPECT_EQ(cp.Last().target, "/v1/usage?groupBy=model%2Cmodel");

  for (const std::vector<std::string>& bad : {std::vector<std::string>{"usage", "--by", "model,day,key"},
                                              std::vector<std::string>{"usage", "--gpu-by", "day,,order"}}) {
    const size_t before = cp.Count();
    r = Run(bad);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(cp.Count(), before);
  }
}

// ---- history -----------------------------------------------------------------------------------

TEST_F(AccountingTest, HistoryTableAndQueries) {
  cp.On("GET", "/v1/history")
      .Reply(200, R"({"since":"2026-02-01T00:00:00+01:00","items":[
          {"at":"2026-03-01T10:00:00+01:00","actorKind":"user","actorSubject":"ana","actorIP":"203.0.113.9",
           "verb":"update","kind":"ModelPlacement","name":"my-qwen","diff":{"replicas": 2}},
          {"at":"2026-03-01T08:00:00Z","actorKind":"cluster","verb":"status","kind":"ModelPlacement",
           "name":"my-qwen","phase":"Ready"}]})")
      .Reply(200, R"({"since":"2026-02-01T00:00:00+01:00","items":[]})");
  e2e::Outcome r = Run({"history", "my-qwen", "--kind", "ModelPlacement", "--limit", "-3"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "WHEN                 ORDER                   WHAT                    WHO\n"
            "2026-03-01 09:00:00  ModelPlacement/my-qwen  update {\"replicas\": 2}  user ana from 203.0.113.9\n"
            "2026-03-01 08:00:00  ModelPlacement/my-qwen  status -> Ready         cluster\n");
  EXPECT_EQ(cp.Last().target, "/v1/history?kind=ModelPlacement&object=my-qwen");

  r = Run({"history", "--since", "2026-03-01T10:00:00+01:00", "--limit", "5"});
  EXPECT_EQ(r.out, "no changes since 2026-02-01T00:00:00+01:00\n");
  EXPECT_EQ(cp.Last().target, "/v1/history?limit=5&since=2026-03-01T09%3A00%3A00Z");

  for (const char* bad : {"1.5d", "7", "99999999d"}) {
    const size_t before = cp.Count();
    r = Run({"history", "--since", bad});
    EXPECT_EQ(r.code, 1) << bad;
    EXPECT_EQ(r.err.rfind("Error: --since: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("(RFC 3339 or a duration like 7d, 12h)\n"), std::string::npos) << r.err;
    EXPECT_EQ(cp.Count(), before);
  }
  r = Run({"history", "a", "b"});
  EXPECT_EQ(r.err, "Error: accepts at most 1 arg(s), received 2\n");
}

}  // namespace
