#pragma once
// One page of a list for scripts: --limit and --cursor on list commands ask
// for a single page printed structured, with its nextCursor as the pointer
// to the next one; without them a list command fetches every page.
//
//   auto pages = addPageFlags(*cmd);
//   cmd->SetRun([&opts, pages](cmdline::Command& cmd, const std::vector<std::string>&) -> core::Status {
//     auto c = TRY(opts.client());
//     bool handled = TRY(opts.printPage(cmd, pages.get(), [&](const core::Context& ctx,
//                                                             const client::ListOptions& lo) {
//       return c.ListPlacementsPage(ctx, lo);
//     }));
//     if (handled) return core::Ok();
//     ...
//   });

#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "apitypes/page.h"
#include "client/page.h"
#include "core/text_arena.h"
#include "core/error.h"
#include "internal/cli/frame/root.h"
#include "internal/cmdline/command.h"
#include "internal/cli/frame/output.h"
#include "wire/json.h"
#include "wire/json_packed.h"

namespace cli {

/// The paging flags of one list command.
struct pageFlags {
  int64_t limit = 0;   // --limit
  std::string cursor;  // --cursor
  bool all = false;    // --all

  /// Whether one page is wanted (--limit or --cursor given), or the refusal
  /// of a combination that makes no sense.
  core::Result<bool> onePage(const rootOptions& opts) const;

  /// The request of that one page: the limit and the cursor, no filters.
  client::ListOptions listOptions() const;
};

/// Defines --limit, --cursor and --all on `cmd`; the values land in the
/// returned record, which the run body keeps.
std::shared_ptr<pageFlags> addPageFlags(cmdline::Command& cmd);

template <class Fetch>
core::Result<bool> rootOptions::printPage(cmdline::Command& cmd, const pageFlags* flags, Fetch&& fetch) const {
  if (flags == nullptr) return false;
  if (!TRY(flags->onePage(*this))) return false;
  auto page = fetch(cmdContext(cmd, *this), flags->listOptions());
  if (!page) return core::Fail(std::move(page).error());
  TRY(printStructured(cmd.OutOrStdout(), *page));
  return true;
}

/// Prints a whole collection that `walk` (a callable taking the context and
/// a `take` of each page's items, as `WalkPlacements` of the client) reads
/// page by page, keeping of each page only what the output needs, so that
/// the list never holds every record at once: with a table each item's
/// cells (`row` of the item and `table`, adding the item's row), left in
/// `table` for the caller, who prints them; with -o json each item's
/// indented JSON text, packed (wire/json_packed.h: about two thirds of its
/// compact text, against about twice that for the record with its texts)
/// into an arena and printed as the page record of the items
/// (printJSONItemsPage). Each page is read and encoded on the walk's
/// thread while the walk fetches the next. Other formats keep the records
/// and print them as printStructured does. True when the list was printed;
/// nothing is printed when the walk fails.
template <class Item, class Walk, class Row>
core::Result<bool> printWholeList(const rootOptions& opts, const core::Context& ctx, std::ostream& out, Walk&& walk,
                                  Row&& row, cellTable& table) {
  if (opts.output.empty() || opts.output == "table") {
    TRY(walk(ctx, [&](std::vector<Item>& items) {
      for (const Item& item : items) row(item, table);
    }));
    return false;
  }
  if (opts.output == "json") {
    core::TextArena arena;
    std::vector<packedItem> texts;
    std::optional<core::Error> failed;  // the first item that did not encode
    const wire::JSONSink keep = [&arena](std::string_view piece) {
      arena.Extend(piece);
      return true;
    };
    TRY(walk(ctx, [&](std::vector<Item>& items) {
      for (const Item& item : items) {
        if (failed) return;
        wire::PackedLayout layout;
        if (auto st = wire::EncodePackedJSON(wire::TypeOf<Item>(), &item, keep, layout); !st) {
          arena.Abandon();
          failed = st.error();
          return;
        }
        texts.push_back(packedItem::of(arena.Finish(), layout));
      }
    }));
    if (failed) return core::Fail(*failed);
    TRY(printJSONItemsPage(out, texts));
    return true;
  }
  apitypes::Page<Item> list;
  TRY(walk(ctx, [&](std::vector<Item>& items) {
    list.Items.insert(list.Items.end(), std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
  }));
  return opts.printStructured(out, list);
}

}  // namespace cli
