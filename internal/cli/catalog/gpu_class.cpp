// `gpu-class list` and `gpu-class slots`: the ledger view of GPU unit
// classes, their free units now and the free windows of a number of units.
// Orders name flavors; this view is for looking behind them.

#include <fmt/format.h>

#include "client/client.h"
#include "internal/cli/frame/output.h"
#include "internal/cli/catalog/catalog.h"
#include "core/sanitize.h"

namespace cli {
namespace {

std::unique_ptr<cmdline::Command> newGPUClassListCommand(rootOptions& opts) {
  auto cmd = std::make_unique<cmdline::Command>(cmdline::CommandInfo{
      .use = "list",
      .aliases = {"ls"},
      .shortHelp = "List GPU classes: supply, bookable and surplus units right now",
  });
  cmd->SetArgs(cmdline::NoArgs());
  cmd->SetRun([&opts](cmdline::Command& cmd, const std::vector<std::string>&) -> core::Status {
    ::client::Client c = TRY(opts.client());
    apitypes::GPUClassList classes = TRY(c.ListGPUClasses(cmdContext(cmd, opts)));
    std::ostream& out = cmd.OutOrStdout();
    if (TRY(opts.printStructured(out, classes))) return core::Ok();
    // SUPPLY, BOOKABLE and SURPLUS are Supply, SellableFree and SurplusFree printed as integers;
    // the price uses the flavor cell, so a class without a price shows "-".
    return renderItemTable(opts, out, {"CLASS", "SUPPLY", "BOOKABLE", "SURPLUS", "PRICE"}, classes.Items,
                           [](const apitypes::GPUClass& g) -> std::vector<std::string> {
                             return {g.Name, std::to_string(g.Supply), std::to_string(g.SellableFree),
                                     std::to_string(g.SurplusFree), priceOf(g.EURPerHour)};
                           });
  });
  return cmd;
}

std::unique_ptr<cmdline::Command> newGPUClassSlotsCommand(rootOptions& opts) {
  // The flags live behind a shared_ptr, so the flag bindings and the run callback, which outlives
  // this function, see the same values.
  struct slotFlags {
    int32_t units = 0;
    int32_t hours = 0;
    bool sameFabricDomain = false;
  };
  auto flags = std::make_shared<slotFlags>();
  auto cmd = std::make_unique<cmdline::Command>(cmdline::CommandInfo{
      .use = "slots CLASS --units N --hours H",
      .shortHelp = "Next bookable windows for N units of a class (28-day horizon)",
  });
  cmd->SetArgs(requireOneArg);
  cmd->Flags().Int32(&flags->units, "units", "", 0, "units of the class");
  cmd->Flags().Int32(&flags->hours, "hours", "", 0, "window length in hours");
  cmd->Flags().Bool(&flags->sameFabricDomain, "same-fabric-domain", "", false, "require one fabric domain");
  cmd->SetRun([&opts, flags](cmdline::Command& cmd, const std::vector<std::string>& args) -> core::Status {
    // Both flags default to 0; either one missing, zero or negative stops the command before a
    // client is created.
    if (flags->units <= 0 || flags->hours <= 0) return core::Fail("--units and --hours are required (positive)");
    ::client::Client c = TRY(opts.client());
    // The class name goes to the server exactly as typed; the unit count, window length and fabric
    // flag pass through unchanged.
    apitypes::GPUSlotList slots =
        TRY(c.GPUClassSlots(cmdContext(cmd, opts), args[0], flags->units, flags->hours, flags->sameFabricDomain));
    std::ostream& out = cmd.OutOrStdout();
    if (TRY(opts.printStructured(out, slots))) return core::Ok();
    if (slots.Items.empty()) {
      // The class as the answer names it: the server's spelling, not the typed one.
      out << fmt::format("no bookable window for {} x {} ({}h) in the next 28 days\n", flags->units, core::SafeText(slots.Class),
                         flags->hours);
      return core::Ok();
    }
    // This is the same START and END table that flavor slots prints, in the server's order.
    return renderSlotTable(opts, out, slots);
  });
  return cmd;
}

}  // namespace

// The group only holds list and slots; its help text sends orders to flavors, which this view
// looks behind.
std::unique_ptr<cmdline::Command> newGPUClassCommand(rootOptions& opts) {
  auto cmd = std::make_unique<cmdline::Command>(cmdline::CommandInfo{
      .use = "gpu-class",
      .aliases = {"gpu-classes", "gpuclass"},
      .shortHelp = "Ledger view: GPU unit classes and their availability (order by flavor: halvon-ai flavor list)",
  });
  cmd->AddCommand(newGPUClassListCommand(opts));
  cmd->AddCommand(newGPUClassSlotsCommand(opts));
  return cmd;
}

}  // namespace cli
