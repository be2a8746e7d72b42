// The lifecycle commands of one placement: delete (after a confirmation),
// rollback, restart, and suspend and resume, which share one run body that
// patches the desired state. Each sends one request, once, without a body
// of its own beyond that patch.


#include <functional>

#include "apitypes/patch.h"
#include "client/client.h"
#include "core/quote.h"
#include "internal/cli/placement/commands.h"
#include "internal/cli/frame/output.h"
#include "internal/cli/views/cells.h"
#include "core/sanitize.h"

namespace cli {
namespace {

// The texts of a lifecycle command.
cmdline::CommandInfo Info(std::string use, std::string shortHelp, std::string longHelp) {
  // Fields not named here, such as aliases and the example, keep their default values, so the
  // commands built from this have no alias.
  return cmdline::CommandInfo{.use = std::move(use), .shortHelp = std::move(shortHelp), .longHelp = std::move(longHelp)};
}

using placementCall =
    std::function<core::Result<apitypes::Placement>(const ::client::Client&, const core::Context&, const std::string&)>;
using placementLine = std::function<std::string(const std::string& name, const apitypes::Placement&)>;

// A command that changes placement NAME with one call: the placement it
// answers with -o, else the line that `said` makes of it.
std::unique_ptr<cmdline::Command> newPlacementActionCommand(rootOptions& opts, cmdline::CommandInfo info,
                                                            placementCall call, placementLine said) {
  auto cmd = std::make_unique<cmdline::Command>(std::move(info));
  // The run below reads args[0] without a bounds check, so it relies on requireOneArg having
  // rejected any other argument count.
  cmd->SetArgs(requireOneArg);
  // opts is captured by reference, so the rootOptions must outlive the command. call and said are
  // moved into the closure, which then owns them for every later run.
  cmd->SetRun([&opts, call = std::move(call), said = std::move(said)](
                  cmdline::Command& c, const std::vector<std::string>& args) -> core::Status {
    const std::string& name = args[0];
    // The output format is checked before the client is built and before the request, so a bad -o
    // value fails without the placement being changed.
    TRY(opts.checkOutputFormat());
    const ::client::Client api = TRY(opts.client());
    // This is the one request of the command. On failure TRY returns its status and nothing is
    // printed, so the result line never appears for a change that did not happen.
    const apitypes::Placement p = TRY(call(api, cmdContext(c, opts), name));
    std::ostream& out = c.OutOrStdout();
    // printStructured yields true when it has written p in the format asked for with -o. Only
    // otherwise does the one-line summary follow.
    if (TRY(opts.printStructured(out, p))) return core::Ok();
    return writeText(out, said(name, p));
  });
  return cmd;
}

}  // namespace

// Delete does not go through newPlacementActionCommand. It asks for confirmation first and prints
// a fixed line rather than a line built from a returned placement.
std::unique_ptr<cmdline::Command> newPlacementDeleteCommand(rootOptions& opts) {
  // The flag value lives in a shared bool. The flag set writes it during parsing, and the run
  // closure holds its own reference and reads it later.
  auto yes = std::make_shared<bool>(false);
  auto cmd = std::make_unique<cmdline::Command>(cmdline::CommandInfo{
      .use = "delete NAME",
      .aliases = {"rm"},
      .shortHelp = "Tear a placement down",
  });
  cmd->SetArgs(requireOneArg);
  cmd->Flags().Bool(yes.get(), "yes", "", false, "confirm the teardown");
  cmd->SetRun([&opts, yes](cmdline::Command& c, const std::vector<std::string>& args) -> core::Status {
    const std::string& name = args[0];
    TRY(opts.checkOutputFormat());
    // The confirmation comes after the format check and before the client is created, so a refusal
    // sends no request at all.
    TRY(confirmTeardown(opts, *yes, "deleting " + core::Quote(name) + " tears the serving instance down"));
    const ::client::Client api = TRY(opts.client());
    // Only the status of the delete is used. The text below is built from the name alone.
    TRY(api.DeletePlacement(cmdContext(c, opts), name));
    return writeText(c.OutOrStdout(), "placement " + core::Quote(name) + " deleted\n");
  });
  return cmd;
}

std::unique_ptr<cmdline::Command> newPlacementRollbackCommand(rootOptions& opts) {
  return newPlacementActionCommand(
      opts,
      Info("rollback NAME", "Go back to the image the placement ran before its last image change",
           "Set the engine image back to the one before the last image change (status.previousImage).\n"
           "Rolling back twice returns to where you were. The engine restarts as on any image update.\n"
           "The registry decides whether that image still exists: if it was deleted there (retention),\n"
           "the answer says so and nothing changes."),
      [](const ::client::Client& api, const core::Context& ctx, const std::string& name) {
        // Which image to go back to is left to the server. The command sends only the name.
        return api.RollbackPlacement(ctx, name);
      },
      [](const std::string& name, const apitypes::Placement& p) {
        // Serving may be absent in the answer, and then the image part of the line is left empty.
        // The server's text passes through SafeText before it reaches the terminal.
        const std::string image = core::SafeText(p.Serving ? p.Serving->Image : "");
        return "placement " + core::Quote(name) + " rolled back to " + image + " (phase: " + phaseOf(p) + ")\n";
      });
}

std::unique_ptr<cmdline::Command> newPlacementRestartCommand(rootOptions& opts) {
  return newPlacementActionCommand(
      opts,
      Info("restart NAME", "Restart the placement's engine (same capacity, image, name and keys)",
           "Recreate the engine pods. The capacity stays booked; image, arguments, name, alias and keys\n"
           "stay as they are. For an engine that hangs, or that should re-read something it reads only at\n"
           "start. The restart takes as long as an engine start; watch it with halvon-ai placement show\n"
           "NAME. A suspended placement has nothing to restart: resume it instead."),
      [](const ::client::Client& api, const core::Context& ctx, const std::string& name) {
        return api.RestartPlacement(ctx, name);
      },
      [](const std::string& name, const apitypes::Placement&) {
        // The returned placement is not used. The name appears quoted in the message and unquoted
        // in the follow-up command.
        return "placement " + core::Quote(name) + " restarting; watch with halvon-ai placement show " + name + "\n";
      });
}

// Suspend and resume differ only in target. It is copied into both closures: one puts it into the
// patch and the other chooses the wording.
std::unique_ptr<cmdline::Command> newPlacementDesiredStateCommand(rootOptions& opts, cmdline::CommandInfo info,
                                                                  std::string target) {
  return newPlacementActionCommand(
      opts, std::move(info),
      [target](const ::client::Client& api, const core::Context& ctx, const std::string& name) {
        apitypes::PlacementPatch patch;
        // Only DesiredState is set, so the patch carries no other change.
        patch.DesiredState = target;
        return api.UpdatePlacement(ctx, name, patch);
      },
      [target](const std::string& name, const apitypes::Placement& p) {
        // Only the exact string Running selects the resume text. Any other target, Suspended
        // included, gets the suspend text.
        const std::string_view what = target == "Running"
                                          ? "resuming - capacity is booked again, GPU hours start when it runs"
                                          : "suspending - the capacity is released, GPU hours end";
        return "placement " + core::Quote(name) + " " + std::string(what) + " (phase: " + phaseOf(p) + ")\n";
      });
}

std::unique_ptr<cmdline::Command> newPlacementSuspendCommand(rootOptions& opts) {
  return newPlacementDesiredStateCommand(
      opts,
      Info("suspend NAME", "Suspend a placement: pod gone, capacity given back, workspace kept",
           "Set desiredState Suspended. The pod is removed and the capacity goes back to the pool, with no\n"
           "GPU hours from then on; the placement, its name and its workspace volume stay. Resume books\n"
           "capacity again and may have to wait when the flavor is full meanwhile."),
      "Suspended");
}

// The target must be spelled Running exactly for the printed line to read as a resume.
std::unique_ptr<cmdline::Command> newPlacementResumeCommand(rootOptions& opts) {
  return newPlacementDesiredStateCommand(
      opts,
      Info("resume NAME", "Resume a suspended placement (a new booking)",
           "Set desiredState Running. The placement books its flavor again and starts the container; the\n"
           "workspace volume is mounted as before."),
      "Running");
}

}  // namespace cli
