// placement show, logs and status run in-process against the fake control
// plane.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/term/layout.h"
#include "internal/term/width.h"
#include "tests/support/api_harness.h"

namespace {

using cli_test::RunResult;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kPlacement =
    R"({"name":"chat","model":"Qwen/Qwen3-32B","flavor":"h100-80g","status":{"phase":"Live"}})";
// Two pods owned by chat: chat-0 Failed and chat-1 Running. The tests expect the metrics request
// and the log hint for chat-1, the running one, and never for chat-0.
constexpr const char* kPods = R"({"items":[
  {"name":"chat-0","phase":"Failed","owner":{"kind":"placement","name":"chat"}},
  {"name":"chat-1","phase":"Running","owner":{"kind":"placement","name":"chat"}}]})";
// CPU figures for chat-1 in millicores: 1500 used of 4000 requested.
constexpr const char* kMetrics = R"({"pod":"chat-1","cpu":{"usageMilliCores":1500,"requestMilliCores":4000}})";

class PlacementReadTest : public test_support::InProcessApiTest {
 protected:
  // Scripts the three answers that any test here may reach. The fake records the metrics window as
  // a separate query, so one route serves both the windowed and the unwindowed request.
  void SetUp() override {
    cp.On("GET", "/v1/model-placements/chat").Reply(200, kPlacement);
    cp.On("GET", "/v1/pods").Reply(200, kPods);
    cp.On("GET", "/v1/pods/chat-1/metrics").Reply(200, kMetrics);
  }
};

TEST_F(PlacementReadTest, ShowWritesYAMLWithoutATerminal) {
  RunResult r = Run({"placement", "show", "chat"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("name: chat\n"));
  EXPECT_THAT(r.out, HasSubstr("model: Qwen/Qwen3-32B\n"));
  // Without a terminal, show prints the stored record alone, so exactly one request reaches the
  // fake.
  EXPECT_EQ(cp.Count(), 1u) << "the record alone: no pods, no metrics";

  // get runs the same command as show, and -o json changes only the encoding of the record.
  r = Run({"placement", "get", "chat", "-o", "json"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("\"name\": \"chat\""));
}

TEST_F(PlacementReadTest, ShowDrawsTheDetailViewAtATerminal) {
  // h.tty makes the run look like a terminal. NO_COLOR=1 removes the escape sequences but keeps
  // the box drawing.
  h.tty = true;
  h.env["NO_COLOR"] = "1";
  // --window 0 asks for current metrics only, so the metrics request is sent with an empty query.
  RunResult r = Run({"placement", "show", "chat", "--window", "0"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("Qwen/Qwen3-32B"));
  EXPECT_THAT(r.out, HasSubstr("┌"));
  EXPECT_THAT(r.out, Not(HasSubstr("\x1b["))) << "NO_COLOR: no colour";
  EXPECT_EQ(cp.Count("GET", "/v1/pods/chat-1/metrics"), 1u);
  EXPECT_EQ(cp.Requests("GET", "/v1/pods/chat-1/metrics")[0].query, "") << "window 0: no history";
  // Width is counted in display columns, not in string size, because ┌ alone takes three bytes of
  // UTF-8.
  for (const auto& line : term::SplitLines(r.out)) EXPECT_LE(term::DisplayWidth(line), 100u) << line;
}

TEST_F(PlacementReadTest, ShowOfAMissingPlacementFails) {
  // The error text from the 404 body reaches stderr, and stdout stays empty.
  cp.On("GET", "/v1/model-placements/gone").Reply(404, R"({"error":"placement gone not found"})");
  RunResult r = Run({"placement", "show", "gone"});
  EXPECT_EQ(r.code, 1);
  EXPECT_THAT(r.err, HasSubstr("placement gone not found"));
  EXPECT_EQ(r.out, "");
}

TEST_F(PlacementReadTest, LogsSendsTheReplicaOnlyWhenGiven) {
  // Each case pairs extra flags with the exact query the logs request must carry. Keys appear in
  // the order follow, replica, tail, timestamps. replica is sent only when given, even as 0, and
  // --time-format off drops timestamps=true.
  struct Case {
    std::vector<std::string> flags;
    std::string query;
  } cases[] = {
      {{}, "timestamps=true"},
      {{"--replica", "0"}, "replica=0&timestamps=true"},
      {{"--replica", "2", "-f", "--tail", "5", "--time-format", "off"}, "follow=true&replica=2&tail=5"},
  };
  for (const auto& c : cases) {
    // Clearing the log makes Count and Last see only this case's request.
    cp.ClearLog();
    cp.On("GET", "/v1/model-placements/chat/logs").Reply(200, "2026-01-01T00:00:00Z hello\n",
                                                         {{"Content-Type", "text/plain"}});
    std::vector<std::string> args = {"placement", "logs", "chat"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    RunResult r = Run(args);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("hello"));
    ASSERT_EQ(cp.Count(), 1u);
    EXPECT_EQ(cp.Last().query, c.query);
  }
}

TEST_F(PlacementReadTest, StatusWithoutATerminalPrintsOneSnapshot) {
  // Without a terminal, status prints one plain snapshot ending in a blank line and a log hint for
  // the running pod. -o json is accepted but leaves that output unchanged.
  RunResult r = Run({"placement", "status", "chat", "-o", "json"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(r.out.ends_with("\n\nlog: halvon-ai pod logs chat-1 -f\n")) << r.out;
  EXPECT_THAT(r.out, Not(HasSubstr("\x1b["))) << "never coloured without a terminal";
  EXPECT_THAT(r.out, Not(HasSubstr("\"name\""))) << "-o does not apply";
  // With no --window given, the metrics window is 15 minutes, sent as window=15m0s.
  EXPECT_EQ(cp.Requests("GET", "/v1/pods/chat-1/metrics")[0].query, "window=15m0s");
  // Three requests in all: the placement, its pods and chat-1's metrics.
  EXPECT_EQ(cp.Count(), 3u);
}

TEST_F(PlacementReadTest, StatusAtATerminalWithoutWatchPrintsOneColouredSnapshot) {
  h.tty = true;
  // At a terminal, --watch=false yields one coloured snapshot instead of a watch. --window 0
  // leaves the metrics query empty.
  RunResult r = Run({"placement", "status", "chat", "--watch=false", "--window", "0"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("\x1b["));
  EXPECT_THAT(r.out, HasSubstr("log: halvon-ai pod logs chat-1 -f\n"));
  EXPECT_EQ(cp.Requests("GET", "/v1/pods/chat-1/metrics")[0].query, "");
}

TEST_F(PlacementReadTest, StatusErrors) {
  cp.On("GET", "/v1/model-placements/gone").Reply(404, R"({"error":"placement gone not found"})");
  // Covers a missing placement, an invalid --color value that the error names, and a missing NAME.
  // Each exits with 1 and prints nothing on stdout.
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"placement", "status", "gone"}, "placement gone not found"},
      {{"placement", "status", "chat", "--color", "sometimes"}, "sometimes"},
      {{"placement", "status"}, "missing NAME"},
  };
  for (const auto& c : cases) {
    RunResult r = Run(c.args);
    EXPECT_EQ(r.code, 1);
    EXPECT_THAT(r.err, HasSubstr(c.err));
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace
