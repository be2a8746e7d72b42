// The usage report: requests, tokens and EUR of a period from the billing
// ledger, grouped along one or two axes, then the GPU hours the tenant held
// per flavor from the capacity ledger (quantities, no price). Tables go to
// standard output, the totals in German to standard error.

#include "apitypes/usage.h"
#include "core/ascii.h"

#include <fmt/format.h>

#include <algorithm>

#include "client/client.h"
#include "core/text.h"
#include "internal/cli/accounting/accounting.h"
#include "internal/cli/frame/output.h"
#include "core/sanitize.h"

namespace cli {
namespace {

// The pieces of a comma-separated flag value, each trimmed.
std::vector<std::string> pieces(std::string_view text) {
  // Never returns an empty list. An empty text yields one empty piece, and "a,,b" yields "a", "",
  // "b", so callers see and reject stray commas.
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    const size_t comma = text.find(',', start);
    // Without a further comma the length stays npos, so substr takes the rest of the text.
    const size_t length = comma == std::string_view::npos ? comma : comma - start;
    out.emplace_back(core::TrimUnicodeSpace(text.substr(start, length)));
    if (comma == std::string_view::npos) return out;
    start = comma + 1;
  }
}

bool contains(const std::vector<std::string>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace

core::Result<std::vector<std::string>> usageAxes(std::string_view by) {
  // A blank value falls back to grouping by model, matching the flag default.
  if (core::TrimUnicodeSpace(by).empty()) return std::vector<std::string>{"model"};
  std::vector<std::string> axes;
  for (const std::string& piece : pieces(by)) {
    // An empty piece also fails here, so "model," is an error rather than a single axis.
    if (piece != "model" && piece != "day" && piece != "key" && piece != "status") {
      return core::Fail(
          "--by must be model, day, key, status or two of them (key,model / key,day / model,day / "
          "model,status)");
    }
    // Duplicates are dropped while keeping the first order, so "day,day" is one axis.
    if (!contains(axes, piece)) axes.push_back(piece);
  }
  // The count is checked after duplicates are dropped, so "model,day,model" passes as two axes.
  // Any pair of the four names passes this check.
  if (axes.size() > 2) return core::Fail("--by takes at most two of model, day, key, status");
  return axes;
}

core::Result<std::vector<std::string>> usageGPUAxes(std::string_view by) {
  std::vector<std::string> axes;
  // A blank value adds no axes; the rows are then per flavor only.
  if (core::TrimUnicodeSpace(by).empty()) return axes;
  for (const std::string& piece : pieces(by)) {
    // "flavor" is dropped without error because flavor is always a column. "flavor" alone yields
    // no axes.
    if (piece == "flavor") continue;  // rows are always per flavor
    if (piece != "day" && piece != "product" && piece != "order") {
      return core::Fail("--gpu-by takes day, product, order (comma-separated); rows are always per flavor");
    }
    // Duplicates are dropped in first-seen order, and no limit applies to how many of the three
    // are given.
    if (!contains(axes, piece)) axes.push_back(piece);
  }
  return axes;
}

core::Status printGPUHours(cmdline::Command& cmd, const rootOptions& opts,
                           const std::optional<apitypes::GPUHoursReport>& report,
                           const std::vector<std::string>& axes) {
  using core::SafeText;
  // A report without a GPU hours section prints nothing.
  if (!report) return core::Ok();
  // A section that could not be read is reported on standard error but does not fail the command.
  // The note says it does not mean nothing was held.
  if (!report->Error.empty()) {
    return writeText(cmd.ErrOrStderr(), "GPU-Stunden: nicht lesbar (" + SafeText(report->Error) +
                                            ") - das heißt nicht \"nichts gehalten\"\n");
  }
  // An empty section prints no heading at all.
  if (report->Rows.empty()) return core::Ok();
  std::ostream& out = cmd.OutOrStdout();
  TRY(writeText(out, "\nGPU-Stunden (gehaltene Kapazität, Mengen ohne Preis)\n"));
  // The TENANT column appears only when some row names a tenant, so all rows keep the same number
  // of cells.
  const bool tenants = std::any_of(report->Rows.begin(), report->Rows.end(),
                                   [](const apitypes::GPUHoursRow& r) { return !r.Tenant.empty(); });
  std::vector<std::string> headers;
  if (tenants) headers.push_back("TENANT");
  headers.push_back("FLAVOR");
  for (const std::string& axis : axes) headers.push_back(core::ToUpperASCII(axis));
  for (const char* h : {"GPUS", "REPLICAS", "HOURS", "SECONDS", "SEGMENTS", "HELD"}) headers.push_back(h);
  std::vector<std::vector<std::string>> rows;
  for (const apitypes::GPUHoursRow& r : report->Rows) {
    std::vector<std::string> row;
    if (tenants) row.push_back(r.Tenant);
    // An empty flavor is shown under its own label instead of an empty cell.
    row.push_back(r.Flavor.empty() ? "(freie Größe)" : r.Flavor);
    // Any axis other than day or product is taken as order; usageGPUAxes lets only these three
    // through.
    for (const std::string& axis : axes) row.push_back(axis == "day" ? r.Day : axis == "product" ? r.Product : r.Order);
    row.push_back(orDash(r.GPUs));
    row.push_back(std::to_string(r.Replicas));
    row.push_back(fmt::format("{:.2f}", r.Hours));
    row.push_back(std::to_string(r.Seconds));
    row.push_back(std::to_string(r.Segments));
    // HELD shows "yes" for a row still held at the end of the last ledger day, as the totals line
    // explains.
    row.push_back(r.Open ? "yes" : "-");
    rows.push_back(std::move(row));
  }
  TRY(renderTable(opts, out, headers, rows, -1));
  // The totals go to standard error, so standard output holds only the tables. Every text from the
  // server passes through SafeText before printing.
  return writeText(cmd.ErrOrStderr(),
                   fmt::format("GPU-Stunden (Ledger bis: {}) — gesamt: {:.2f} h ({} Flavor-Sekunden) in {} Segmenten; "
                               "HELD = am Ende des letzten Ledger-Tags noch gehalten\n",
                               report->Through.empty() ? "keine Daten im Zeitraum" : SafeText(report->Through),
                               report->Totals.Hours, report->Totals.Seconds, report->Totals.Segments));
}

std::unique_ptr<cmdline::Command> newUsageCommand(rootOptions& opts) {
  struct usageFlags {
    std::string from;
    std::string to;
    std::string by;
    std::string tenant;
    std::string gpuBy;
  };
  auto f = std::make_shared<usageFlags>();
  auto cmd = std::make_unique<cmdline::Command>(cmdline::CommandInfo{
      .use = "usage [--from YYYY-MM-DD] [--to YYYY-MM-DD] [--by "
             "model|day|key|status|key,model|key,day|model,day|model,status]",
      .shortHelp = "Tokens and EUR from the billing ledger - one call",
      .longHelp = "Aggregates the billing-readable usage ledger for your tenant: requests, tokens and cost in EUR,\n"
                  "grouped by model (the default), day or key, or by two of them (key,model / key,day / model,day).\n"
                  "Keys show by their alias or by a fingerprint form, never the key itself. The period defaults to\n"
                  "the current month; the ledger holds completed UTC days, and \"through\" in the answer says how\n"
                  "fresh it is. Admin tokens see all tenants, optionally filtered with --tenant.\n"
                  "Below the tokens come the GPU hours you held, per flavor: quantities from the capacity ledger,\n"
                  "no price. --gpu-by adds day, product and/or order. The section is shown once there is held time\n"
                  "in the period.",
  });
  cmd->SetArgs(cmdline::NoArgs());
  cmdline::FlagSet& flags = cmd->Flags();
  flags.String(&f->from, "from", "", "", "start date YYYY-MM-DD (default: first of month)");
  flags.String(&f->to, "to", "", "", "end date YYYY-MM-DD (default: today, UTC)");
  flags.String(&f->by, "by", "", "model",
               "grouping: model, day, key, status (success/failure), or two of them (key,model / key,day / "
               "model,day / model,status)");
  flags.String(&f->tenant, "tenant", "", "", "admin only: filter one tenant");
  flags.String(&f->gpuBy, "gpu-by", "", "",
               "GPU hours are per flavor; add day, product and/or order (comma-separated)");
  cmd->SetRun([&opts, f](cmdline::Command& cmd, const std::vector<std::string>&) -> core::Status {
    // Invalid --by values fail before a client is made. The axes are kept only to pick the
    // columns; the raw --by text is what gets sent.
    const std::vector<std::string> axes = TRY(usageAxes(f->by));
    ::client::Client c = TRY(opts.client());
    const std::vector<std::string> gpuAxes = TRY(usageGPUAxes(f->gpuBy));
    std::string gpuGroupBy;
    // The GPU grouping sent is the cleaned list, not the raw flag. Example: "flavor, order,day"
    // becomes "order,day".
    for (const std::string& axis : gpuAxes) gpuGroupBy += (gpuGroupBy.empty() ? "" : ",") + axis;
    // Empty --from and --to are sent as they are; the period printed later comes from the answer's
    // From and To.
    const apitypes::UsageReport report = TRY(c.UsageWithOptions(cmdContext(cmd, opts), {
                                                                                           .From = f->from,
                                                                                           .To = f->to,
                                                                                           .GroupBy = f->by,
                                                                                           .Tenant = f->tenant,
                                                                                           .GPUGroupBy = gpuGroupBy,
                                                                                       }));
    std::ostream& out = cmd.OutOrStdout();
    if (TRY(opts.printStructured(out, report))) return core::Ok();

    // The TENANT column appears only when some row carries a tenant, as in answers for admin
    // tokens.
    const bool tenants = std::any_of(report.Rows.begin(), report.Rows.end(),
                                     [](const apitypes::UsageRow& r) { return !r.Tenant.empty(); });
    std::vector<std::string> headers;
    if (tenants) headers.push_back("TENANT");
    for (const std::string& axis : axes) headers.push_back(core::ToUpperASCII(axis));
    for (const char* h : {"REQUESTS", "FAILED", "TOKENS IN", "TOKENS OUT", "QUANTITY", "COST (EUR)"}) {
      headers.push_back(h);
    }
    std::vector<std::vector<std::string>> rows;
    for (const apitypes::UsageRow& r : report.Rows) {
      std::vector<std::string> row;
      if (tenants) row.push_back(r.Tenant);
      for (const std::string& axis : axes) {
        // Keys show their alias; any axis that is not model, day or key is status, the only
        // remaining one usageAxes allows.
        row.push_back(axis == "model" ? r.Model : axis == "day" ? r.Day : axis == "key" ? r.KeyAlias : r.Status);
      }
      row.push_back(std::to_string(r.Requests));
      row.push_back(std::to_string(r.FailedRequests));
      row.push_back(std::to_string(r.PromptTokens));
      row.push_back(std::to_string(r.CompletionTokens));
      // A quantity is shown only when it has a unit and is not zero; otherwise the cell is "-".
      row.push_back(!r.Unit.empty() && r.Quantity != 0 ? fmt::format("{:.2f} {}", r.Quantity, r.Unit)
                                                       : std::string("-"));
      // Cost is printed with four decimals, in both the table and the totals.
      row.push_back(fmt::format("{:.4f}", r.CostEUR));
      rows.push_back(std::move(row));
    }
    TRY(renderTable(opts, out, headers, rows, -1));

    const apitypes::UsageTotals& t = report.Totals;
    std::ostream& err = cmd.ErrOrStderr();
    using core::SafeText;
    // The totals line goes to standard error, in the same form as the GPU hours totals.
    TRY(writeText(err, fmt::format("Zeitraum {}..{} (Ledger bis: {}) — gesamt: {} Requests, {} in / {} out Tokens, "
                                   "{:.4f} €\n",
                                   SafeText(report.From), SafeText(report.To),
                                   report.Through.empty() ? "keine Daten im Zeitraum" : SafeText(report.Through),
                                   t.Requests, t.PromptTokens, t.CompletionTokens, t.CostEUR)));
    // The line on failed requests and KV reroutes appears only when one of the two counts is above
    // zero.
    if (t.FailedRequests > 0 || t.KVReroutes > 0) {
      TRY(writeText(err, fmt::format("davon fehlgeschlagen: {} Requests (nicht berechnet); KV-Verlust durch "
                                     "Umleitung bei uns: {} Requests, {} Tokens neu gerechnet\n",
                                     t.FailedRequests, t.KVReroutes, t.KVLostTokens)));
    }
    // The GPU hours section comes last, after the token table and its totals.
    return printGPUHours(cmd, opts, report.GPUHours, gpuAxes);
  });
  return cmd;
}

}  // namespace cli
