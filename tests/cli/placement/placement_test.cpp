// placement list: its pods column, the ages by the clock of the run, every
// page printed as one record, and the phase's colour at a terminal.

#include <gtest/gtest.h>

#include "core/thread.h"
#include "internal/cli/placement/placement.h"
#include "tests/support/api_harness.h"
#include "wire/json.h"
#include "wire/yaml.h"

namespace {

TEST(CellsTest, PodColumn) {
  EXPECT_EQ(cli::podColumn({}), "-");
  EXPECT_EQ(cli::podColumn({"a"}), "a");
  EXPECT_EQ(cli::podColumn({"a", "b"}), "a,b");
  EXPECT_EQ(cli::podColumn({"a", "b", "c"}), "a,b +1");
  EXPECT_EQ(cli::podColumn({"a", "b", "c", "d", "e"}), "a,b +3");
}

using CommandsTest = test_support::InProcessApiTest;

TEST_F(CommandsTest, PlacementListAgesByTheClockOfTheRun) {
  cp.On("GET", "/v1/model-placements")
      .Reply(200, R"({"items":[
        {"name":"a","createdAt":"2025-12-31T23:59:01Z"},
        {"name":"b","createdAt":"2025-12-31T23:59:00Z"},
        {"name":"c","createdAt":"2025-12-30T01:01:00+01:00"},
        {"name":"d","createdAt":"2025-12-30T00:00:00Z"},
        {"name":"e","createdAt":"2026-01-01T00:00:05Z"},
        {"name":"f"}]})");
  cp.On("GET", "/v1/pods").Reply(200, R"({"items":[{"name":"a-0","owner":{"kind":"placement","name":"a"}}]})");
  const cli_test::RunResult r = Run({"placement", "list"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "NAME  MODEL  SERVED  PROFILE  FLAVOR  PHASE  AGE  PODS\n"
            "a     -      -       generic  -       -      59s  a-0\n"
            "b     -      -       generic  -       -      1m   -\n"
            "c     -      -       generic  -       -      47h  -\n"
            "d     -      -       generic  -       -      2d   -\n"
            "e     -      -       generic  -       -      -5s  -\n"
            "f     -      -       generic  -       -      -    -\n");
}

// Two pages whose items carry what a writer could get wrong when it prints
// each item's text on its own: nested records, empty and filled lists and
// maps, escapes, a line break and text outside ASCII inside strings.
const char* const kPlacementPages[] = {
    R"({"items":[{"name":"a","model":"m<&>","labels":{"z":"1","a":"2"},"teams":[],
       "serving":{"image":"i","args":["x\ny","é\u2028"],"env":[]},"createdAt":"2025-12-31T23:59:01Z"}],
       "nextCursor":"c1","hasMore":true})",
    R"({"items":[{"name":"b","status":{"phase":"Ready","runningImages":[]}},{"name":"c"}]})",
};

void ServePlacementPages(fakes::ControlPlane& cp, int failAt = -1) {
  cp.On("GET", "/v1/model-placements").Handle([failAt](const fakes::Request& r) {
    const int n = r.query.find("cursor=c1") != std::string::npos ? 1 : 0;
    fakes::Answer a;
    if (n == failAt) {
      a.status = 400;
      a.body = "no";
    } else {
      a.body = kPlacementPages[n];
    }
    return a;
  });
  cp.On("GET", "/v1/pods").Reply(200, R"({"items":[{"name":"b-0","owner":{"kind":"placement","name":"b"}}]})");
}

