#pragma once
// Inside the library: the generic fetch of one page and the walk over every
// page of a cursor-paged collection, used by the endpoint methods.

#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "apitypes/page.h"
#include "client/client.h"
#include "client/page.h"
#include "core/quote.h"
#include "wire/json.h"

namespace client {

/// One GET of `path` with the query of `options`, and the size of the
/// answer's body in `bodyBytes`. The items of a page whose "items" is
/// missing or null are an empty list.
template <class T>
core::Result<apitypes::Page<T>> listPageSized(const core::Context& ctx, const Client& c, std::string_view path,
                                              const ListOptions& options, size_t* bodyBytes) {
  apitypes::Page<T> page;
  TRY(c.Do(ctx, "GET", withQuery(path, query(options)), nullptr, &page, bodyBytes));
  return page;
}

/// One GET of `path` with the query of `options`.
template <class T>
core::Result<apitypes::Page<T>> listPage(const core::Context& ctx, const Client& c, std::string_view path,
                                         const ListOptions& options) {
  return listPageSized<T>(ctx, c, path, options, nullptr);
}

/// The most pages one walk fetches: a million items at 100 a page. A server
/// that keeps sending new cursors past it must not hold a command forever.
inline constexpr int kMaxPages = 10000;

/// The most answer bodies one walk reads, in bytes: far above the largest
/// collection of a real tenant (a million placements of 1.6 KB is 1.6 GB,
/// but ten thousand are 16 MB), far below what the machine holds once the
/// pages are records of two to three times their text's size.
inline constexpr size_t kMaxListBytes = size_t{256} << 20;

/// The pages of the collection at `path`, 100 items a page, with the same
/// `filters` on every page, each page's items handed to `take` (a callable
/// taking `std::vector<T>&`, which it may move from) as the page is read.
/// Follows nextCursor until it is empty; a failed page, a repeated cursor, a
/// cursor after page kMaxPages or answer bodies of more than kMaxListBytes
/// in all fail the whole walk, and the caller drops what it took then.
template <class T, class Take>
core::Status walkPages(const core::Context& ctx, const Client& c, std::string_view path,
                       const core::QueryValues& filters, Take&& take) {
  size_t bytes = 0;
  std::set<std::string> seen;
  ListOptions options{.Limit = 100, .Cursor = "", .Filters = filters};
  for (int pages = 1;; ++pages) {
    size_t body = 0;
    apitypes::Page<T> page = TRY(listPageSized<T>(ctx, c, path, options, &body));
    bytes += body;
    if (bytes > kMaxListBytes) {
      return core::Fail("listing " + std::string(path) + ": the server's pages passed " +
                        std::to_string(kMaxListBytes >> 20) + " MiB in all (" + std::to_string(pages) + " pages)");
    }
    if (!page.Items.empty()) take(page.Items);
    if (page.NextCursor.empty()) return core::Ok();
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

/// Every item of the collection at `path`, in order: walkPages gathered into
/// one list (empty, not absent, for an empty collection); any failure of the
/// walk returns no items.
///
/// The pages' items are kept page by page while the walk runs and moved
/// into one list of the exact size at its end, each page freed as it goes:
/// a list that doubles as it grows would hold its records twice (1.9 KB
/// each for a placement) when it moves them. A freed page lies among the
/// items' texts on the heap, where the allocator keeps it resident; its
/// memory goes back to the system as the move goes on (releaseFreedMemory,
/// after every sixteenth of the records), or the end of the move would
/// still hold the records twice. The tokens of the last page go before the
/// move too (wire::ReleaseReadingMemory).
template <class T>
core::Result<std::vector<T>> listAll(const core::Context& ctx, const Client& c, std::string_view path,
                                     const core::QueryValues& filters = {}) {
  std::vector<std::vector<T>> gathered;
  size_t count = 0;
  TRY(walkPages<T>(ctx, c, path, filters, [&](std::vector<T>& items) {
    count += items.size();
    gathered.push_back(std::move(items));
  }));
  wire::ReleaseReadingMemory();  // the last page's tokens
  std::vector<T> items;
  items.reserve(count);
  // Each release walks every free piece of the heap, so one per page made
  // the move quadratic; one per sixteenth of the records (at least 4 MiB)
  // keeps it linear and holds at most that much twice.
  const size_t releaseEvery = std::max(count * sizeof(T) / 16, size_t{4} << 20);
  size_t freed = 0;
  for (std::vector<T>& page : gathered) {
    items.insert(items.end(), std::make_move_iterator(page.begin()), std::make_move_iterator(page.end()));
    freed += page.capacity() * sizeof(T);
    std::vector<T>().swap(page);
    if (freed >= releaseEvery) {
      releaseFreedMemory();
      freed = 0;
    }
  }
  return items;
}

}  // namespace client
