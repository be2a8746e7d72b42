#pragma once
// Inside the library: the generic fetch of one page and the walk over every
// page of a cursor-paged collection, used by the endpoint methods.

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "apitypes/page.h"
#include "client/client.h"
#include "client/page.h"
#include "core/quote.h"

namespace client {

/// One GET of `path` with the query of `options`. The items of a page whose
/// "items" is missing or null are an empty list.
template <class T>
core::Result<apitypes::Page<T>> listPage(const core::Context& ctx, const Client& c, std::string_view path,
                                         const ListOptions& options) {
  apitypes::Page<T> page;
  TRY(c.Do(ctx, "GET", withQuery(path, query(options)), nullptr, &page));
  return page;
}

/// The most pages one walk fetches: a million items at 100 a page. A server
/// that keeps sending new cursors past it must not hold a command forever.
inline constexpr int kMaxPages = 10000;

/// Every item of the collection at `path`, pages of 100 in order, with the
/// same `filters` on every page. Follows nextCursor until it is empty; a
/// failed page, a repeated cursor or a cursor after page kMaxPages fails the
/// whole walk.
template <class T>
core::Result<std::vector<T>> listAll(const core::Context& ctx, const Client& c, std::string_view path,
                                     const core::QueryValues& filters = {}) {
  std::vector<T> items;
  std::set<std::string> seen;
  ListOptions options{.Limit = 100, .Cursor = "", .Filters = filters};
  for (int pages = 1;; ++pages) {
    apitypes::Page<T> page = TRY(listPage<T>(ctx, c, path, options));
    items.insert(items.end(), std::make_move_iterator(page.Items.begin()), std::make_move_iterator(page.Items.end()));
    if (page.NextCursor.empty()) return items;
    if (pages == kMaxPages) {
      return core::Fail("listing " + std::string(path) + ": the server still sends cursors after " +
                        std::to_string(kMaxPages) + " pages");
    }
    if (!seen.insert(page.NextCursor).second) {
      return core::Fail("listing " + std::string(path) + ": the server repeated cursor " + core::Quote(page.NextCursor));
    }
    options.Cursor = std::move(page.NextCursor);
  }
}

}  // namespace client
