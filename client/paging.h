#pragma once
// Inside the library: the generic fetch of one page and the walk over every
// page of a cursor-paged collection, used by the endpoint methods.

#include <algorithm>
#include <condition_variable>
#include <iterator>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "apitypes/page.h"
#include "client/client.h"
#include "client/page.h"
#include "core/context.h"
#include "core/quote.h"
#include "core/task_group.h"
#include "wire/json.h"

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

/// The most answer bodies one walk reads, in bytes: far above the largest
/// collection of a real tenant (a million placements of 1.6 KB is 1.6 GB,
/// but ten thousand are 16 MB), far below what the machine holds once the
/// pages are records of two to three times their text's size.
inline constexpr size_t kMaxListBytes = size_t{256} << 20;

/// Gives the whole pages of freed heap memory back to the system (glibc's
/// malloc_trim; nothing elsewhere). listAll calls it while it moves the
/// pages' records into one list.
void releaseFreedMemory();

/// The GETs of one walk, the bodies as they came (the walk reads them): on
/// the walk's thread, or one ahead on a thread of the fetcher's own,
/// started with the first fetch ahead, while the walk reads and hands on
/// the page before. At most one request runs at a time. The destructor
/// joins the thread.
///
/// Thread-safety: none; one walk calls it from its one thread.
class pageFetcher {
 public:
  pageFetcher(const core::Context& ctx, const Client& c) : ctx_(ctx), client_(c) {}
  pageFetcher(const pageFetcher&) = delete;
  pageFetcher& operator=(const pageFetcher&) = delete;
  ~pageFetcher();

  /// The body of the GET of `target` (path and query): the answer of the
  /// fetch ahead when that fetched `target`, else fetched on this thread. A
  /// context that ended fails it, also when the answer ahead is in.
  core::Result<std::string> get(const std::string& target);

  /// Starts the GET of `target` on the fetcher's thread. When no thread can
  /// be had, get fetches it (and every later page) on the walk's thread.
  void fetchAhead(std::string target);

 private:
  void run();

  core::Context ctx_;
  const Client& client_;
  std::optional<std::string> ahead_;  // the target fetched ahead, its answer not yet taken
  bool started_ = false;
  bool refused_ = false;  // no thread could be had
  std::mutex mu_;
  std::condition_variable changed_;
  std::optional<std::string> job_;                   // the target for the thread to fetch
  std::optional<core::Result<std::string>> answer_;  // for the walk to take
  bool closing_ = false;
  core::TaskGroup thread_;  // last: joined before the members it uses go
};

/// The walk over the pages of the collection at `path`, 100 items a page,
/// with the same `filters` on every page: each page is read whole on the
/// caller's thread and its items, when it has any, handed to `take` (a
/// callable taking `std::vector<T>&`, which it may move from). Follows
/// nextCursor until it is empty; a failed page, a repeated cursor, a cursor
/// after page kMaxPages or answer bodies of more than kMaxListBytes in all
/// fail the whole walk, and the caller drops what it took then.
///
/// The next page is fetched (pageFetcher) while `take` works on this one,
/// and asked for only once this page has been read and the walk goes on to
/// it: the requests, their order and the outcome are those of reading one
/// page after the other, a page that fails is the last one asked for, and
/// never two requests run at once.
template <class T, class Take>
core::Status walkPages(const core::Context& ctx, const Client& c, std::string_view path,
                       const core::QueryValues& filters, Take&& take) {
  size_t bytes = 0;
  std::set<std::string> seen;
  ListOptions options{.Limit = 100, .Cursor = "", .Filters = filters};
  pageFetcher fetcher(ctx, c);
  for (int pages = 1;; ++pages) {
    apitypes::Page<T> page;
    {
      // Freed once read, before the next page's body is asked for.
      const std::string body = TRY(fetcher.get(withQuery(path, query(options))));
      bytes += body.size();
      // Read as the client reads every answer (an empty body is an empty page).
      if (!body.empty()) TRY(wire::FromJSON(body, page));
    }
    if (bytes > kMaxListBytes) {
      return core::Fail("listing " + std::string(path) + ": the server's pages passed " +
                        std::to_string(kMaxListBytes >> 20) + " MiB in all (" + std::to_string(pages) + " pages)");
    }
    std::string next = std::move(page.NextCursor);
    if (!next.empty() && pages < kMaxPages && !seen.contains(next)) {
      const ListOptions following{.Limit = options.Limit, .Cursor = next, .Filters = filters};
      fetcher.fetchAhead(withQuery(path, query(following)));
    }
    if (!page.Items.empty()) take(page.Items);
    if (next.empty()) return core::Ok();
    if (pages == kMaxPages) {
      return core::Fail("listing " + std::string(path) + ": the server still sends cursors after " +
                        std::to_string(kMaxPages) + " pages");
    }
    if (!seen.insert(next).second) {
      return core::Fail("listing " + std::string(path) + ": the server repeated cursor " + core::Quote(next));
    }
    options.Cursor = std::move(next);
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
/// still hold the records twice. The tokens that the thread keeps from its
/// readings go before the move too (wire::ReleaseReadingMemory).
template <class T>
core::Result<std::vector<T>> listAll(const core::Context& ctx, const Client& c, std::string_view path,
                                     const core::QueryValues& filters = {}) {
  std::vector<std::vector<T>> gathered;
  size_t count = 0;
  TRY(walkPages<T>(ctx, c, path, filters, [&](std::vector<T>& items) {
    count += items.size();
    gathered.push_back(std::move(items));
  }));
  wire::ReleaseReadingMemory();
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
