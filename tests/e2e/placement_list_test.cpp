// `placement list` run as a user runs it, against the fake control plane.
// Ages need a fixed clock and are covered in-process (tests/cli); the
// placements here carry no creation time.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/api_harness.h"

namespace {

using PlacementListTest = test_support::ProgramApiTest;

// Three placements for the table's derived columns: a model gives the profile serving, a serving
// workspace gives workspace, and neither gives generic; gpuClass with units shows as "h100 x4"; an
// empty or absent phase shows as "-".
constexpr const char* kPlacements = R"({"items":[
  {"name":"chat","model":"Qwen/Qwen3-32B","servedName":"qwen3","flavor":"h100-80g","status":{"phase":"Live"}},
  {"name":"nb","serving":{"image":"jupyter","workspace":{"size":"50Gi"}},"gpuClass":"h100","units":4,
   "status":{"phase":""}},
  {"name":"raw"}]})";

// Only pods whose owner kind is exactly "placement" count: chat owns three, shown as the first two
// and "+1"; nb-train-0 belongs to a training and other-0's kind is "Placement" with a capital, so
// nb and raw show "-".
constexpr const char* kPods = R"({"items":[
  {"name":"chat-0","owner":{"kind":"placement","name":"chat"}},
  {"name":"nb-train-0","owner":{"kind":"training","name":"nb"}},
  {"name":"chat-1","owner":{"kind":"placement","name":"chat"}},
  {"name":"chat-2","owner":{"kind":"placement","name":"chat"}},
  {"name":"other-0","owner":{"kind":"Placement","name":"raw"}}]})";

TEST_F(PlacementListTest, TableWithPods) {
  cp.On("GET", "/v1/model-placements").Reply(200, kPlacements);
  cp.On("GET", "/v1/pods").Reply(200, kPods);
  const e2e::Outcome r = Run({"placement", "list"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "NAME  MODEL           SERVED  PROFILE    FLAVOR    PHASE  AGE  PODS\n"
            "chat  Qwen/Qwen3-32B  qwen3   serving    h100-80g  Live   -    chat-0,chat-1 +1\n"
            "nb    -               -       workspace  h100 x4   -      -    -\n"
            "raw   -               -       generic    -         -      -    -\n");
  // Placements are fetched before pods, and both ask for pages of 100.
  const std::vector<fakes::Request> sent = cp.Requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].target, "/v1/model-placements?limit=100");
  EXPECT_EQ(sent[1].target, "/v1/pods?limit=100");
}

TEST_F(PlacementListTest, AliasesReachTheList) {
  cp.On("GET", "/v1/model-placements").Reply(200, R"({"items":[]})");
  // Every group alias with every list alias, six runs in all.
  for (const char* group : {"placement", "placements", "mplace"}) {
    for (const char* list : {"list", "ls"}) {
      const e2e::Outcome r = Run({group, list});
      EXPECT_EQ(r.code, 0) << group << " " << list;
      // No placement: the seven headers only, and no pod request.
      EXPECT_EQ(r.out, "NAME  MODEL  SERVED  PROFILE  FLAVOR  PHASE  AGE\n");
    }
  }
  // An empty list asks for no pods at all, across all six runs.
  EXPECT_EQ(cp.Count("GET", "/v1/pods"), 0u);
}

