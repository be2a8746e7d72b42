// `flavor list` and `flavor slots`: the capacity products that orders book,
// with price and availability, and their free windows. Also the cells of the
// catalog lists.

#include <fmt/format.h>

#include "client/client.h"
#include "internal/cli/frame/output.h"
#include "internal/cli/catalog/catalog.h"

namespace cli {

// Prices of zero or below print "-"; 1.5 prints "1.50 EUR/h". The same cell also fills the PRICE
// column of the GPU class list.
std::string priceOf(double eurPerHour) {
  if (eurPerHour > 0) return fmt::format("{:.2f} EUR/h", eurPerHour);
  return "-";
}

// There are three states: an absent value prints "?" and stays distinct from a known "no".
std::string availableOf(const std::optional<bool>& available) {
  if (!available) return "?";
  return *available ? "yes" : "no";
}

std::string visibilityOf(std::string_view visibility) { return orDefault(visibility, "public"); }

// A GPU description from the server wins; only when it is empty does the bare card count appear,
// so "" with 4 gives "4".
std::string gpusOf(std::string_view gpus, int32_t cardCount) {
  if (!gpus.empty()) return std::string(gpus);
  return std::to_string(cardCount);
}

// Used by both flavor slots and gpu-class slots. Each bound is converted to the local zone before
// formatting, so the times read in the user's clock and carry its offset.
core::Status renderSlotTable(const rootOptions& opts, std::ostream& out, const apitypes::GPUSlotList& slots) {
  return renderItemTable(opts, out, {"START", "END"}, slots.Items,
                         [](const apitypes::GPUSlot& slot) -> std::vector<std::string> {
                           return {slot.Start.Local().FormatRFC3339(), slot.End.Local().FormatRFC3339()};
                         });
}

namespace {

std::unique_ptr<cmdline::Command> newFlavorListCommand(rootOptions& opts) {
  auto cmd = std::make_unique<cmdline::Command>(cmdline::CommandInfo{
      .use = "list",
      .aliases = {"ls"},
      .shortHelp = "List the flavors you can order: cards, memory, compute share, EUR/h, bookable now",
  });
  cmd->SetArgs(cmdline::NoArgs());
  cmd->SetRun([&opts](cmdline::Command& cmd, const std::vector<std::string>&) -> core::Status {
    ::client::Client c = TRY(opts.client());
    apitypes::FlavorList flavors = TRY(c.ListFlavors(cmdContext(cmd, opts)));
    std::ostream& out = cmd.OutOrStdout();
    if (TRY(opts.printStructured(out, flavors))) return core::Ok();
    // One row per flavor. Memory and compute share get their units appended here, so 80 and 50
    // become "80 GiB" and "50%".
    return renderItemTable(
        opts, out, {"FLAVOR", "CLASS", "CARDS", "MEMORY", "COMPUTE", "PRICE", "AVAILABLE", "VISIBILITY"},
        flavors.Items, [](const apitypes::Flavor& f) -> std::vector<std::string> {
          return {
              f.Name,
              f.GPUClass,
              gpusOf(f.GPUs, f.CardCount),
              fmt::format("{} GiB", f.MemoryGiB),
              fmt::format("{}%", f.ComputeShare),
              priceOf(f.EURPerHour),
              availableOf(f.Available),
              visibilityOf(f.Visibility),
          };
        });
  });
  return cmd;
}

std::unique_ptr<cmdline::Command> newFlavorSlotsCommand(rootOptions& opts) {
  // The flags live behind a shared_ptr, so the flag bindings and the run callback, which outlives
  // this function, write and read the same storage.
  struct slotFlags {
    int32_t hours = 0;
    bool sameFabricDomain = false;
  };
  auto flags = std::make_shared<slotFlags>();
  auto cmd = std::make_unique<cmdline::Command>(cmdline::CommandInfo{
      .use = "slots FLAVOR --hours H",
      .shortHelp = "Next bookable windows for a flavor (28-day horizon)",
  });
  cmd->SetArgs(requireOneArg);
  cmd->Flags().Int32(&flags->hours, "hours", "", 0, "window length in hours");
  cmd->Flags().Bool(&flags->sameFabricDomain, "same-fabric-domain", "", false,
                    "require one fabric domain (multi-card flavors)");
  cmd->SetRun([&opts, flags](cmdline::Command& cmd, const std::vector<std::string>& args) -> core::Status {
    // The flag defaults to 0, so a missing --hours and a zero or negative value are refused alike,
    // before any client is created or request sent.
    if (flags->hours <= 0) return core::Fail("--hours is required (positive)");
    const std::string& flavor = args[0];
    ::client::Client c = TRY(opts.client());
    apitypes::GPUSlotList slots =
        TRY(c.FlavorSlots(cmdContext(cmd, opts), flavor, flags->hours, flags->sameFabricDomain));
    std::ostream& out = cmd.OutOrStdout();
    if (TRY(opts.printStructured(out, slots))) return core::Ok();
    // An empty answer gets a sentence instead of a table with only a header; structured output
    // above still prints the empty list.
    if (slots.Items.empty()) {
      out << fmt::format("no bookable window for {} ({}h) in the next 28 days\n", flavor, flags->hours);
      return core::Ok();
    }
    // The rows come out in the order the server returned them.
    return renderSlotTable(opts, out, slots);
  });
  return cmd;
}

}  // namespace

std::unique_ptr<cmdline::Command> newFlavorCommand(rootOptions& opts) {
  auto cmd = std::make_unique<cmdline::Command>(cmdline::CommandInfo{
      .use = "flavor",
      .aliases = {"flavors"},
      .shortHelp = "Browse bookable GPU flavors (capacity products) with price and availability",
  });
  cmd->AddCommand(newFlavorListCommand(opts));
  cmd->AddCommand(newFlavorSlotsCommand(opts));
  return cmd;
}

}  // namespace cli
