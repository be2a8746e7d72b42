#include "internal/cli/frame/whole_list.h"

#include <cstring>
#include <iterator>
#include <optional>
#include <string>

#include "apitypes/page.h"
#include "apitypes/placement.h"
#include "core/text_arena.h"
#include "internal/cli/frame/output.h"
#include "wire/json.h"

namespace cli {

template <class Item>
core::Result<bool> printWholeList(const rootOptions& opts, const core::Context& ctx, std::ostream& out,
                                  const itemWalk<Item>& walk, const itemRow<Item>& row, cellTable& table) {
  // The first item whose row or text could not be made; the walk goes on,
  // so that its own failure is the one reported when it has one.
  std::optional<core::Error> failed;
  if (opts.output.empty() || opts.output == "table") {
    TRY(walk(ctx, [&](std::vector<Item>& items) {
      for (const Item& item : items) {
        if (failed) return;
        if (auto st = row(item, table); !st) failed = std::move(st).error();
      }
    }));
    if (failed) return core::Fail(*failed);
    return false;
  }
  if (opts.output == "json") {
    core::TextArena arena;
    std::vector<packedItem> texts;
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
          failed = std::move(st).error();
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

template core::Result<bool> printWholeList<apitypes::Placement>(const rootOptions&, const core::Context&,
                                                                std::ostream&, const itemWalk<apitypes::Placement>&,
                                                                const itemRow<apitypes::Placement>&, cellTable&);

namespace {

// The text of the page record of `items` from item `from` on, appended to
// `piece` until it holds at least `size` bytes or the items end; the index
// of the first item left out. The opening and the end of the record come
// with the first and the last item.
size_t appendItemsPage(std::string& piece, std::span<const packedItem> items, size_t from, size_t size) {
  if (from == 0) piece.append("{\n  \"items\": [");
  size_t i = from;
  for (; i < items.size() && piece.size() < size; ++i) {
    // Each line two levels deeper; a line break inside a string is escaped,
    // so every one in the text is the layout's.
    const packedItem& item = items[i];
    const std::string_view separator = i == 0 ? "\n    " : ",\n    ";
    const size_t at = piece.size();
    piece.resize_and_overwrite(at + separator.size() + item.deeper, [&](char* d, size_t) {
      std::memcpy(d + at, separator.data(), separator.size());
      return static_cast<size_t>(wire::UnpackJSON(d + at + separator.size(), item.text, 4) - d);
    });
  }
  if (i == items.size()) piece.append("\n  ]\n}\n");
  return i;
}

}  // namespace

core::Status printJSONItemsPage(std::ostream& out, std::span<const packedItem> items) {
  if (items.empty()) return writeText(out, "{\n  \"items\": []\n}\n");
  // Written a piece at a time, each made from the items' texts as it goes.
  constexpr size_t kPiece = 256 << 10;
  std::string piece;
  for (size_t from = 0; from < items.size(); piece.clear()) {
    from = appendItemsPage(piece, items, from, kPiece);
    TRY(writeText(out, piece));
  }
  return core::Ok();
}

}  // namespace cli
