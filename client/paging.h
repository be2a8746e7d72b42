#pragma once
// Inside the library: the generic fetch of one page and the walk over every
// page of a cursor-paged collection, used by the endpoint methods.

#include <algorithm>
#include <condition_variable>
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

/// The nextCursor that a page's `body` names at its very end, read from the
/// bytes without decoding them: the body, after trailing white space, ends
/// in `,"nextCursor":"C"}`, optionally with `,"hasMore":true` or
/// `,"hasMore":false` before the brace, and C has no backslash, quote or
/// control byte. Empty for any other body. Only a guess of what decoding
/// the body gives (invalid UTF-8 decodes to U+FFFD, for one); the walk
/// checks it against the decoded page.
std::string_view nextCursorHint(std::string_view body);

/// The GETs of one walk, whose bodies come back as read, not decoded: on the
/// walk's thread (fetch), or ahead of it on a thread of the walk's own
/// (fetchAhead), started at the first fetch ahead; the walk decodes a page
/// while the next one comes. At most one fetch runs at a time. The thread
/// reads into the storage of the bodies the walk has decoded (decode hands
/// it back), as one thread that reads page after page does. The destructor
/// cancels a fetch ahead and joins the thread.
///
/// Thread-safety: none; one walk calls it from its one thread.
class pageFetcher {
 public:
  pageFetcher(const core::Context& ctx, const Client& c) : ctx_(ctx), client_(c) {}
  pageFetcher(const pageFetcher&) = delete;
  pageFetcher& operator=(const pageFetcher&) = delete;
  ~pageFetcher();

  /// GET of `target` (path and query) on this thread.
  core::Result<std::string> fetch(const std::string& target) const;
  /// Starts the GET of `target` on the fetch thread, under a context of its
  /// own that dropAhead cancels; false, and nothing started, when no thread
  /// can be had (for the rest of the walk, then).
  bool fetchAhead(std::string target);
  /// The answer of the fetch ahead, once it is in.
  core::Result<std::string> takeAhead();
  /// Cancels the fetch ahead, if any, and waits for it to end; its answer
  /// is dropped.
  void dropAhead();

  /// The page in `body`, decoded as every answer of the client is; its
  /// storage goes to the thread that reads the next body.
  template <class T>
  core::Result<apitypes::Page<T>> decode(std::string&& body) {
    apitypes::Page<T> page;
    std::string spent;
    auto decoded = Client::decodeBody(std::move(body), &page, ahead_ ? &spent : nullptr);
    if (spent.capacity() > 0) handBack(std::move(spent));
    TRY(decoded);
    return page;
  }

 private:
  struct job {
    core::Context ctx;
    std::string target;
  };
  core::Result<std::string> get(const core::Context& ctx, const std::string& target) const;
  void handBack(std::string&& spent);
  void run();

  core::Context ctx_;
  const Client& client_;
  bool ahead_ = false;    // a fetch ahead started and its answer not yet taken
  bool started_ = false;
  bool refused_ = false;  // no thread could be had
  core::CancelFunc cancelAhead_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::optional<job> job_;                           // for the thread to take
  std::optional<core::Result<std::string>> answer_;  // for the walk to take
  std::string spent_;                                // storage for the thread's next body
  bool closing_ = false;
  core::TaskGroup thread_;  // last: joined before the members it uses go
};

/// The pages of the collection at `path`, 100 items a page, with the same
/// `filters` on every page, each page's items handed to `take` (a callable
/// taking `std::vector<T>&`, which it may move from) as the page is read.
/// Follows nextCursor until it is empty; a failed page, a repeated cursor, a
/// cursor after page kMaxPages or answer bodies of more than kMaxListBytes
/// in all fail the whole walk, and the caller drops what it took then.
///
/// Decoding a page takes longer than its transfer, so the next page is
/// fetched while this one is decoded and taken, when the body's end names
/// its cursor (nextCursorHint) and the walk would ask for it: the decoded
/// cursor decides, and a fetch ahead of any other cursor, or past a page
/// that fails, is cancelled and dropped. The requests, their order and the
/// outcome are those of fetching one page after the other.
template <class T, class Take>
core::Status walkPages(const core::Context& ctx, const Client& c, std::string_view path,
                       const core::QueryValues& filters, Take&& take) {
  size_t bytes = 0;
  std::set<std::string> seen;
  ListOptions options{.Limit = 100, .Cursor = "", .Filters = filters};
  pageFetcher fetcher(ctx, c);
  std::optional<std::string> ahead;  // the cursor fetched ahead
  for (int pages = 1;; ++pages) {
    // A context that ended while the last page was decoded and taken fails
    // the fetch of this one, also when its answer is in already.
    if (ahead && ctx.Done()) {
      fetcher.dropAhead();
      ahead.reset();
    }
    std::string body = TRY(ahead ? fetcher.takeAhead() : fetcher.fetch(withQuery(path, query(options))));
    bytes += body.size();
    ahead.reset();
    if (std::string hint(nextCursorHint(body)); !hint.empty() && hint != options.Cursor && !seen.contains(hint) &&
                                                pages < kMaxPages && bytes <= kMaxListBytes) {
      const ListOptions next{.Limit = options.Limit, .Cursor = hint, .Filters = filters};
      if (fetcher.fetchAhead(withQuery(path, query(next)))) ahead = std::move(hint);
    }
    apitypes::Page<T> page = TRY(fetcher.decode<T>(std::move(body)));
    if (ahead && page.NextCursor != *ahead) {
      fetcher.dropAhead();
      ahead.reset();
    }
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
