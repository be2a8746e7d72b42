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

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <iterator>
#include <mutex>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "apitypes/page.h"
#include "client/page.h"
#include "core/error.h"
#include "core/task_group.h"
#include "internal/cli/frame/root.h"
#include "internal/cmdline/command.h"
#include "internal/cli/frame/output.h"
#include "wire/json.h"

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

/// Runs `work` on each page of a walk on a thread of its own, while the walk
/// reads the next page: pages are worked on in the order pushed, and at most
/// one waits. A page's records go back to the walk's thread to be freed
/// there, so that they come and go in that thread's memory as when one
/// thread does both. Where no thread can be had, `work` runs on the walk's
/// thread as each page comes. `work` has run on every pushed page once
/// `finish` returns (the destructor finishes too).
template <class Item>
class pageWorker {
 public:
  explicit pageWorker(std::function<void(std::vector<Item>&)> work) : work_(std::move(work)) {
    alone_ = !threads_.Start([this] { run(); });
  }
  pageWorker(const pageWorker&) = delete;
  pageWorker& operator=(const pageWorker&) = delete;
  ~pageWorker() { finish(); }

  /// Hands `items` on (taking them), once the page before it has been taken.
  void push(std::vector<Item>& items) {
    if (alone_) {
      work_(items);
      return;
    }
    std::vector<Item> spent;
    {
      std::unique_lock lock(mu_);
      changed_.wait(lock, [&] { return !waiting_; });
      next_ = std::move(items);
      waiting_ = true;
      spent = std::move(spent_);
    }
    changed_.notify_all();
  }

  void finish() {
    if (!alone_) {
      {
        std::lock_guard lock(mu_);
        done_ = true;
      }
      changed_.notify_all();
    }
    threads_.Wait();
  }

 private:
  void run() {
    std::vector<Item> page;
    for (;;) {
      {
        std::unique_lock lock(mu_);
        if (!page.empty() && spent_.empty()) spent_ = std::move(page);
        changed_.wait(lock, [&] { return waiting_ || done_; });
        if (!waiting_) return;
        page = std::move(next_);
        waiting_ = false;
      }
      changed_.notify_all();
      work_(page);
    }
  }

  std::function<void(std::vector<Item>&)> work_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<Item> next_;   // the page waiting for the worker
  std::vector<Item> spent_;  // a page worked on, for the walk's thread to free
  bool waiting_ = false;
  bool done_ = false;
  bool alone_ = false;
  core::TaskGroup threads_;  // last: joined before the members it uses go
};

/// Prints a whole collection that `walk` (a callable taking the context and
/// a `take` of each page's items, as `WalkPlacements` of the client) reads
/// page by page, keeping of each page only what the output needs, so that
/// the list never holds every record at once: with -o json each item's
/// indented JSON text (1.3 times its compact text, against about twice
/// that for the record with its texts), packed into one arena and printed
/// as the page record of the items (printJSONItemsPage); with a table each
/// item's cells (`row` of the item and `table`, adding the item's row),
/// left in `table` for the caller, who prints them. Other formats keep the
/// records and print them as printStructured does. True when the list was
/// printed; nothing is printed when the walk fails.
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
    std::vector<std::string_view> texts;
    std::optional<core::Error> failed;
    const wire::JSONSink keep = [&arena](std::string_view piece) {
      arena.Extend(piece);
      return true;
    };
    // Encoding is a third of the work: it runs beside the walk's reading.
    pageWorker<Item> encoder([&](std::vector<Item>& items) {
      for (const Item& item : items) {
        if (failed) return;
        if (auto st = wire::EncodeJSONTo(wire::TypeOf<Item>(), &item, wire::Indent::TwoSpaces, keep); !st) {
          arena.Abandon();
          failed = st.error();
          return;
        }
        texts.push_back(arena.Finish());
      }
    });
    auto walked = walk(ctx, [&](std::vector<Item>& items) { encoder.push(items); });
    encoder.finish();
    TRY(walked);
    if (failed) return core::Fail(*failed);
    wire::ReleaseReadingMemory();  // the last page's tokens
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
