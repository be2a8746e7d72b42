// `describe -f STACK.yaml`: every object of a stack as one group, with its
// phase, where it is called, the hourly price of a placement's capacity and
// the server's message. Only reads.

#include <map>
#include <string>
#include <utility>

#include "client/error.h"
#include "core/quote.h"
#include "internal/cli/stack/stack.h"
#include "internal/cli/frame/output.h"
#include "core/sanitize.h"
#include "internal/term/tabwriter.h"

namespace cli {

// Prices come from the flavor catalog, fetched once and only when the stack has placements.
// Entries are written into each object's slot in `list`, so the result keeps that order whatever
// order forEachKind visits the kinds in. An object the server lacks shows as absent; any other
// failed lookup stops the whole describe.
core::Result<std::vector<stackEntry>> stackRun::describe(const core::Context& ctx) const {
  std::vector<stackObject> list = objects();
  std::map<std::string, double> prices;
  if (!st.Placements.empty()) {
    // Without the catalog the entries simply carry no prices.
    if (auto flavors = c.ListFlavors(ctx)) {
      for (const apitypes::Flavor& f : flavors->Items) prices[f.Name] = f.EURPerHour;
    }
  }
  // The slot lookup goes by address, so the object handed to describeOne must be an element of
  // `list` itself; `position.at` throws for any other.
  std::vector<stackEntry> entries(list.size());
  std::map<const stackObject*, size_t> position;
  for (size_t i = 0; i < list.size(); ++i) position[&list[i]] = i;

  const ::client::Client& cl = c;
  auto describeOne = [&](stackObject& obj) -> core::Status {
    stackEntry e{.Kind = obj.Kind, .Name = obj.Name};
    std::optional<core::Error> failure;
    // take records a failed lookup in `failure` and hands the result back, so each branch reads
    // the record only on success and the not-found check after the branches covers every kind at
    // once.
    auto take = [&failure](auto got) {
      if (!got) failure = got.error();
      return got;
    };
    if (obj.Kind == "secret") {
      auto exists = secrets->Exists(ctx, obj.Name);
      // A control plane without the secrets route gives phase unknown with that error's message
      // instead of failing; any other error goes through the shared failure check below.
      if (!exists) {
        if (exists.error().Is(errNoSecretRoute)) {
          e.Phase = "unknown";
          e.Message = exists.error().message();
        } else {
          failure = exists.error();
        }
      } else if (*exists) {
        e.Phase = "Present";
      } else {
        // A missing secret is written as absent at once, with no message.
        e = stackEntry{.Kind = obj.Kind, .Name = obj.Name, .Phase = "absent"};
        entries[position.at(&obj)] = std::move(e);
        return core::Ok();
      }
    } else if (obj.Kind == "credential") {
      if (auto got = take(cl.GetCredential(ctx, obj.Name))) {
        e.Phase = got->Phase;
        e.Message = got->Message;
      }
    } else if (obj.Kind == "modelStore") {
      if (auto got = take(cl.GetModelStore(ctx, obj.Name))) {
        e.Phase = got->Phase;
        e.Message = got->Message;
      }
    } else if (obj.Kind == "placement") {
      if (auto got = take(cl.GetPlacement(ctx, obj.Name))) {
        // A placement without a status shows "-" as its phase and gets no endpoint or message.
        e.Phase = got->Status ? orDash(got->Status->Phase) : "-";
        if (got->Status) {
          if (!got->Status->GatewayURL.empty()) {
            e.Endpoint = got->Status->GatewayURL + " model=" + orDefault(got->ServedName, got->Name);
          }
          e.Message = got->Status->Message;
        }
        // The hourly price is the flavor's price times the replicas, a replica count of zero or
        // less counting as one: 2.50 with 3 replicas gives 7.50. An unknown flavor or a price of
        // zero or less leaves the price unset.
        auto price = prices.find(got->Flavor);
        if (price != prices.end() && price->second > 0) {
          e.EURPerHour = price->second * (got->Replicas <= 0 ? 1 : got->Replicas);
        }
        // A placement whose stack label is missing or names another stack keeps its row, with that
        // label quoted (empty when missing) ahead of the server's message.
        auto label = got->Labels.find("stack");
        if (label == got->Labels.end() || label->second != st.Name) {
          e.Message = "not in this stack (label stack=" +
                      core::Quote(label == got->Labels.end() ? "" : label->second) + ") " + e.Message;
        }
      }
    } else if (obj.Kind == "adapter") {
      // Without a status an adapter or agent keeps an empty phase, shown as "-" below.
      if (auto got = take(cl.GetAdapter(ctx, obj.Name)); got && got->Status) {
        e.Phase = got->Status->Phase;
        e.Endpoint = got->Status->Alias;
        e.Message = got->Status->Message;
      }
    } else if (obj.Kind == "agent") {
      if (auto got = take(cl.GetAgent(ctx, obj.Name)); got && got->Status) {
        e.Phase = got->Status->Phase;
        e.Message = got->Status->Message;
      }
    }
    // Not found turns the entry into a bare absent row, dropping whatever was gathered; any other
    // error ends the describe.
    if (failure) {
      if (!::client::IsNotFound(*failure)) return core::Fail(*failure);
      e = stackEntry{.Kind = obj.Kind, .Name = obj.Name, .Phase = "absent"};
    }
    if (e.Phase.empty()) e.Phase = "-";
    entries[position.at(&obj)] = std::move(e);
    return core::Ok();
  };
  if (auto done = forEachKind(list, stackKinds, describeOne); !done) return core::Fail(done.error());
  return entries;
}

namespace {

// Two decimals, rounded by snprintf: 7.5 becomes "7.50".
std::string priceText(double eur) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", eur);
  return buf;
}

}  // namespace

