// The history of order changes: who ordered, changed or deleted what through
// the API (account and source address), the platform's own state changes,
// and changes from outside the API, which show as "cluster".

#include "apitypes/history.h"

#include <fmt/format.h>

#include <charconv>

#include "client/client.h"
#include "core/duration.h"
#include "core/quote.h"
#include "core/text.h"
#include "internal/cli/accounting/accounting.h"
#include "internal/cli/frame/output.h"
#include "core/sanitize.h"

namespace cli {
namespace {

// The instants that RFC 3339 can write: the years 1 to 9999.
constexpr int64_t kFirstUnix = -62135596800;  // 0001-01-01T00:00:00Z
constexpr int64_t kLastUnix = 253402300799;   // 9999-12-31T23:59:59Z

// Returns `now` moved back by `seconds` plus `nanos`; a negative count moves it forward. The range
// check compares differences instead of computing `at - seconds`, so an extreme count cannot
// overflow int64 before being rejected. Example: `at` = 1000000000 and seconds = 604800 (7 days)
// gives Unix 999395200.
core::Result<core::Time> before(core::Time now, int64_t seconds, int32_t nanos) {
  const int64_t at = now.Unix();
  if ((seconds > 0 && at - kFirstUnix < seconds) || (seconds < 0 && at - kLastUnix > seconds)) {
    return core::Fail("outside the years 1 to 9999");
  }
  // Keeps the nanosecond part of `now`, so the result is exactly the whole seconds away from it.
  core::Time t = core::Time::FromUnix(at - seconds, now.Nanosecond());
  // `nanos` is the sub-second rest of a parsed duration. It is subtracted separately because
  // FromUnix takes whole seconds.
  return nanos == 0 ? t : t.Add(-core::Duration(nanos));
}

// Cuts `text` to at most `limit` bytes, never inside a UTF-8 sequence.
std::string_view cutBefore(std::string_view text, size_t limit) {
  if (text.size() <= limit) return text;
  size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace

// Tries three forms in order: an RFC 3339 instant, a whole count of days such as "7d", and a
// duration such as "12h". A negative count points into the future.
core::Result<core::Time> sinceTime(std::string_view text, core::Time now) {
  if (auto t = core::Time::ParseRFC3339(text)) return *t;
  if (!text.empty() && text.back() == 'd') {
    const std::string_view number = text.substr(0, text.size() - 1);
    std::string_view digits = number;
    // A leading plus is removed by hand because std::from_chars does not accept one. "+7d"
    // therefore works like "7d".
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    int64_t days = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), days);
    // Rejects an empty count, an out-of-range number and trailing characters, such as "7xd" or
    // "d". The error quotes the count as the user typed it, with the plus sign.
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) {
      return core::Fail("strconv.Atoi: parsing " + core::Quote(number) + ": " +
                        (ec == std::errc::result_out_of_range ? "value out of range" : "invalid syntax"));
    }
    // Bounding the count by the whole days up to the last instant keeps days * 86400 from
    // overflowing int64. Any count beyond it lies outside the range in any case.
    if (days > kLastUnix / 86400 || days < -kLastUnix / 86400)
      return core::Fail(fmt::format("{} days: outside the years 1 to 9999", days));
    auto t = before(now, days * 86400, 0);
    if (!t) return core::Fail(fmt::format("{} days: {}", days, t.error().message()));
    return *t;
  }
  // A text that is neither an instant nor a day count must parse as a duration, or its parse error
  // is returned.
  const core::Duration d = TRY(core::ParseDuration(text));
  // duration_cast truncates toward zero, so both parts share the sign of `d`. Example: 1.5s splits
  // into 1 s and 0.5 s; -1.5s splits into -1 s and -0.5 s.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(d);
  auto t = before(now, seconds.count(), static_cast<int32_t>((d - seconds).count()));
  if (!t) return core::Fail(core::FormatDuration(d) + ": " + t.error().message());
  return *t;
}

std::string historyWhat(const apitypes::HistoryEvent& event) {
  std::string what = event.Verb;
  if (!event.Phase.empty()) what += " -> " + event.Phase;
  if (!event.Diff.text.empty()) {
    std::string diff;
    // Joins the pieces split at Unicode whitespace with single spaces, so line breaks in a diff do
    // not break the table row.
    for (std::string_view piece : core::SplitAtUnicodeSpace(event.Diff.text)) {
      if (!diff.empty()) diff += ' ';
      diff.append(piece);
    }
    // A joined diff over 60 bytes keeps at most 57 bytes plus "...", so the cell stays within 60
    // bytes. Example: a 100-byte diff becomes 57 bytes + 3.
    if (diff.size() > 60) diff = std::string(cutBefore(diff, 57)) + "...";
    what += " " + diff;
  }
  return what;
}

