#pragma once
// Page records of the cursor-paged collections: the items of one page, the
// cursor of the next page and whether more pages follow.

#include <string>
#include <vector>

#include "wire/types.h"

namespace apitypes {

template <class Item>
struct Page {
  std::vector<Item> Items;  // never absent in a page a one-page method returns
  std::string NextCursor;
  bool HasMore = false;
};

template <class Item>
const wire::Table& WireTable(const Page<Item>*) {
  static const wire::Table table{
      "Page",
      {
          wire::F<&Page<Item>::Items>("items"),
          wire::F<&Page<Item>::NextCursor>("nextCursor", wire::kOmitEmpty),
          wire::F<&Page<Item>::HasMore>("hasMore", wire::kOmitEmpty),
      },
      {}};
  return table;
}

}  // namespace apitypes