// A pod list refused with 403 is not an error for the command: code 0, empty standard error, and
// the table drops its PODS column.
TEST_F(PlacementListTest, FailingPodListLeavesThePodsColumnOut) {
  cp.On("GET", "/v1/model-placements").Reply(200, R"({"items":[{"name":"chat","status":{"phase":"Pending"}}]})");
  cp.On("GET", "/v1/pods").Reply(403, R"({"error":"no pod access"})");
  const e2e::Outcome r = Run({"placement", "list"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "NAME  MODEL  SERVED  PROFILE  FLAVOR  PHASE    AGE\n"
            "chat  -      -       generic  -       Pending  -\n");
}

TEST_F(PlacementListTest, EveryPageIsFetched) {
  // The first page names a cursor; the program sends it back with the same limit and stops at the
  // page with no nextCursor.
  cp.On("GET", "/v1/model-placements?limit=100").Reply(200, R"({"items":[{"name":"a"}],"nextCursor":"c2"})");
  cp.On("GET", "/v1/model-placements?cursor=c2&limit=100").Reply(200, R"({"items":[{"name":"b"}]})");
  cp.On("GET", "/v1/pods").Reply(200, R"({"items":[]})");
  const e2e::Outcome r = Run({"placement", "list"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out,
            "NAME  MODEL  SERVED  PROFILE  FLAVOR  PHASE  AGE  PODS\n"
            "a     -      -       generic  -       -      -    -\n"
            "b     -      -       generic  -       -      -    -\n");
}

TEST_F(PlacementListTest, StructuredOutputHoldsTheItemsOnly) {
  // The same two pages as above, printed as one document holding both items.
  cp.On("GET", "/v1/model-placements?limit=100").Reply(200, R"({"items":[{"name":"a"}],"nextCursor":"c2"})");
  cp.On("GET", "/v1/model-placements?cursor=c2&limit=100").Reply(200, R"({"items":[{"name":"b"}]})");
  e2e::Outcome r = Run({"placement", "list", "-o", "json"});
  EXPECT_EQ(r.code, 0);
  const nlohmann::json list = nlohmann::json::parse(r.out);
  ASSERT_TRUE(list.is_object()) << r.out;
  EXPECT_EQ(list.size(), 1u) << r.out;  // no nextCursor, no hasMore
  ASSERT_EQ(list["items"].size(), 2u);
  EXPECT_EQ(list["items"][1]["name"], "b");
  // JSON is indented by two spaces; the YAML below by four.
  EXPECT_EQ(r.out.substr(0, 28), "{\n  \"items\": [\n    {\n      \"");

  r = Run({"placement", "list", "-o", "yaml"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out.substr(0, 20), "items:\n    - name: a") << r.out;
  EXPECT_EQ(r.out.find("nextCursor"), std::string::npos);
  // Structured output asks for no pods.
  EXPECT_EQ(cp.Count("GET", "/v1/pods"), 0u);
}

TEST_F(PlacementListTest, OnePageForScripts) {
  // With --limit or --cursor only that one page is fetched and its paging fields stay in the
  // output.
  cp.On("GET", "/v1/model-placements?cursor=c1&limit=1")
      .Reply(200, R"({"items":[{"name":"b"}],"nextCursor":"c2","hasMore":true})");
  const e2e::Outcome r = Run({"placement", "list", "--limit", "1", "--cursor", "c1", "-o", "json"});
  EXPECT_EQ(r.code, 0);
  const nlohmann::json page = nlohmann::json::parse(r.out);
  EXPECT_EQ(page["nextCursor"], "c2");
  EXPECT_EQ(page["hasMore"], true);
  // A count of 1 shows no second page and no pod request.
  EXPECT_EQ(cp.Count(), 1u);
}

TEST_F(PlacementListTest, RefusalsSendNoRequest) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // Each refusal exits 1 with nothing on standard output; no case may reach the server.
  const std::vector<Case> cases = {
      {{"placement", "list", "extra"}, "Error: unknown command \"extra\" for \"halvon-ai placement list\"\n"},
      {{"placement", "list", "--limit", "5"},
       "Error: --limit/--cursor page structured output - add -o json or -o yaml (a table always shows "
       "everything)\n"},
      {{"placement", "list", "--limit", "501", "-o", "json"}, "Error: --limit must be 1..500 (got 501)\n"},
      {{"placement", "list", "--limit", "5", "--all", "-o", "json"},
       "Error: --all fetches every page; it does not combine with --limit/--cursor\n"},
  };
  for (const Case& c : cases) {
    const e2e::Outcome r = Run(c.args);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  // Checked after all four cases: none of them sent a request.
  EXPECT_EQ(cp.Count(), 0u);
}

// A whole list runs at most two threads of its own, in every format: the
// command's own and the one that fetches the next page while the page
// before is read and kept; beside them only the program's signal thread.
// Counted in the program's /proc entry as it asks for each page, while both
// are at work.
TEST_F(PlacementListTest, AWholeListRunsAtMostTwoThreads) {
  // Six pages of 50 items each, enough to keep the page fetcher busy while the command stores
  // earlier pages.
  constexpr int kPages = 6;
  std::mutex mu;
  std::condition_variable started;
  pid_t pid = 0;
  std::vector<size_t> threads;  // of the program, at each page it asked for
  // onStart hands over the child's pid; the handler waits for it under mu, since a page request
  // can arrive before the test thread has stored it.
  program.onStart = [&](pid_t child) {
    std::lock_guard lock(mu);
    pid = child;
    started.notify_all();
  };
  cp.On("GET", "/v1/model-placements").Handle([&](const fakes::Request& r) {
    std::unique_lock lock(mu);
    // Waits up to ten seconds for the pid; if it never comes, /proc/0/task cannot be read and the
    // count is 0.
    started.wait_for(lock, std::chrono::seconds(10), [&] { return pid != 0; });
    size_t count = 0;
    std::error_code ec;
    // Each entry under /proc/PID/task is one thread; the error_code overloads end the loop quietly
    // if the process has already gone.
    for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/task", ec), end; !ec && it != end;
         it.increment(ec)) {
      ++count;
    }
    threads.push_back(count);
    // The page number follows "cursor=c", which is 8 characters: "cursor=c3&limit=100" gives
    // stoi("3&limit=100") = 3, as stoi stops at the first non-digit; the first request has no
    // cursor and is page 0.
    const size_t at = r.query.find("cursor=c");
    const int n = at == std::string::npos ? 0 : std::stoi(r.query.substr(at + 8));
    std::string items;
    for (int i = 0; i < 50; ++i) {
      items += std::string(items.empty() ? "" : ",") + R"({"name":"p)" + std::to_string(n) + "-" +
               std::to_string(i) + R"(","model":"m","status":{"phase":"Live"}})";
    }
    // Pages 0 to 4 name the next cursor and page 5 names none, so each run asks exactly six times.
    const std::string next = n + 1 < kPages ? R"(,"nextCursor":"c)" + std::to_string(n + 1) + "\"" : "";
    return fakes::Answer{.body = R"({"items":[)" + items + "]" + next + "}"};
  });
  cp.On("GET", "/v1/pods").Reply(200, R"({"items":[]})");
  // The same server script serves each output format; pid and counts are reset under mu before
  // each run.
  for (const char* output : {"table", "json", "yaml"}) {
    SCOPED_TRACE(output);
    {
      std::lock_guard lock(mu);
      pid = 0;
      threads.clear();
    }
    const e2e::Outcome r = Run({"placement", "list", "-o", output});
    EXPECT_EQ(r.code, 0) << r.err;
    std::lock_guard lock(mu);
    ASSERT_EQ(threads.size(), static_cast<size_t>(kPages));
    // At most three threads: the command's, the page fetcher's and the program's signal thread.
    for (size_t i = 0; i < threads.size(); ++i) EXPECT_LE(threads[i], 3u) << "page " << i;
  }
}

TEST_F(PlacementListTest, ServerFailureOfTheListEndsTheCommand) {
  // A 401 on the first page fails the command with the server's message, and no pod request
  // follows.
  cp.On("GET", "/v1/model-placements").Reply(401, R"({"error":"invalid token","code":"unauthorized"})");
  const e2e::Outcome r = Run({"placement", "list"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  // rfind at position 0 checks that standard error starts with the message.
  EXPECT_EQ(r.err.rfind("Error: invalid token", 0), 0u) << r.err;
  EXPECT_EQ(cp.Count("GET", "/v1/pods"), 0u);
}

}  // namespace
