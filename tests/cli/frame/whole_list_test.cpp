// A whole list printed as a walk reads it (frame/whole_list.h): the page
// record of -o json made from the items' packed texts, and a table whose
// rows or walk fail.

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "apitypes/page.h"
#include "apitypes/placement.h"
#include "internal/cli/frame/cell_table.h"
#include "internal/cli/frame/whole_list.h"
#include "tests/cli/harness.h"
#include "tests/support/streams.h"
#include "wire/json.h"
#include "wire/json_packed.h"

namespace {

using cli_test::Harness;

// The items' own packed texts, printed two levels deeper, make the text
// of their page record, whatever the items hold. The lines are copied 16
// bytes at a time: one item has lines of every length from 5 to 46 bytes,
// so that a line break falls at every offset of a block; another is nested
// past the depth whose blanks a count byte holds; a long list takes
// several pieces.
TEST(PrintJSONItemsPageTest, AsThePageRecord) {
  std::string lines = "[\"\"";
  for (size_t n = 1; n <= 40; ++n) lines += ",\"" + std::string(n, 'a') + "\"";
  lines += "]";
  const std::string deep = std::string(200, '[') + "1,{\"a\":\" x \"}" + std::string(200, ']');
  std::vector<std::string> many;
  for (int i = 0; i < 10000; ++i) many.push_back(R"({"n":)" + std::to_string(i) + R"(,"list":[1,2,{"k":"v"}]})");
  const std::vector<std::vector<std::string>> cases = {
      {}, {"{}"}, {"[]", "1", "null", R"("a\nb")"},
      {R"({"a":[1,{"b":{}},[]],"c":"x\n  y","d":{"e":[{"f":null}]}})", R"({"g":"<&>"})"},
      {lines, lines}, {deep, "2"}, many,
  };
  for (const auto& items : cases) {
    Harness h;
    auto opts = h.Options();
    opts->output = "json";
    apitypes::Page<wire::Value> page;
    std::vector<std::string> packed;
    std::vector<wire::PackedLayout> layouts;
    for (const std::string& item : items) {
      page.Items.push_back(*wire::ParseValue(item));
      std::string& text = packed.emplace_back();
      ASSERT_TRUE(wire::EncodePackedJSON(
          wire::TypeOf<wire::Value>(), &page.Items.back(),
          [&](std::string_view piece) {
            text.append(piece);
            return true;
          },
          layouts.emplace_back()));
    }
    std::vector<cli::packedItem> texts;
    for (size_t i = 0; i < packed.size(); ++i) texts.push_back(cli::packedItem::of(packed[i], layouts[i]));
    std::ostringstream want, got;
    ASSERT_TRUE(opts->printStructured(want, page));
    ASSERT_TRUE(cli::printJSONItemsPage(got, texts));
    EXPECT_EQ(got.str(), want.str()) << items.size() << " items";
  }
}

// An output that fills up part way: the page record stops with the write's
// error, at the first piece and at a later one.
TEST(PrintJSONItemsPageTest, AnOutputThatFillsUpPartWayFails) {
  std::vector<std::string> packed;
  std::vector<cli::packedItem> texts;
  const wire::Value item = *wire::ParseValue(R"({"name":"a-rather-long-name","list":[1,2,{"k":"v"}]})");
  for (int i = 0; i < 20000; ++i) {
    wire::PackedLayout layout;
    std::string& text = packed.emplace_back();
    ASSERT_TRUE(wire::EncodePackedJSON(
        wire::TypeOf<wire::Value>(), &item,
        [&](std::string_view piece) {
          text.append(piece);
          return true;
        },
        layout));
    texts.push_back(cli::packedItem::of(text, layout));
  }
  for (const size_t room : {size_t{100}, size_t{1} << 20}) {
    SCOPED_TRACE(std::to_string(room) + " bytes of room");
    test_support::FullAfter full(room);
    std::ostream out(&full);
    auto printed = cli::printJSONItemsPage(out, texts);
    ASSERT_FALSE(printed.has_value());
    EXPECT_NE(printed.error().message().find("write error"), std::string::npos) << printed.error().message();
  }
}

// A walk of the pages of placements named by `pages`, one after the other,
// that counts the pages it hands on in `taken` and, with `fails`, fails
// after the last.
cli::itemWalk<apitypes::Placement> PagesOfNames(std::vector<std::vector<std::string>> pages, bool fails,
                                                size_t& taken) {
  return [pages, fails, &taken](const core::Context&,
                                const std::function<void(std::vector<apitypes::Placement>&)>& take) -> core::Status {
    for (const auto& names : pages) {
      std::vector<apitypes::Placement> items(names.size());
      for (size_t i = 0; i < names.size(); ++i) items[i].Name = names[i];
      take(items);
      ++taken;
    }
    if (fails) return core::Fail("the walk failed");
    return core::Ok();
  };
}

// The rows of every page go into the table in order. An item whose row
// cannot be made (one named "wide" has two cells for a table of one column)
// fails the list, but the walk reads on, and a failure of its own is the
// one reported; no row is kept after the item that failed.
TEST(PrintWholeListTest, TableRowsAndTheirFailures) {
  const cli::itemRow<apitypes::Placement> row = [](const apitypes::Placement& p, cli::cellTable& table) {
    if (p.Name == "wide") return table.addRow({p.Name, "x"});
    return table.addRow({p.Name});
  };
  struct Case {
    std::vector<std::vector<std::string>> pages;
    bool walkFails;
    std::string wantError;  // empty: success
    size_t wantRows;
  };
  const Case cases[] = {
      {{{"a", "b"}, {"c"}}, false, "", 3},
      {{{"a", "wide", "b"}, {"c"}}, false, "a row of 2 cells for a table of 1 columns", 1},
      {{{"a", "wide"}, {"c"}}, true, "the walk failed", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wantError.empty() ? "success" : c.wantError);
    Harness h;
    auto opts = h.Options();
    std::ostringstream out;
    cli::cellTable table(1);
    size_t taken = 0;
    auto printed = cli::printWholeList<apitypes::Placement>(*opts, core::Context::Background(), out,
                                                            PagesOfNames(c.pages, c.walkFails, taken), row, table);
    EXPECT_EQ(taken, c.pages.size());
    EXPECT_EQ(table.rows(), c.wantRows);
    EXPECT_EQ(out.str(), "");
    if (c.wantError.empty()) {
      ASSERT_TRUE(printed) << printed.error().message();
      EXPECT_FALSE(*printed);  // a table is the caller's to print
      EXPECT_EQ(table.cell(0, 0), "a");
      EXPECT_EQ(table.cell(2, 0), "c");
    } else {
      ASSERT_FALSE(printed);
      EXPECT_EQ(printed.error().message(), c.wantError);
    }
  }
}

}  // namespace
