#pragma once
// One page of a list for scripts: --limit and --cursor on list commands ask
// for a single page printed structured, with its nextCursor as the pointer
// to the next one; without them a list command fetches every page.
//
//   auto pages = addPageFlags(*cmd);
//   cmd->SetRun([&opts, pages](cmdline::Command& cmd, const std::vector<std::string>&) -> core::Status {
//     auto c = TRY(opts.client());
//     bool handled = TRY(printPage(opts, cmd, pages.get(), [&](const core::Context& ctx,
//                                                            const client::ListOptions& lo) {
//       return c.ListPlacementsPage(ctx, lo);
//     }));
//     if (handled) return core::Ok();
//     ...
//   });

#include <cstdint>
#include <memory>
#include <string>

#include "client/page.h"
#include "core/error.h"
#include "internal/cli/frame/root.h"
#include "internal/cmdline/command.h"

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

/// With --limit or --cursor: fetches one page with `fetch(ctx, listOptions)`
/// and prints the page record structured; reports true (handled) then, and
/// on any refusal or error. Without them reports false. `flags` may be
/// nullptr (a command without page flags).
template <class Fetch>
core::Result<bool> printPage(const rootOptions& opts, cmdline::Command& cmd, const pageFlags* flags, Fetch&& fetch) {
  if (flags == nullptr) return false;
  if (!TRY(flags->onePage(opts))) return false;
  auto page = fetch(cmdContext(cmd, opts), flags->listOptions());
  if (!page) return core::Fail(std::move(page).error());
  TRY(opts.printStructured(cmd.OutOrStdout(), *page));
  return true;
}

}  // namespace cli
