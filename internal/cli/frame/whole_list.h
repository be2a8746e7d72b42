#pragma once
// A whole collection printed as one list while a walk of the client reads it
// page by page (as `WalkPlacements` does), keeping of each page only what
// the output needs, so that the list never holds every record at once.
//
//   cellTable table(7);
//   auto row = [](const apitypes::Placement& p, cellTable& into) { return into.addRow({p.Name, ...}); };
//   auto walk = [&c](const core::Context& ctx, const auto& take) { return c.WalkPlacements(ctx, take); };
//   if (TRY(printWholeList<apitypes::Placement>(opts, ctx, out, walk, row, table))) return core::Ok();
//   return renderTable(opts, out, headers, table, phaseColumn);  // the table, with what the caller adds

#include <functional>
#include <ostream>
#include <span>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "internal/cli/frame/cell_table.h"
#include "internal/cli/frame/root.h"
#include "wire/json_packed.h"

namespace cli {

/// The walk of a whole collection: `take` gets the items of each page as
/// the page is read.
template <class Item>
using itemWalk =
    std::function<core::Status(const core::Context& ctx, const std::function<void(std::vector<Item>&)>& take)>;

/// The cells of `item` added to the table, one row (cellTable::addRow).
template <class Item>
using itemRow = std::function<core::Status(const Item& item, cellTable& table)>;

/// Prints the whole collection that `walk` reads. With a table, each item's
/// row goes into `table` (`row`), left for the caller to print, and the
/// result is false. With -o json each item's indented JSON text is kept
/// packed (wire/json_packed.h: about two thirds of its compact text,
/// against about twice that for the record with its texts) and printed as
/// the page record of the items (printJSONItemsPage): each page is read and
/// encoded on the walk's thread while the walk fetches the next. Other
/// formats keep the records and print them as printStructured does. True
/// when the list was printed; nothing is printed when the walk fails.
///
/// Defined in whole_list.cpp for the item types of the lists that use it.
template <class Item>
core::Result<bool> printWholeList(const rootOptions& opts, const core::Context& ctx, std::ostream& out,
                                  const itemWalk<Item>& walk, const itemRow<Item>& row, cellTable& table);

/// The packed text of one item of a long list (wire::EncodePackedJSON of
/// the item alone) and the size of its text in a page record, two levels
/// deeper.
struct packedItem {
  std::string_view text;
  size_t deeper = 0;

  static packedItem of(std::string_view text, const wire::PackedLayout& layout) {
    return {text, layout.unpackedSize(text.size(), 4)};
  }
};

/// Writes what printStructured writes with -o json for a page record that
/// holds only items, from the items' own packed texts.
core::Status printJSONItemsPage(std::ostream& out, std::span<const packedItem> items);

}  // namespace cli
