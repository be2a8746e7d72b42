#pragma once
// Inside the library: the generic fetch of one page and the walk over every
// page of a cursor-paged collection, used by the endpoint methods.

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "apitypes/page.h"
#include "client/client.h"
#include "client/http.h"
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

/// The nextCursor that a page's `body` names at its very end, read from the
/// bytes without parsing them: the body, after trailing white space, ends
/// in `,"nextCursor":"C"}`, optionally with `,"hasMore":true` or
/// `,"hasMore":false` before the brace, and C has no backslash, quote or
/// control byte. Empty for any other body. Only a guess of what reading
/// the body gives (invalid UTF-8 reads as U+FFFD, for one); the walk
/// checks it against the page's cursor as read.
std::string_view nextCursorHint(std::string_view body);

/// The GETs of one walk, whose bodies come back as read, not decoded: on the
/// walk's thread (fetch), or ahead of it on a thread of the walk's own
/// (fetchAhead), started at the first fetch ahead; the walk reads a page
/// while the next one comes. At most one fetch runs at a time. The thread
/// reads into the storage of the bodies the walk has read (handBack), as
/// one thread that reads page after page does. The destructor cancels a
/// fetch ahead and joins the thread.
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

  /// Storage of a body that was read, for the next body the walk fetches.
  void handBack(std::string&& spent);

 private:
  struct job {
    core::Context ctx;
    std::string target;
  };
  core::Result<std::string> get(const core::Context& ctx, const std::string& target) const;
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

