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

/// Runs `work` on each page of a walk on threads of their own (`lanes` of
/// them, page k on lane k % lanes()), while the walk reads the next page:
/// each lane works on its pages in the order pushed, and at most one page
/// waits for each lane. A page's records go back to the walk's thread to be
/// freed there, so that they come and go in that thread's memory as when
/// one thread does both. Lanes whose thread cannot be had are left out;
/// with none, `work` runs on the walk's thread as each page comes. `work`
/// has run on every pushed page once `finish` returns (the destructor
/// finishes too).
template <class Item>
class pageWorker {
 public:
  /// `work` of a page's items, the page's number from 0 and its lane.
  using Work = std::function<void(std::vector<Item>& items, size_t page, size_t lane)>;

  pageWorker(size_t lanes, Work work) : work_(std::move(work)) {
    for (size_t i = 0; i < std::max<size_t>(lanes, 1); ++i) lanes_.push_back(std::make_unique<lane>());
    for (size_t i = 0; i < lanes_.size(); ++i, ++running_) {
      if (!threads_.Start([this, i] { run(*lanes_[i], i); })) break;
    }
  }
  pageWorker(const pageWorker&) = delete;
  pageWorker& operator=(const pageWorker&) = delete;
  ~pageWorker() { finish(); }

  /// How many lanes the pages are spread over (1 when work runs inline).
  size_t lanes() const { return std::max<size_t>(running_, 1); }

  /// Hands `items` on (taking them), once the lane's page before has been taken.
  void push(std::vector<Item>& items) {
    const size_t page = pushed_++;
    if (running_ == 0) {
      work_(items, page, 0);
      return;
    }
    lane& to = *lanes_[page % running_];
    std::vector<Item> spent;
    {
      std::unique_lock lock(to.mu);
      to.changed.wait(lock, [&] { return !to.waiting; });
      to.next = std::move(items);
      to.nextPage = page;
      to.waiting = true;
      spent = std::move(to.spent);
    }
    to.changed.notify_all();
  }

  void finish() {
    for (size_t i = 0; i < running_; ++i) {
      {
        std::lock_guard lock(lanes_[i]->mu);
        lanes_[i]->done = true;
      }
      lanes_[i]->changed.notify_all();
    }
    threads_.Wait();
  }

 private:
  struct lane {
    std::mutex mu;
    std::condition_variable changed;
    std::vector<Item> next;   // the page waiting for the lane
    size_t nextPage = 0;
    std::vector<Item> spent;  // a page worked on, for the walk's thread to free
    bool waiting = false;
    bool done = false;
  };

  void run(lane& in, size_t index) {
    std::vector<Item> items;
    for (;;) {
      size_t page = 0;
      {
        std::unique_lock lock(in.mu);
        if (!items.empty() && in.spent.empty()) in.spent = std::move(items);
        in.changed.wait(lock, [&] { return in.waiting || in.done; });
        if (!in.waiting) return;
        items = std::move(in.next);
        page = in.nextPage;
        in.waiting = false;
      }
      in.changed.notify_all();
      work_(items, page, index);
    }
  }

  Work work_;
  std::vector<std::unique_ptr<lane>> lanes_;
  size_t running_ = 0;  // lanes whose thread started: the first ones
  size_t pushed_ = 0;
  core::TaskGroup threads_;  // last: joined before the members it uses go
};

/// Prints a whole collection that `walk` (a callable taking the context and
/// a `take` of each page's items, as `WalkPlacements` of the client) reads
/// page by page, keeping of each page only what the output needs, so that
/// the list never holds every record at once: with -o json each item's
/// indented JSON text, packed (packJSON: about 1.1 times its compact text,
/// against about twice that for the record with its texts) into an arena
/// and printed as the page record of the items (printJSONItemsPage); with a table each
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
    // Encoding is half the work: two lanes run beside the walk's reading,
    // each with its own arena, its pages' texts and its first failure.
    struct laneTexts {
      core::TextArena arena;
      std::vector<std::vector<packedJSON>> pages;  // the lane's pages, in order
      std::optional<std::pair<size_t, core::Error>> failed;
      std::string text;  // the item being encoded
      wire::JSONSink keep = [this](std::string_view piece) {
        text.append(piece);
        return true;
      };
    };
    constexpr size_t kLanes = 2;
    std::vector<std::unique_ptr<laneTexts>> lanes;
    for (size_t i = 0; i < kLanes; ++i) lanes.push_back(std::make_unique<laneTexts>());
    pageWorker<Item> encoder(kLanes, [&](std::vector<Item>& items, size_t page, size_t lane) {
      laneTexts& to = *lanes[lane];
      std::vector<packedJSON>& texts = to.pages.emplace_back();
      if (to.failed) return;
      texts.reserve(items.size());
      for (const Item& item : items) {
        to.text.clear();
        if (auto st = wire::EncodeJSONTo(wire::TypeOf<Item>(), &item, wire::Indent::TwoSpaces, to.keep); !st) {
          to.failed.emplace(page, st.error());
          return;
        }
        texts.push_back(packJSON(to.arena, to.text));
      }
    });
    auto walked = walk(ctx, [&](std::vector<Item>& items) { encoder.push(items); });
    encoder.finish();
    TRY(walked);
    // The failure of the earliest page is the one a single encoder meets.
    const laneTexts* first = nullptr;
    for (const auto& l : lanes) {
      if (l->failed && (first == nullptr || l->failed->first < first->failed->first)) first = l.get();
    }
    if (first != nullptr) return core::Fail(first->failed->second);
    wire::ReleaseReadingMemory();  // the last page's tokens
    // Page k is the (k / lanes)th page of lane k % lanes.
    const size_t used = encoder.lanes();
    size_t pages = 0;
    for (const auto& l : lanes) pages += l->pages.size();
    std::vector<packedJSON> texts;
    for (size_t page = 0; page < pages; ++page) {
      const std::vector<packedJSON>& items = lanes[page % used]->pages[page / used];
      texts.insert(texts.end(), items.begin(), items.end());
    }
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
