// The `placement` command tree and `placement list`, with its PODS cell; the
// phase and age cells that every order list shares are in views/cells.cpp.

#include <fmt/format.h>

#include "client/client.h"
#include "internal/cli/frame/page_flags.h"
#include "internal/cli/frame/whole_list.h"
#include "internal/cli/placement/commands.h"
#include "internal/cli/frame/output.h"
#include "internal/cli/placement/placement.h"
#include "internal/cli/views/cells.h"
#include "core/sanitize.h"

namespace cli {

std::optional<podMap> podsByOrder(const core::Context& ctx, const ::client::Client& c, bool nonEmpty) {
  if (!nonEmpty) return std::nullopt;
  auto pods = c.ListPods(ctx, ::client::PodListOptions{});
  // A list without its PODS column is still the list the user asked for.
  if (!pods) return std::nullopt;
  podMap byOrder;
  for (const apitypes::Pod& pod : *pods) {
    if (pod.Owner.Kind != "placement") continue;
    byOrder[pod.Owner.Name].push_back(pod.Name);
  }
  return byOrder;
}

std::string podColumn(const std::vector<std::string>& names) {
  switch (names.size()) {
    case 0:
      return "-";
    case 1:
      return names[0];
    case 2:
      return names[0] + "," + names[1];
    default:
      return fmt::format("{},{} +{}", names[0], names[1], names.size() - 2);
  }
}

namespace {

// The PHASE cell's index in the list's rows, coloured by phase at a terminal.
constexpr int kListPhaseColumn = 5;

std::unique_ptr<cmdline::Command> newPlacementListCommand(rootOptions& opts) {
  auto cmd = std::make_unique<cmdline::Command>(cmdline::CommandInfo{
      .use = "list",
      .aliases = {"ls"},
      .shortHelp = "List placements",
  });
  cmd->SetArgs(cmdline::NoArgs());
  std::shared_ptr<pageFlags> pages = addPageFlags(*cmd);
  cmd->SetRun([&opts, pages](cmdline::Command& cmd, const std::vector<std::string>&) -> core::Status {
    ::client::Client c = TRY(opts.client());
    const bool handled = TRY(printPage(
        opts, cmd, pages.get(), [&c](const core::Context& ctx, const ::client::ListOptions& lo) {
          return c.ListPlacementsPage(ctx, lo);
        }));
    if (handled) return core::Ok();

    const core::Context ctx = cmdContext(cmd, opts);
    std::ostream& out = cmd.OutOrStdout();
    // The table keeps the cells of each placement, not the placement.
    cellTable table(7);
    auto row = [&opts](const apitypes::Placement& p, cellTable& into) {
      return into.addRow({
          p.Name,
          orDash(p.Model),
          orDash(p.ServedName),
          apitypes::EffectiveProfile(p),
          capacityOf(p.Flavor, p.GPUClass, p.Units),
          phaseOf(p),
          ageOf(opts, p.CreatedAt),
      });
    };
    auto walk = [&c](const core::Context& ctx, const auto& take) { return c.WalkPlacements(ctx, take); };
    if (TRY(printWholeList<apitypes::Placement>(opts, ctx, out, walk, row, table))) return core::Ok();

    const std::optional<podMap> pods = podsByOrder(ctx, c, table.rows() > 0);
    std::vector<std::string> headers = {"NAME", "MODEL", "SERVED", "PROFILE", "FLAVOR", "PHASE", "AGE"};
    if (pods) {
      headers.push_back("PODS");
      table.addColumn([&](size_t i) {
        auto it = pods->find(std::string(table.cell(i, 0)));
        return podColumn(it != pods->end() ? it->second : std::vector<std::string>{});
      });
    }
    return renderTable(opts, out, headers, table, kListPhaseColumn);
  });
  return cmd;
}

}  // namespace

std::unique_ptr<cmdline::Command> newPlacementCommand(rootOptions& opts) {
  auto cmd = std::make_unique<cmdline::Command>(cmdline::CommandInfo{
      .use = "placement",
      .aliases = {"placements", "mplace"},
      .shortHelp = "Manage model placements (dedicated serving instances)",
  });
  // Subcommands in this order: list, show, create, update, delete, logs,
  // status, rollback, restart, suspend, resume.
  cmd->AddCommand(newPlacementListCommand(opts));
  cmd->AddCommand(newPlacementShowCommand(opts));
  cmd->AddCommand(newPlacementCreateCommand(opts));
  cmd->AddCommand(newPlacementUpdateCommand(opts));
  cmd->AddCommand(newPlacementDeleteCommand(opts));
  cmd->AddCommand(newPlacementLogsCommand(opts));
  cmd->AddCommand(newPlacementStatusCommand(opts));
  cmd->AddCommand(newPlacementRollbackCommand(opts));
  cmd->AddCommand(newPlacementRestartCommand(opts));
  cmd->AddCommand(newPlacementSuspendCommand(opts));
  cmd->AddCommand(newPlacementResumeCommand(opts));
  return cmd;
}

}  // namespace cli