/// The walk over the pages of the collection at `path`, 100 items a page,
/// with the same `filters` on every page, that reads of each page only what
/// it needs to go on (apitypes::PageCursor) and hands the page to `take` (a
/// callable taking std::unique_ptr<pageBody>&, which it may move from, and
/// an `abort` function) for it to read the items as apitypes::Page<T>, now
/// or on a thread of its own. `settle(n)` (a callable giving core::Status)
/// waits until the items of page n are read and gives the outcome: a page
/// whose items fail to read fails the walk with that error, as when the
/// walk reads every page whole before it goes on. The taker calls `abort`
/// (from any thread) as soon as a page fails to read, which ends a fetch
/// still running, so that the walk meets that failure without waiting for
/// an answer it will not use. Follows nextCursor until it is empty; a failed
/// page, a repeated cursor, a cursor after page kMaxPages or answer bodies
/// of more than kMaxListBytes in all fail the whole walk, and the caller
/// drops what it took then.
///
/// The next page is fetched while this one is parsed and taken, on a thread
/// of the walk's own (when the body's end names the cursor: nextCursorHint;
/// else once the cursor is read); only pages after the last one whose items
/// read well are asked for, so a page that fails to read costs at most one request that
/// reading one page after the other does not make. The other requests,
/// their order and the outcome are those of reading one page after the
/// other: the error of the earliest page that fails is the walk's.
template <class T, class Take, class Settle>
core::Status walkPageBodies(const core::Context& ctx, const Client& c, std::string_view path,
                            const core::QueryValues& filters, Take&& take, Settle&& settle) {
  size_t bytes = 0;
  std::set<std::string> seen;
  ListOptions options{.Limit = 100, .Cursor = "", .Filters = filters};
  // The walk's fetches end when a page fails to read: the error of the
  // earliest such page is then the walk's (failAt).
  auto [walkCtx, abortFetches] = core::WithCancel(ctx);
  const std::function<void()> abort = [cancel = std::move(abortFetches)] { cancel(); };
  pageFetcher fetcher(walkCtx, c);
  std::optional<std::string> ahead;  // the cursor fetched ahead
  size_t taken = 0;                  // pages handed to take
  size_t settled = 0;                // pages known to read well: the first ones
  // The outcomes of the pages handed on before page `upTo`, in order.
  auto settleBefore = [&](size_t upTo) -> core::Status {
    for (; settled < std::min(upTo, taken); ++settled) TRY(settle(settled));
    return core::Ok();
  };
  // `err` at page `number`, unless a page before it fails to read: reading
  // one page after the other meets that one first.
  auto failAt = [&](size_t number, core::Error err) -> core::Status {
    TRY(settleBefore(number));
    return core::Fail(std::move(err));
  };
  // The outcome of reading a page that was not handed on, for its error.
  auto readWhole = [](const pageBody& page) -> core::Status {
    apitypes::Page<T> whole;
    return readPage(page, whole);
  };
  for (size_t number = 0;; ++number) {
    const int pages = static_cast<int>(number) + 1;
    // Whether the walk goes on to `next` from this page.
    auto wouldFollow = [&](const std::string& next) {
      return !next.empty() && next != options.Cursor && !seen.contains(next) && pages < kMaxPages &&
             bytes <= kMaxListBytes;
    };
    // At most one page past one that fails to read is asked for.
    auto startAhead = [&](const std::string& next) -> core::Status {
      TRY(settleBefore(number));
      const ListOptions following{.Limit = options.Limit, .Cursor = next, .Filters = filters};
      if (fetcher.fetchAhead(withQuery(path, query(following)))) ahead = next;
      return core::Ok();
    };
    // A context that ended while the last page was taken fails the fetch of
    // this one, also when its answer is in already.
    if (ahead && ctx.Done()) {
      fetcher.dropAhead();
      ahead.reset();
    }
    if (!ahead && number >= 1) TRY(settleBefore(number - 1));
    core::Result<std::string> got = ahead ? fetcher.takeAhead() : fetcher.fetch(withQuery(path, query(options)));
    ahead.reset();
    if (!got) return failAt(number, std::move(got).error());
    auto page = std::make_unique<pageBody>();
    page->number = number;
    page->body = std::move(*got);
    bytes += page->body.size();
    // Parsing a page takes about as long as fetching the next, so the next
    // is asked for at once when the body's end names its cursor; the cursor
    // the page reads as decides below.
    if (std::string hinted(nextCursorHint(page->body)); wouldFollow(hinted)) TRY(startAhead(hinted));
    apitypes::PageCursor cursor;
    if (!page->body.empty()) {
      if (auto st = wire::ParseJSON(page->body, page->parsed); !st) return failAt(number, std::move(st).error());
      if (auto st = readPage(*page, cursor); !st) {
        // The page's own error, which may lie in its items before the cursor.
        auto whole = readWhole(*page);
        return failAt(number, whole ? std::move(st).error() : std::move(whole).error());
      }
    }
    if (bytes > kMaxListBytes) {
      if (auto whole = readWhole(*page); !whole) return failAt(number, std::move(whole).error());
      return failAt(number, core::Error("listing " + std::string(path) + ": the server's pages passed " +
                                        std::to_string(kMaxListBytes >> 20) + " MiB in all (" +
                                        std::to_string(pages) + " pages)"));
    }
    std::string& next = cursor.NextCursor;
    if (ahead && *ahead != next) {
      fetcher.dropAhead();
      ahead.reset();
    }
    if (!ahead && wouldFollow(next)) TRY(startAhead(next));
    take(page, abort);
    ++taken;
    if (page != nullptr && page->body.capacity() > 0) {
      // Read here: its storage takes the next body.
      if (ahead) {
        fetcher.handBack(std::move(page->body));
      } else {
        HttpTransport::RecycleBody(std::move(page->body));
      }
    }
    if (next.empty()) return settleBefore(taken);
    if (pages == kMaxPages) {
      return failAt(taken, core::Error("listing " + std::string(path) + ": the server still sends cursors after " +
                                       std::to_string(kMaxPages) + " pages"));
    }
    if (!seen.insert(next).second) {
      return failAt(taken, core::Error("listing " + std::string(path) + ": the server repeated cursor " +
                                       core::Quote(next)));
    }
    options.Cursor = std::move(next);
  }
}

/// The pages of the collection at `path` (walkPageBodies), each page read
/// whole on the walk's thread as it is taken and its items, when it has
/// any, handed to `take` (a callable taking `std::vector<T>&`, which it may
/// move from).
template <class T, class Take>
core::Status walkPages(const core::Context& ctx, const Client& c, std::string_view path,
                       const core::QueryValues& filters, Take&& take) {
  std::vector<core::Status> outcomes;
  auto read = [&](std::unique_ptr<pageBody>& page, const std::function<void()>& abort) {
    apitypes::Page<T> whole;
    core::Status st = readPage(*page, whole);
    if (!st) abort();
    if (st && !whole.Items.empty()) take(whole.Items);
    outcomes.push_back(std::move(st));
  };
  auto settle = [&](size_t number) { return outcomes[number]; };
  return walkPageBodies<T>(ctx, c, path, filters, read, settle);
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
/// readings of other answers go before the move too
/// (wire::ReleaseReadingMemory); the walk's own pages free theirs with them.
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
