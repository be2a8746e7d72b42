// The shared cells of the placement, capacity and room families,
// and the parts of their commands that need a fixed clock or a terminal.

#include <gtest/gtest.h>

#include "internal/cli/views/cells.h"
#include "internal/cli/catalog/catalog.h"
#include "internal/cli/placement/placement.h"
#include "internal/cli/reservation/reservation.h"
#include "tests/support/api_harness.h"
#include "wire/json.h"
#include "wire/yaml.h"

namespace {

using cli_test::Harness;
using namespace std::chrono_literals;

// The harness's clock: 2026-01-01T00:00:00Z.
const core::Time kNow = core::Time::FromUnix(1767225600);

// Ages are cut toward zero: seconds below a minute, minutes below an hour, hours below 48 hours,
// then days (71h gives 2d). Negative ages are always whole signed seconds, so -3h is -10800s and
// -1500ms is -1s.
TEST(AgeSinceTest, CutsTowardZeroInFourUnits) {
  struct Case {
    core::Duration ago;
    std::string want;
  };
  const std::vector<Case> cases = {
      {0s, "0s"},          {59s, "59s"},        {59999ms, "59s"}, {60s, "1m"},
      {119s, "1m"},        {59min + 59s, "59m"}, {60min, "1h"},   {47h + 59min, "47h"},
      {48h, "2d"},         {71h, "2d"},         {72h, "3d"},      {-5s, "-5s"},
      {-1500ms, "-1s"},    {-3h, "-10800s"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cli::ageSince(kNow, kNow.Add(-c.ago)), c.want) << c.ago.count();
  }
  // A missing time reads "-".
  EXPECT_EQ(cli::ageSince(kNow, std::nullopt), "-");
}

// The options overload takes now from the harness clock rather than the wall clock. ageOf formats
// the same way, with "-" for no time.
TEST(AgeSinceTest, ReadsTheClockOfTheRun) {
  Harness h;
  auto opts = h.Options();
  EXPECT_EQ(cli::ageSince(*opts, kNow.Add(-90min)), "1h");
  EXPECT_EQ(cli::ageOf(*opts, kNow.Add(-49h)), "2d");
  EXPECT_EQ(cli::ageOf(*opts, std::nullopt), "-");
}

// "-" both when Status is absent and when its Phase is empty.
TEST(PhaseOfTest, DashWithoutStatusOrPhase) {
  apitypes::Placement p;
  EXPECT_EQ(cli::phaseOf(p), "-");
  p.Status = apitypes::PlacementStatus{};
  EXPECT_EQ(cli::phaseOf(p), "-");
  p.Status->Phase = "Live";
  EXPECT_EQ(cli::phaseOf(p), "Live");
}

// At most two names are joined; the rest are counted as "+N".
TEST(CellsTest, PodColumn) {
  EXPECT_EQ(cli::podColumn({}), "-");
  EXPECT_EQ(cli::podColumn({"a"}), "a");
  EXPECT_EQ(cli::podColumn({"a", "b"}), "a,b");
  EXPECT_EQ(cli::podColumn({"a", "b", "c"}), "a,b +1");
  EXPECT_EQ(cli::podColumn({"a", "b", "c", "d", "e"}), "a,b +3");
}

// capacityOf prefers its first argument, then falls back to the second with "x" and the count,
// then "-". priceOf rounds to two decimals (2.494 → 2.49) and treats zero or negative as no price.
// An empty visibility means public, and gpusOf prefers its text over the count.
TEST(CellsTest, CatalogCells) {
  EXPECT_EQ(cli::capacityOf("h100-80g", "h100", 4), "h100-80g");
  EXPECT_EQ(cli::capacityOf("", "h100", 4), "h100 x4");
  EXPECT_EQ(cli::capacityOf("", "", 4), "-");
  EXPECT_EQ(cli::priceOf(2.494), "2.49 EUR/h");
  EXPECT_EQ(cli::priceOf(0), "-");
  EXPECT_EQ(cli::priceOf(-1), "-");
  EXPECT_EQ(cli::availableOf(std::nullopt), "?");
  EXPECT_EQ(cli::availableOf(true), "yes");
  EXPECT_EQ(cli::availableOf(false), "no");
  EXPECT_EQ(cli::visibilityOf(""), "public");
  EXPECT_EQ(cli::visibilityOf("team"), "team");
  EXPECT_EQ(cli::gpusOf("", 2), "2");
  EXPECT_EQ(cli::gpusOf("2x L4", 2), "2x L4");
}

// The range runs from the slowest to the fastest decode rate with one decimal; equal rates
// collapse to a single value.
TEST(CellsTest, DecodeRange) {
  auto m = [](double rate) { return apitypes::ExampleMeasurement{.DecodeTokensPerSecond = rate}; };
  EXPECT_EQ(cli::decodeRange({}), "-");
  EXPECT_EQ(cli::decodeRange({m(10), m(10)}), "10.0");
  EXPECT_EQ(cli::decodeRange({m(12), m(7.5), m(9)}), "7.5-12.0");
}

// Both bounds need an explicit zone, and fractional seconds and the offset survive formatting
// back. A lone bound is refused with a message naming both flags. A time without a zone fails
// under --from.
TEST(ParseWindowTest, BothTimesWithZones) {
  auto window = cli::parseWindow("2026-11-02T08:00:00Z", "2026-11-06T18:00:00.5+01:00");
  ASSERT_TRUE(window) << window.error().message();
  EXPECT_EQ(window->StartTime->FormatRFC3339(), "2026-11-02T08:00:00Z");
  EXPECT_EQ(window->EndTime->FormatRFC3339Nano(), "2026-11-06T18:00:00.5+01:00");

  // The client does not compare the two.
  EXPECT_TRUE(cli::parseWindow("2026-11-06T08:00:00Z", "2026-11-02T08:00:00Z"));

  auto lone = cli::parseWindow("", "2026-11-02T08:00:00Z");
  ASSERT_FALSE(lone);
  EXPECT_EQ(lone.error().message(), "--from and --until go together (omit both for a standing room)");
  auto local = cli::parseWindow("2026-11-02T08:00:00", "2026-11-02T09:00:00Z");
  ASSERT_FALSE(local);
  EXPECT_EQ(local.error().message().rfind("--from: parsing time ", 0), 0u) << local.error().message();
}

// Without status only name and flavor print, labels padded to ten columns.
TEST(PrintRoomTest, WithoutStatusOnlyNameAndFlavor) {
  std::ostringstream out;
  cli::printRoom(out, "lab", "h100-80g", std::nullopt);
  EXPECT_EQ(out.str(), "name:     lab\nflavor:   h100-80g\n");
}

// Cards print as index=device, and a price alone adds no cost line.
TEST(PrintRoomTest, PriceWithoutCostSoFar) {
  apitypes::ReservationStatus s;
  s.Phase = "Reserved";
  s.EURPerHour = "2.49";
  s.Cards = {{.Index = 1, .Device = "GPU-9"}};
  std::ostringstream out;
  cli::printRoom(out, "lab", "h100-80g", s);
  EXPECT_EQ(out.str(),
            "name:     lab\n"
            "flavor:   h100-80g\n"
            "phase:    Reserved\n"
            "price:    2.49 EUR/h\n"
            "cards:    1=GPU-9\n");
}

// ---- commands that need the fixed clock or a terminal ----------------------------------

using CommandsTest = test_support::InProcessApiTest;

// AGE follows the run's clock. a is 59s old and b exactly 1m. c's +01:00 offset is applied first,
// giving 47h59m, printed 47h. d is exactly 48h, printed 2d, and e lies 5s ahead, printed -5s. No
// createdAt prints "-".
TEST_F(CommandsTest, PlacementListAgesByTheClockOfTheRun) {
  cp.On("GET", "/v1/model-placements")
      .Reply(200, R"({"items":[
        {"name":"a","createdAt":"2025-12-31T23:59:01Z"},
        {"name":"b","createdAt":"2025-12-31T23:59:00Z"},
        {"name":"c","createdAt":"2025-12-30T01:01:00+01:00"},
        {"name":"d","createdAt":"2025-12-30T00:00:00Z"},
        {"name":"e","createdAt":"2026-01-01T00:00:05Z"},
        {"name":"f"}]})");
  // Pods are matched to placements by owner name, so only a gets a PODS entry.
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

