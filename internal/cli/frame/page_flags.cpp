/*
 * Checks the paging flags of a list command and turns them into one page request. addPageFlags
 * binds --limit, --cursor and --all to a shared record that the run body keeps; onePage then
 * decides from that record whether one page is wanted, refusing combinations that make no sense,
 * and listOptions builds the request only from the limit and the cursor.
 */
#include "internal/cli/frame/page_flags.h"

namespace cli {
namespace {

// The largest page the server hands out.
constexpr int64_t kMaxPageLimit = 500;

}  // namespace

core::Result<bool> pageFlags::onePage(const rootOptions& opts) const {
  // Neither flag given means the whole list, so --all alone passes without further checks.
  if (limit == 0 && cursor.empty()) return false;
  if (all) return core::Fail("--all fetches every page; it does not combine with --limit/--cursor");
  if (opts.output.empty() || opts.output == "table") {
    return core::Fail(
        "--limit/--cursor page structured output - add -o json or -o yaml (a table always shows everything)");
  }
  // A cursor given alone leaves the limit at 0, which passes this check.
  if (limit > kMaxPageLimit || limit < 0) {
    return core::Fail("--limit must be 1..500 (got " + std::to_string(limit) + ")");
  }
  return true;
}

client::ListOptions pageFlags::listOptions() const {
  client::ListOptions options;
  // The cast stays in range only after onePage accepted the flags (0..500).
  options.Limit = static_cast<int>(limit);
  options.Cursor = cursor;
  return options;
}

std::shared_ptr<pageFlags> addPageFlags(cmdline::Command& cmd) {
  auto flags = std::make_shared<pageFlags>();
  cmdline::FlagSet& set = cmd.Flags();
  set.Int(&flags->limit, "limit", "", 0, "with -o json|yaml: print one page of at most N items plus nextCursor (max 500)");
  set.String(&flags->cursor, "cursor", "", "", "with -o json|yaml: continue after the page that printed this nextCursor");
  set.Bool(&flags->all, "all", "", false,
           "with -o json|yaml: fetch every page (the default without --limit/--cursor)");
  return flags;
}

}  // namespace cli