// The whole list prints as the page record of every item would, though the
// command keeps only each item's text or cells while it reads the pages.
TEST_F(CommandsTest, PlacementListPrintsEveryPageAsOneRecord) {
  ServePlacementPages(cp);
  apitypes::PlacementList all;
  for (const char* page : kPlacementPages) {
    apitypes::PlacementList one;
    ASSERT_TRUE(wire::DecodeJSON(page, wire::TypeOf<apitypes::PlacementList>(), &one, wire::Strictness::Lenient));
    for (auto& p : one.Items) all.Items.push_back(std::move(p));
  }
  const std::string json = *wire::EncodeJSON(wire::TypeOf<apitypes::PlacementList>(), &all, wire::Indent::TwoSpaces);
  const std::string yaml = *wire::EncodeYAML(wire::TypeOf<apitypes::PlacementList>(), &all);

  cli_test::RunResult r = Run({"placement", "list", "-o", "json"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, json + "\n");
  r = Run({"placement", "list", "-o", "yaml"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, yaml);
  r = Run({"placement", "list"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "NAME  MODEL  SERVED  PROFILE  FLAVOR  PHASE  AGE  PODS\n"
            "a     m<&>   -       serving  -       -      59s  -\n"
            "b     -      -       generic  -       Ready  -    b-0\n"
            "c     -      -       generic  -       -      -    -\n");
}

TEST_F(CommandsTest, PlacementListOfNoneIsAnEmptyList) {
  cp.On("GET", "/v1/model-placements").Reply(200, R"({"items":null})");
  cli_test::RunResult r = Run({"placement", "list", "-o", "json"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "{\n  \"items\": []\n}\n");
  r = Run({"placement", "list", "-o", "yaml"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "items: []\n");
  EXPECT_EQ(cp.Count("GET", "/v1/pods"), 0u);  // no PODS column to fill
}

// A page that fails after others were read prints nothing of them.
TEST_F(CommandsTest, PlacementListPrintsNothingWhenAPageFails) {
  for (int failAt : {0, 1}) {
    fakes::ControlPlane pages;
    ServePlacementPages(pages, failAt);
    for (const char* output : {"table", "json", "yaml"}) {
      SCOPED_TRACE(std::string(output) + ", page " + std::to_string(failAt));
      const cli_test::RunResult r =
          h.RunPlain({"placement", "list", "-o", output, "--server", pages.URL(), "--token", "t"});
      EXPECT_EQ(r.code, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "Error: no (HTTP 400)\n");
    }
    EXPECT_EQ(pages.Count("GET", "/v1/pods"), 0u);
  }
}

// Whichever page fails to read (its cursor reads, its items do not), -o json
// prints nothing, the error is that page's and no later page is asked for;
// without the thread of the walk's fetch ahead, the same list or the same
// error.
TEST_F(CommandsTest, PlacementListAsJSONWhereAPageFailsToReadOrAThreadIsRefused) {
  const std::string good[] = {R"({"items":[{"name":"a"}],"nextCursor":"c1"})",
                              R"({"items":[{"name":"b"},{"name":"c"}],"nextCursor":"c2"})",
                              R"({"items":[{"name":"d"}]})"};
  const std::string bad[] = {R"({"items":[{"name":5}],"nextCursor":"c1"})",
                             R"({"items":[{"replicas":"x"}],"nextCursor":"c2"})", R"({"items":[{"name":[]}]})"};
  apitypes::PlacementList all;
  for (const std::string& page : good) {
    apitypes::PlacementList one;
    ASSERT_TRUE(wire::FromJSON(page, one));
    for (auto& p : one.Items) all.Items.push_back(std::move(p));
  }
  const std::string json = *wire::EncodeJSON(wire::TypeOf<apitypes::PlacementList>(), &all, wire::Indent::TwoSpaces);
  for (int failAt : {-1, 0, 1, 2}) {
    std::string wantError;
    if (failAt >= 0) {
      apitypes::PlacementList page;
      wantError = "Error: " + wire::FromJSON(bad[failAt], page).error().message() + "\n";
    }
    fakes::ControlPlane pages;
    pages.On("GET", "/v1/model-placements").Handle([&, failAt](const fakes::Request& r) {
      const int n = r.query.find("cursor=c2") != std::string::npos   ? 2
                    : r.query.find("cursor=c1") != std::string::npos ? 1
                                                                     : 0;
      return fakes::Answer{.body = n == failAt ? bad[n] : good[n]};
    });
    for (const int refusedAfter : {-1, 0}) {
      SCOPED_TRACE("page " + std::to_string(failAt) + " fails, thread start " + std::to_string(refusedAfter) +
                   " refused");
      const size_t before = pages.Count();
      if (refusedAfter >= 0) core::testing::FailThreadStarts(1, refusedAfter);
      const cli_test::RunResult r =
          h.RunPlain({"placement", "list", "-o", "json", "--server", pages.URL(), "--token", "t"});
      core::testing::FailThreadStarts(0);
      // No page past the one that fails is asked for.
      EXPECT_EQ(pages.Count() - before, failAt < 0 ? 3u : static_cast<size_t>(failAt) + 1);
      if (failAt < 0) {
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.out, json + "\n");
      } else {
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, wantError);
      }
    }
  }
}

TEST_F(CommandsTest, PlacementListColoursThePhaseColumnAtATerminal) {
  h.tty = true;
  cp.On("GET", "/v1/model-placements")
      .Reply(200, R"({"items":[{"name":"Live","model":"Live","status":{"phase":"Live"}}]})");
  cp.On("GET", "/v1/pods").Reply(200, R"({"items":[]})");
  const cli_test::RunResult r = Run({"placement", "list"});
  EXPECT_EQ(r.code, 0) << r.err;
  auto opts = h.Options();
  const std::string styled = cli::stylePhase(*opts, "Live");
  ASSERT_NE(styled, "Live");
  // Only the PHASE cell carries the phase's colour, not the name or model.
  size_t count = 0;
  for (size_t at = r.out.find(styled); at != std::string::npos; at = r.out.find(styled, at + 1)) ++count;
  EXPECT_EQ(count, 1u) << r.out;
}

}  // namespace