// Builds the kind, then the subject, then "from" and the address, leaving out each empty part.
std::string historyWho(const apitypes::HistoryEvent& event) {
  std::string who = event.ActorKind;
  if (!event.ActorSubject.empty()) who += " " + event.ActorSubject;
  if (!event.ActorIP.empty()) who += " from " + event.ActorIP;
  return who;
}

std::unique_ptr<cmdline::Command> newHistoryCommand(rootOptions& opts) {
  struct historyFlags {
    std::string kind;
    std::string since;
    int64_t limit = 0;
  };
  // The flag values live in a shared object that the run callback also holds, so they outlive this
  // function and keep the values parsed into them.
  auto f = std::make_shared<historyFlags>();
  auto cmd = std::make_unique<cmdline::Command>(cmdline::CommandInfo{
      .use = "history [NAME]",
      .shortHelp = "Show who changed your orders, when, from where and how",
      .longHelp = "Lists the audit trail of your orders, newest first: who ordered, changed or deleted an order\n"
                  "through the API (with account and source address), the platform's own state changes (such as\n"
                  "Ready, Displaced, Failed), and changes that did not come through the API, shown as \"cluster\".\n"
                  "\n"
                  "  halvon-ai history my-qwen\n"
                  "  halvon-ai history --kind TrainingRun --since 7d\n"
                  "\n"
                  "Kept 13 months.",
  });
  cmd->SetArgs(cmdline::MaximumArgs(1));
  cmdline::FlagSet& flags = cmd->Flags();
  flags.String(&f->kind, "kind", "", "", "only this order kind (ModelPlacement, TrainingRun, Adapter, ApiKey, ...)");
  flags.String(&f->since, "since", "", "", "how far back (RFC 3339 or 7d, 12h; default 30 days)");
  flags.Int(&f->limit, "limit", "", 0, "at most this many lines (server default 200)");
  cmd->SetRun([&opts, f](cmdline::Command& cmd, const std::vector<std::string>& args) -> core::Status {
    ::client::HistoryQuery query{.Kind = f->kind, .Object = args.empty() ? "" : args[0]};
    // A zero or negative limit sends no limit, leaving the server default. Larger values are
    // clamped to INT32_MAX before narrowing to int.
    if (f->limit > 0) query.Limit = static_cast<int>(std::min<int64_t>(f->limit, INT32_MAX));
    if (!f->since.empty()) {
      // Uses the injected clock when one is set, so relative values such as "7d" can be checked
      // against a fixed time.
      auto since = sinceTime(f->since, opts.runtime.now ? opts.runtime.now() : core::Time::Now());
      if (!since) {
        // Adds the accepted forms to the message and keeps the original error as its cause.
        return core::Fail(core::Error::WithCause(
            "--since: " + since.error().message() + " (RFC 3339 or a duration like 7d, 12h)", since.error()));
      }
      query.Since = *since;
    }
    ::client::Client c = TRY(opts.client());
    const apitypes::HistoryList history = TRY(c.History(cmdContext(cmd, opts), query));
    std::ostream& out = cmd.OutOrStdout();
    // When a structured output format is chosen, that output replaces the table.
    if (TRY(opts.printStructured(out, history))) return core::Ok();
    // history.Since is the window start the server used, so the message also makes sense when
    // --since was not given.
    if (history.Items.empty()) return writeText(out, "no changes since " + history.Since.FormatRFC3339() + "\n");
    return renderItemTable(opts, out, {"WHEN", "ORDER", "WHAT", "WHO"}, history.Items,
                           [](const apitypes::HistoryEvent& e) -> std::vector<std::string> {
                             // The timestamp uses the year-month-day hour:minute:second layout in
                             // local time. The order column joins kind and name with a slash.
                             return {e.At.Local().Format("2006-01-02 15:04:05"), e.Kind + "/" + e.Name,
                                     historyWhat(e), historyWho(e)};
                           });
  });
  return cmd;
}

}  // namespace cli
