// The cells of a table too long to keep as strings (frame/cell_table.h),
// printed as renderTable prints rows of strings.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "internal/cli/frame/cell_table.h"
#include "tests/cli/harness.h"
#include "tests/support/streams.h"

namespace {

using cli_test::Harness;

const std::vector<std::string> kCellHeaders{"NAME", "KIND", "PHASE"};

// A table kept as a cellTable prints as the same rows kept as strings do,
// at a terminal and without one, unsafe cells and an added column included;
// its rows are as wide as the table.
TEST(RenderTableTest, CellTableAsTheRowsOfStrings) {
  const std::vector<std::vector<std::string>> rows{
      {"alpha", "gpu", "Live"}, {"b\tc", "\x1b[2J", "live"}, {"", "日本", "Failed"}};
  for (bool tty : {false, true}) {
    Harness h;
    h.tty = tty;
    auto opts = h.Options();
    cli::cellTable table(2);
    for (const auto& row : rows) ASSERT_TRUE(table.addRow({row[0], row[1]}));
    table.addColumn([&](size_t i) { return rows[i][2]; });
    std::ostringstream want, got;
    ASSERT_TRUE(cli::renderTable(*opts, want, kCellHeaders, rows, 2));
    ASSERT_TRUE(cli::renderTable(*opts, got, kCellHeaders, table, 2));
    EXPECT_EQ(got.str(), want.str()) << tty;
    EXPECT_EQ(table.cell(1, 0), "b\tc");  // kept as the server sent it
  }
  // A row of another width is refused and leaves the table as it was.
  cli::cellTable narrow(2);
  ASSERT_TRUE(narrow.addRow({"a", "b"}));
  EXPECT_FALSE(narrow.addRow({"a"}));
  EXPECT_FALSE(narrow.addRow({"a", "b", "c"}));
  EXPECT_EQ(narrow.rows(), 1u);
  // Long enough to be kept in several chunks of rows.
  Harness h;
  auto opts = h.Options();
  cli::cellTable table(2);
  std::vector<std::vector<std::string>> many;
  for (int i = 0; i < 10000; ++i) {
    many.push_back({"name-" + std::to_string(i), std::string(static_cast<size_t>(i % 13), 'x'), "Ready"});
    ASSERT_TRUE(table.addRow({many.back()[0], many.back()[1]}));
  }
  table.addColumn([&](size_t i) { return many[i][2]; });
  std::ostringstream want, got;
  ASSERT_TRUE(cli::renderTable(*opts, want, kCellHeaders, many, 2));
  ASSERT_TRUE(cli::renderTable(*opts, got, kCellHeaders, table, 2));
  EXPECT_EQ(got.str(), want.str());
}

// A long table written straight from its cells to an output that fills up
// part way stops with the write's error, at the first piece and at a later
// one.
TEST(RenderTableTest, CellTableOnAnOutputThatFillsUpPartWayFails) {
  cli::cellTable table(2);
  for (int i = 0; i < 20000; ++i) ASSERT_TRUE(table.addRow({"name-" + std::to_string(i), "Ready"}));
  for (const size_t room : {size_t{100}, size_t{1} << 20}) {
    SCOPED_TRACE(std::to_string(room) + " bytes of room");
    Harness h;
    auto opts = h.Options();
    test_support::FullAfter tableFull(room / 8);
    std::ostream tableOut(&tableFull);
    EXPECT_FALSE(cli::renderTable(*opts, tableOut, {"NAME", "PHASE"}, table, 1).has_value());
  }
}

// A table whose columns, the added ones counted, are not as many as the
// headers is refused before anything is written.
TEST(RenderTableTest, CellTableOfOtherColumnsThanHeadersIsRefused) {
  Harness h;
  auto opts = h.Options();
  cli::cellTable table(2);
  ASSERT_TRUE(table.addRow({"a", "b"}));
  struct Case {
    size_t addColumns;  // before the table is printed
    std::string want;   // empty: printed
  };
  const Case cases[] = {
      {0, "a table of 2 columns under 3 headers"},
      {1, ""},
      {1, "a table of 4 columns under 3 headers"},
  };
  for (const Case& c : cases) {
    for (size_t i = 0; i < c.addColumns; ++i) table.addColumn([](size_t) { return std::string("c"); });
    SCOPED_TRACE(std::to_string(table.columns()) + " columns");
    std::ostringstream out;
    auto printed = cli::renderTable(*opts, out, kCellHeaders, table, 2);
    if (c.want.empty()) {
      ASSERT_TRUE(printed) << printed.error().message();
      EXPECT_EQ(out.str(), "NAME  KIND  PHASE\na     b     c\n");
    } else {
      ASSERT_FALSE(printed);
      EXPECT_EQ(printed.error().message(), c.want);
      EXPECT_EQ(out.str(), "");
    }
  }
}

}  // namespace