// A query carrying cursor=c1 gets the second page and any other gets the first, whose nextCursor
// and hasMore make the command ask again. failAt picks the page index to answer with 400 and body
// "no"; -1 fails none.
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
  // The expected output is built by decoding each page leniently and encoding all items as one
  // list with the same wire encoders, so the test checks equality with a single-list encoding.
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
  // The serving block makes a's PROFILE "serving", and markup characters in the model pass through
  // the table unchanged.
  EXPECT_EQ(r.out,
            "NAME  MODEL  SERVED  PROFILE  FLAVOR  PHASE  AGE  PODS\n"
            "a     m<&>   -       serving  -       -      59s  -\n"
            "b     -      -       generic  -       Ready  -    b-0\n"
            "c     -      -       generic  -       -      -    -\n");
}

// A null items array prints as an empty list, and the pods endpoint is never asked.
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
  // For a failure on either page and every output format, stdout stays empty, the exit code is 1
  // and the error carries the body and HTTP status.
  for (int failAt : {0, 1}) {
    fakes::ControlPlane pages;
    ServePlacementPages(pages, failAt);
    for (const char* output : {"table", "json", "yaml"}) {
      SCOPED_TRACE(std::string(output) + ", page " + std::to_string(failAt));
      // Each failAt gets its own fake control plane reached through --server, so the pods request
      // count is per case.
      const cli_test::RunResult r =
          h.RunPlain({"placement", "list", "-o", output, "--server", pages.URL(), "--token", "t"});
      EXPECT_EQ(r.code, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "Error: no (HTTP 400)\n");
    }
    EXPECT_EQ(pages.Count("GET", "/v1/pods"), 0u);
  }
}

