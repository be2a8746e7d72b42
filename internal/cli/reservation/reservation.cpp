// Rooms: the `reservation` command tree (book, list, show and end a room of
// whole cards) and the text block of one room. The room and size flags that
// orders bind to run inside a room are in order/room_flags.cpp.
//
// The client checks only the form of what it sends; whether sizes fit a
// room, and whether a room may end, is the server's judgement.

#include <fmt/format.h>

#include "client/client.h"
#include "internal/cli/frame/output.h"
#include "internal/cli/reservation/reservation.h"
#include "core/sanitize.h"

namespace cli {

// ---- windows and the room block ------------------------------------------------------

core::Result<apitypes::Schedule> parseWindow(std::string_view from, std::string_view until) {
  // Both bounds or neither: the create command calls this only when at least one is set, so a
  // single bound fails here. --from is parsed first, so a bad pair names --from.
  if (from.empty() || until.empty()) return core::Fail("--from and --until go together (omit both for a standing room)");
  auto start = core::Time::ParseRFC3339(from);
  if (!start) return core::Fail(core::Error::Wrap("--from", std::move(start).error()));
  auto end = core::Time::ParseRFC3339(until);
  if (!end) return core::Fail(core::Error::Wrap("--until", std::move(end).error()));
  return apitypes::Schedule{.StartTime = *start, .EndTime = *end};
}

// Name and flavor are always printed. Everything after them needs a status, so a room without one
// prints just those two lines.
void printRoom(std::ostream& out, std::string_view name, std::string_view flavor,
               const std::optional<apitypes::ReservationStatus>& status) {
  // Every line holds server text: each goes out through the filter.
  const auto put = [&out](std::string_view line) { out << core::SafeText(line) << "\n"; };
  put(fmt::format("name:     {}", name));
  put(fmt::format("flavor:   {}", flavor));
  if (!status) return;
  const apitypes::ReservationStatus& s = *status;

  // The server's message, when present, follows the phase in parentheses on the same line.
  std::string line = "phase:    " + s.Phase;
  if (!s.Message.empty()) line += " (" + s.Message + ")";
  put(line);

  // No price line at all without an hourly rate; the cost so far is appended only to an existing
  // price line.
  if (!s.EURPerHour.empty()) {
    line = "price:    " + s.EURPerHour + " EUR/h";
    if (!s.CostSoFarEUR.empty()) line += ", so far " + s.CostSoFarEUR + " EUR";
    put(line);
  }

  // Cards are listed as index, plus "=device" when a device is named; indices 0 and 1 with a
  // device only on 0 give "0=D, 1". With no cards, the empty string goes through orDash.
  std::string cards;
  for (const apitypes::RoomCard& card : s.Cards) {
    if (!cards.empty()) cards += ", ";
    cards += std::to_string(card.Index);
    if (!card.Device.empty()) cards += "=" + card.Device;
  }
  put("cards:    " + orDash(cards));

  // Each budget field is printed as free/total, in the order GPU memory, compute, CPU, memory.
  if (s.Budget) {
    const apitypes::RoomBudget& b = *s.Budget;
    put(fmt::format("budget:   GPU {}/{} GiB free, compute {}/{}, CPU {}/{}, memory {}/{}", b.GPUMemoryGiB.Free,
                       b.GPUMemoryGiB.Total, b.ComputeShare.Free, b.ComputeShare.Total, b.CPU.Free, b.CPU.Total,
                    b.Memory.Free, b.Memory.Total));
  }

  // One indented line per payload. An admitted one lists its card indices space-separated, as "[0
  // 1]"; a refused one carries the server's reason instead.
  for (const apitypes::RoomPayload& p : s.Payloads) {
    std::string where;
    if (p.Admitted) {
      where = "admitted on card(s) [";
      for (size_t i = 0; i < p.Cards.size(); ++i) {
        if (i > 0) where += " ";
        where += std::to_string(p.Cards[i]);
      }
      where += "]";
    } else {
      where = "refused: " + p.Message;
    }
    put(fmt::format("  {}/{}  {} GiB  {}%  {}", p.Kind, p.Name, p.MemoryGiB, p.ComputeShare, where));
  }
}

namespace {

// ---- reservation create ---------------------------------------------------------------

std::unique_ptr<cmdline::Command> newReservationCreateCommand(rootOptions& opts) {
  // The flag bindings point into this struct, so it is held by a shared_ptr that the run lambda
  // keeps alive.
  struct createFlags {
    std::string flavor;
    std::string from;
    std::string until;
    bool dryRun = false;
  };
  auto flags = std::make_shared<createFlags>();
  auto cmd = std::make_unique<cmdline::Command>(cmdline::CommandInfo{
      .use = "create NAME",
      .shortHelp = "Book a room (whole-card flavor)",
      .example = "  # what the room would get: cards, budget and price - books nothing\n"
                 "  halvon-ai reservation create lab --flavor h100-80g --dry-run\n"
                 "\n"
                 "  # book it for a window (RFC 3339, UTC)\n"
                 "  halvon-ai reservation create lab --flavor h100-80g --from 2026-11-02T08:00:00Z --until "
                 "2026-11-06T18:00:00Z",
  });
  cmd->SetArgs(cmdline::ExactArgs(1));
  cmdline::FlagSet& f = cmd->Flags();
  f.String(&flags->flavor, "flavor", "", "", "whole-card flavor, e.g. h100-80g (halvon-ai flavor list)");
  f.String(&flags->from, "from", "", "", "window start (RFC 3339); omit for a standing room");
  f.String(&flags->until, "until", "", "", "window end (RFC 3339)");
  f.Bool(&flags->dryRun, "dry-run", "", false, "show cards, budget and price - books nothing");
  (void)f.MarkRequired("flavor");
  cmd->SetRun([&opts, flags](cmdline::Command& cmd, const std::vector<std::string>& args) -> core::Status {
    // The output format is checked before any request, so a bad format fails before a room is
    // booked.
    TRY(opts.checkOutputFormat());
    apitypes::Reservation room{.Name = args[0], .Flavor = flags->flavor};
    // With neither bound set, Schedule stays unset and the room is a standing one.
    if (!flags->from.empty() || !flags->until.empty()) room.Schedule = TRY(parseWindow(flags->from, flags->until));
    ::client::Client c = TRY(opts.client());
    const core::Context ctx = cmdContext(cmd, opts);
    apitypes::Reservation booked;
    // A dry run and a real booking send the same room and print their result the same way; only
    // the client call differs.
    if (flags->dryRun) {
      booked = TRY(c.DryRunReservation(ctx, room));
    } else {
      booked = TRY(c.CreateReservation(ctx, room));
    }
    std::ostream& out = cmd.OutOrStdout();
    if (TRY(opts.printStructured(out, booked))) return core::Ok();
    printRoom(out, booked.Name, booked.Flavor, booked.Status);
    return core::Ok();
  });
  return cmd;
}

// ---- reservation list, show, delete -------------------------------------------------------

std::unique_ptr<cmdline::Command> newReservationListCommand(rootOptions& opts) {
  auto cmd = std::make_unique<cmdline::Command>(cmdline::CommandInfo{
      .use = "list",
      .aliases = {"ls"},
      .shortHelp = "List your rooms",
  });
  cmd->SetArgs(cmdline::NoArgs());
  cmd->SetRun([&opts](cmdline::Command& cmd, const std::vector<std::string>&) -> core::Status {
    ::client::Client c = TRY(opts.client());
    apitypes::ReservationList rooms;
    rooms.Items = TRY(c.ListReservations(cmdContext(cmd, opts)));
    std::ostream& out = cmd.OutOrStdout();
    if (TRY(opts.printStructured(out, rooms))) return core::Ok();
    return renderItemTable(opts, out, {"NAME", "FLAVOR", "PHASE", "GPU GIB FREE", "EUR/H"}, rooms.Items,
                           [](const apitypes::Reservation& r) -> std::vector<std::string> {
                             // A room without status still gets a row, with dashes for the three
                             // status columns.
                             if (!r.Status) return {r.Name, r.Flavor, "-", "-", "-"};
                             const apitypes::ReservationStatus& s = *r.Status;
                             // GPU memory shows as "free/total"; the budget fields are strings and
                             // are joined as given.
                             const std::string free = s.Budget ? s.Budget->GPUMemoryGiB.Free + "/" +
                                                                     s.Budget->GPUMemoryGiB.Total
                                                               : std::string("-");
                             return {r.Name, r.Flavor, s.Phase, free, orDash(s.EURPerHour)};
                           });
  });
  return cmd;
}

std::unique_ptr<cmdline::Command> newReservationShowCommand(rootOptions& opts) {
  auto cmd = std::make_unique<cmdline::Command>(cmdline::CommandInfo{
      .use = "show NAME",
      .aliases = {"get"},
      .shortHelp = "Phase, cards, budget, payloads and cost so far",
  });
  cmd->SetArgs(cmdline::ExactArgs(1));
  cmd->SetRun([&opts](cmdline::Command& cmd, const std::vector<std::string>& args) -> core::Status {
    ::client::Client c = TRY(opts.client());
    apitypes::Reservation room = TRY(c.GetReservation(cmdContext(cmd, opts), args[0]));
    std::ostream& out = cmd.OutOrStdout();
    if (TRY(opts.printStructured(out, room))) return core::Ok();
    printRoom(out, room.Name, room.Flavor, room.Status);
    return core::Ok();
  });
  return cmd;
}

std::unique_ptr<cmdline::Command> newReservationDeleteCommand(rootOptions& opts) {
  struct deleteFlags {
    bool force = false;
    bool yes = false;
  };
  auto flags = std::make_shared<deleteFlags>();
  auto cmd = std::make_unique<cmdline::Command>(cmdline::CommandInfo{
      .use = "delete NAME",
      .shortHelp = "End a room (refused while orders run in it; --force releases them)",
  });
  cmd->SetArgs(cmdline::ExactArgs(1));
  cmd->Flags().Bool(&flags->force, "force", "", false, "end the room although orders run in it (they are released)");
  cmd->Flags().Bool(&flags->yes, "yes", "", false, "confirm --force");
  cmd->SetRun([&opts, flags](cmdline::Command& cmd, const std::vector<std::string>& args) -> core::Status {
    // The confirmation is checked before the output format and before any client call, so an
    // unconfirmed --force never reaches the server.
    if (flags->force && !flags->yes) {
      return core::Fail("--force releases every placement and training job in the room - confirm with --yes");
    }
    TRY(opts.checkOutputFormat());
    ::client::Client c = TRY(opts.client());
    TRY(c.DeleteReservation(cmdContext(cmd, opts), args[0], flags->force));
    // The message is printed only after DeleteReservation has succeeded; a refusal returns through
    // TRY first.
    cmd.OutOrStdout() << fmt::format("reservation {} ended - the cards are released, billing stops\n", args[0]);
    return core::Ok();
  });
  return cmd;
}

}  // namespace

// Groups the four room subcommands under `reservation`, also reachable as `reservations` and
// `room`, in the order create, list, show, delete.
std::unique_ptr<cmdline::Command> newReservationCommand(rootOptions& opts) {
  auto cmd = std::make_unique<cmdline::Command>(cmdline::CommandInfo{
      .use = "reservation",
      .aliases = {"reservations", "room"},
      .shortHelp = "Rooms: whole cards you book and divide freely among your placements and training jobs",
      .longHelp = "A room is a reservation of whole GPU cards of a whole-card flavor of the catalog (e.g. h100-80g).\n"
                  "It costs the card rate from Reserved on, whether the cards are used or not.\n"
                  "Inside it you size your orders freely, or let a flavor serve as a preset:\n"
                  "  halvon-ai placement create ... --reservation NAME --gpu-memory 20 --gpu-compute 30\n"
                  "Outside a room only the catalog's flavors can be ordered.",
  });
  cmd->AddCommand(newReservationCreateCommand(opts));
  cmd->AddCommand(newReservationListCommand(opts));
  cmd->AddCommand(newReservationShowCommand(opts));
  cmd->AddCommand(newReservationDeleteCommand(opts));
  return cmd;
}

}  // namespace cli
