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
#include "core/text_arena.h"
#include "core/error.h"
#include "core/task_group.h"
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

/// Runs `work` on each page of a walk (a `Page`: a list of records, or a
/// page as it came) on threads of their own (`lanes` of them, page k on
/// lane k % lanes()), while the walk reads the next page: each lane works
/// on its pages in the order pushed, and at most one page waits for each
/// lane. A page goes back to the walk's thread to be freed there, so that
/// what the walk's thread made comes and goes in that thread's memory as
/// when one thread does both. Lanes whose thread cannot be had are left
/// out; with none, `work` runs on the walk's thread as each page comes.
/// `work` has run on every pushed page once `finish` returns (the
/// destructor finishes too).
template <class Page>
class pageWorker {
 public:
  /// `work` of a page, its number from 0 and its lane.
  using Work = std::function<void(Page& page, size_t number, size_t lane)>;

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

  /// Hands `page` on (taking it), once the lane's page before has been taken.
  void push(Page& page) {
    const size_t number = pushed_++;
    if (running_ == 0) {
      work_(page, number, 0);
      return;
    }
    lane& to = *lanes_[number % running_];
    std::optional<Page> spent;
    {
      std::unique_lock lock(to.mu);
      to.changed.wait(lock, [&] { return !to.next; });
      to.next.emplace(std::move(page));
      to.nextNumber = number;
      spent = std::move(to.spent);
      to.spent.reset();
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
    std::optional<Page> next;   // the page waiting for the lane
    size_t nextNumber = 0;
    std::optional<Page> spent;  // a page worked on, for the walk's thread to free
    bool done = false;
  };

  void run(lane& in, size_t index) {
    std::optional<Page> page;
    for (;;) {
      size_t number = 0;
      {
        std::unique_lock lock(in.mu);
        if (page && !in.spent) in.spent = std::move(page);
        page.reset();
        in.changed.wait(lock, [&] { return in.next || in.done; });
        if (!in.next) return;
        page = std::move(in.next);
        in.next.reset();
        number = in.nextNumber;
      }
      in.changed.notify_all();
      work_(*page, number, index);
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
/// the list never holds every record at once: with a table each item's
/// cells (`row` of the item and `table`, adding the item's row), left in
/// `table` for the caller, who prints them; with -o json each item's
/// indented JSON text, packed (wire::Indent::TwoSpacesPacked: about two
/// thirds of its compact text, against about twice that for the record with
/// its texts) into an arena and printed as the page record of the items
/// (printJSONItemsPage). -o json walks with
/// `walkPages` (a callable taking the context, a client::PageTake and a
/// client::PageSettle, as `WalkPlacementPages`): each page is read and
/// encoded on one of two lanes beside the walk, which reads only the
/// cursor of each page. Other formats keep the records and print them as
/// printStructured does. True when the list was printed; nothing is printed
/// when the walk fails.
template <class Item, class Walk, class WalkPages, class Row>
core::Result<bool> printWholeList(const rootOptions& opts, const core::Context& ctx, std::ostream& out, Walk&& walk,
                                  WalkPages&& walkPages, Row&& row, cellTable& table) {
  if (opts.output.empty() || opts.output == "table") {
    TRY(walk(ctx, [&](std::vector<Item>& items) {
      for (const Item& item : items) row(item, table);
    }));
    return false;
  }
  if (opts.output == "json") {
    // Reading and encoding a page is most of the work: each lane reads its
    // pages' records, encodes and frees them, all in the lane's own memory,
    // with its own arena of texts and its first failure to encode.
    struct laneTexts {
      core::TextArena arena;
      std::vector<std::vector<packedItem>> pages;  // the lane's pages, in order
      std::optional<std::pair<size_t, core::Error>> failed;
      wire::JSONSink keep = [this](std::string_view piece) {
        arena.Extend(piece);
        return true;
      };
    };
    // How reading each page went, for the walk (settle).
    struct outcomes {
      std::mutex mu;
      std::condition_variable read;
      std::vector<std::optional<core::Status>> pages;
    } outcome;
    std::function<void()> abortWalk;  // the walk's, kept at its first page: it may outlive the walk
    constexpr size_t kLanes = 2;
    std::vector<std::unique_ptr<laneTexts>> lanes;
    for (size_t i = 0; i < kLanes; ++i) lanes.push_back(std::make_unique<laneTexts>());
    using body = std::unique_ptr<client::pageBody>;
    pageWorker<body> encoder(kLanes, [&](body& page, size_t number, size_t lane) {
      laneTexts& to = *lanes[lane];
      std::vector<packedItem>& texts = to.pages.emplace_back();
      apitypes::Page<Item> whole;
      core::Status read = client::readPage(*page, whole);
      if (!read) abortWalk();
      const bool readWell = bool(read);
      {
        std::lock_guard lock(outcome.mu);
        if (outcome.pages.size() <= number) outcome.pages.resize(number + 1);
        outcome.pages[number] = std::move(read);
      }
      outcome.read.notify_all();
      if (!readWell || to.failed) return;
      texts.reserve(whole.Items.size());
      for (const Item& item : whole.Items) {
        wire::PackedLayout layout;
        if (auto st = wire::EncodePackedJSON(wire::TypeOf<Item>(), &item, to.keep, layout); !st) {
          to.arena.Abandon();
          to.failed.emplace(number, st.error());
          return;
        }
        texts.push_back(packedItem::of(to.arena.Finish(), layout));
      }
    });
    auto take = [&](body& page, const std::function<void()>& abort) {
      if (!abortWalk) abortWalk = abort;  // before any lane has a page
      encoder.push(page);
    };
    auto settle = [&](size_t number) -> core::Status {
      std::unique_lock lock(outcome.mu);
      outcome.read.wait(lock, [&] { return number < outcome.pages.size() && outcome.pages[number].has_value(); });
      return *outcome.pages[number];
    };
    auto walked = walkPages(ctx, take, settle);
    encoder.finish();
    TRY(walked);
    // The failure of the earliest page is the one a single encoder meets.
    const laneTexts* first = nullptr;
    for (const auto& l : lanes) {
      if (l->failed && (first == nullptr || l->failed->first < first->failed->first)) first = l.get();
    }
    if (first != nullptr) return core::Fail(first->failed->second);
    // Page k is the (k / lanes)th page of lane k % lanes.
    const size_t used = encoder.lanes();
    size_t pages = 0;
    for (const auto& l : lanes) pages += l->pages.size();
    std::vector<packedItem> texts;
    for (size_t page = 0; page < pages; ++page) {
      const std::vector<packedItem>& items = lanes[page % used]->pages[page / used];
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