// tty makes the command style its output. The name and model equal the phase text, so colour put
// on the wrong column would be counted.
TEST_F(CommandsTest, PlacementListColoursThePhaseColumnAtATerminal) {
  h.tty = true;
  cp.On("GET", "/v1/model-placements")
      .Reply(200, R"({"items":[{"name":"Live","model":"Live","status":{"phase":"Live"}}]})");
  cp.On("GET", "/v1/pods").Reply(200, R"({"items":[]})");
  const cli_test::RunResult r = Run({"placement", "list"});
  EXPECT_EQ(r.code, 0) << r.err;
  auto opts = h.Options();
  // The styled text comes from stylePhase with the run's options; it must differ from the bare
  // phase for the count to mean anything.
  const std::string styled = cli::stylePhase(*opts, "Live");
  ASSERT_NE(styled, "Live");
  // Only the PHASE cell carries the phase's colour, not the name or model.
  size_t count = 0;
  for (size_t at = r.out.find(styled); at != std::string::npos; at = r.out.find(styled, at + 1)) ++count;
  EXPECT_EQ(count, 1u) << r.out;
}

// Even at a terminal this list is an unbordered table. MEASURED stays blank without a measurement
// time, and DECODE TOK/S is "-" with no measurements.
TEST_F(CommandsTest, ExamplesListIsPlainAtATerminalToo) {
  h.tty = true;
  cp.On("GET", "/v1/examples")
      .Reply(200, R"({"items":[{"name":"a","model":"m","flavor":"f","provenance":{"kind":"measured"}}]})");
  const cli_test::RunResult r = Run({"examples", "list"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "NAME  MODEL  FLAVOR  PROVENANCE  MEASURED  DECODE TOK/S\n"
            "a     m      f       measured              -\n");
}

// At a terminal the flavor list draws box borders, checked by its top-left and bottom-left
// corners.
TEST_F(CommandsTest, FlavorListIsBorderedAtATerminal) {
  h.tty = true;
  cp.On("GET", "/v1/compute/flavors").Reply(200, R"({"items":[{"name":"f","gpuClass":"c","cardCount":1}]})");
  const cli_test::RunResult r = Run({"flavor", "list"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("┌"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("└"), std::string::npos) << r.out;
}

}  // namespace