std::unique_ptr<cmdline::Command> newStackDescribeCommand(rootOptions& opts) {
  struct describeFlags {
    std::string file;
    std::string envFile;
  };
  // The flags live in a shared block that the run closure holds, so the strings the flags are
  // bound to outlive this function.
  auto f = std::make_shared<describeFlags>();
  auto cmd = std::make_unique<cmdline::Command>(cmdline::CommandInfo{
      .use = "describe -f STACK.yaml",
      .shortHelp = "Show every object of a stack file: phase, endpoint, price",
      .longHelp =
          "Shows the objects that a stack file names as one group: their phase, where a placement is\n"
          "called (gateway URL and model) or an adapter's alias, and the hourly price of the capacity\n"
          "that a placement holds (flavor price times replicas). Objects not created yet show as absent.",
  });
  cmd->SetArgs(cmdline::NoArgs());
  addStackFileFlags(*cmd, f->file, f->envFile);
  cmd->SetRun([&opts, f](cmdline::Command& cmd, const std::vector<std::string>&) -> core::Status {
    const stackRun run = TRY(newStackRun(opts, f->file, f->envFile));
    const std::vector<stackEntry> entries = TRY(run.describe(cmdContext(cmd, opts)));
    std::ostream& out = cmd.OutOrStdout();
    // A true answer means the entries went out in the structured form the options ask for, and the
    // table is skipped.
    if (TRY(opts.printStructured(out, entries))) return core::Ok();
    out << "stack " << core::SafeCell(run.st.Name) << "\n";
    term::TabWriter w(out, 0, 2);
    w.Write("OBJECT\tPHASE\tENDPOINT\tEUR/H\tMESSAGE\n");
    // Only priced entries count toward the total, and the total line appears only when at least
    // one entry has a price: 7.50 and 2.00 give "capacity together: 9.50 EUR/h".
    double total = 0;
    bool priced = false;
    for (const stackEntry& e : entries) {
      w.Write(core::SafeCell(e.Kind + "/" + e.Name) + "\t" + core::SafeCell(e.Phase) + "\t" +
              core::SafeCell(orDash(e.Endpoint)) + "\t" + (e.EURPerHour ? priceText(*e.EURPerHour) : "-") + "\t" +
              core::SafeCell(e.Message) + "\n");
      if (e.EURPerHour) {
        total += *e.EURPerHour;
        priced = true;
      }
    }
    TRY(w.Flush());
    if (priced) out << "capacity together: " << priceText(total) << " EUR/h\n";
    // Failures of the plain writes to `out` show up in the stream's state, checked once at the
    // end.
    if (!out) return core::Fail(writeError());
    return core::Ok();
  });
  return cmd;
}

}  // namespace cli
