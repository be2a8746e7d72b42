// The catalog's cells and its lists at a terminal.

#include <gtest/gtest.h>

#include "internal/cli/catalog/catalog.h"
#include "internal/cli/views/cells.h"
#include "tests/support/api_harness.h"

namespace {

TEST(CellsTest, CatalogCells) {
  // The flavor name wins. Without it, the GPU class and card count are shown, and with neither a
  // dash.
  EXPECT_EQ(cli::capacityOf("h100-80g", "h100", 4), "h100-80g");
  EXPECT_EQ(cli::capacityOf("", "h100", 4), "h100 x4");
  EXPECT_EQ(cli::capacityOf("", "", 4), "-");
  EXPECT_EQ(cli::priceOf(2.494), "2.49 EUR/h");
  // Zero and negative prices both print as a dash; others round to two decimals with a unit.
  EXPECT_EQ(cli::priceOf(0), "-");
  EXPECT_EQ(cli::priceOf(-1), "-");
  // An unknown availability shows ? rather than no, and an empty visibility means public.
  EXPECT_EQ(cli::availableOf(std::nullopt), "?");
  EXPECT_EQ(cli::availableOf(true), "yes");
  EXPECT_EQ(cli::availableOf(false), "no");
  EXPECT_EQ(cli::visibilityOf(""), "public");
  EXPECT_EQ(cli::visibilityOf("team"), "team");
  // An empty gpus label falls back to the bare card count.
  EXPECT_EQ(cli::gpusOf("", 2), "2");
  EXPECT_EQ(cli::gpusOf("2x L4", 2), "2x L4");
}

TEST(CellsTest, DecodeRange) {
  auto m = [](double rate) { return apitypes::ExampleMeasurement{.DecodeTokensPerSecond = rate}; };
  EXPECT_EQ(cli::decodeRange({}), "-");
  // Equal rates collapse to one value; otherwise the min and max are shown with one decimal,
  // whatever the input order.
  EXPECT_EQ(cli::decodeRange({m(10), m(10)}), "10.0");
  EXPECT_EQ(cli::decodeRange({m(12), m(7.5), m(9)}), "7.5-12.0");
}

using CommandsTest = test_support::InProcessApiTest;

TEST_F(CommandsTest, ExamplesListIsPlainAtATerminalToo) {
  h.tty = true;
  cp.On("GET", "/v1/examples")
      .Reply(200, R"({"items":[{"name":"a","model":"m","flavor":"f","provenance":{"kind":"measured"}}]})");
  const cli_test::RunResult r = Run({"examples", "list"});
  EXPECT_EQ(r.code, 0) << r.err;
  // The examples list stays plain at a terminal, unlike flavor list below. The missing measured
  // cell is left blank while the missing decode rate shows -.
  EXPECT_EQ(r.out,
            "NAME  MODEL  FLAVOR  PROVENANCE  MEASURED  DECODE TOK/S\n"
            "a     m      f       measured              -\n");
}

TEST_F(CommandsTest, FlavorListIsBorderedAtATerminal) {
  h.tty = true;
  cp.On("GET", "/v1/compute/flavors").Reply(200, R"({"items":[{"name":"f","gpuClass":"c","cardCount":1}]})");
  const cli_test::RunResult r = Run({"flavor", "list"});
  EXPECT_EQ(r.code, 0) << r.err;
  // The box-drawing corners show that the bordered layout was chosen.
  EXPECT_NE(r.out.find("┌"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("└"), std::string::npos) << r.out;
}

}  // namespace
