// The reading commands of one placement: show (the record, or the detail
// view at a terminal), logs (the engine log) and status (the live screen,
// or one snapshot of it).

#include <chrono>

#include "client/client.h"
#include "internal/cli/frame/logrender.h"
#include "internal/cli/placement/commands.h"
#include "internal/cli/views/detail_view.h"
#include "internal/cli/views/live_screen.h"
#include "internal/cli/frame/output.h"
#include "internal/cli/frame/log_commands.h"
#include "internal/term/console.h"
#include "internal/term/program.h"

namespace cli {
namespace {

// Fifteen minutes of history, the default of both show --window and status --window.
constexpr core::Duration kDefaultWindow = std::chrono::minutes(15);

// The columns of the terminal on standard output, 100 when unknown (and
// for the streams of a test, which have no descriptor).
int consoleWidth(const rootOptions& opts) {
  // A negative descriptor means there is no real standard output, so no size can be asked for.
  if (opts.runtime.stdoutFd < 0) return 100;
  auto size = term::GetSize(opts.runtime.stdoutFd);
  // A failed size query or a zero column count also falls back to 100.
  return size && size->columns > 0 ? size->columns : 100;
}

}  // namespace

std::unique_ptr<cmdline::Command> newPlacementShowCommand(rootOptions& opts) {
  auto cmd = std::make_unique<cmdline::Command>(cmdline::CommandInfo{
      .use = "show NAME",
      .aliases = {"get"},
      .shortHelp = "Show one placement",
  });
  // The run reads args[0] directly and relies on requireOneArg for the count.
  cmd->SetArgs(requireOneArg);
  // Held in a shared_ptr so the flag parser writes the same value that the run closure later
  // reads.
  auto window = std::make_shared<core::Duration>(kDefaultWindow);
  cmd->Flags().Duration(window.get(), "window", "", kDefaultWindow,
                        "history shown as sparklines and the GPU graph (server-side, 1m..6h; 0 = none)");
  cmd->SetRun([&opts, window](cmdline::Command& c, const std::vector<std::string>& args) -> core::Status {
    const ::client::Client api = TRY(opts.client());
    const core::Context ctx = cmdContext(c, opts);
    // The placement is fetched once. Both the structured output and the detail view are built from
    // this one answer.
    const apitypes::Placement p = TRY(api.GetPlacement(ctx, args[0]));
    std::ostream& out = c.OutOrStdout();
    if (TRY(opts.printStructured(out, p))) return core::Ok();
    // Without a terminal the detail view is skipped, and the record is printed by
    // printStructuredOrYAML instead.
    if (!isTTY(opts)) return printStructuredOrYAML(opts, out, p);
    auto views = statusAPIOf(api);
    // The --window value goes straight to placementShowView. Its range of 1m..6h is checked
    // server-side, as the flag help says, not here.
    statusView view = placementShowView(ctx, *views, p, *window);
    // show has no --color flag of its own, so colour is resolved as for the value auto.
    view.color = TRY(resolveColor(opts, "auto"));
    // The view keeps a pointer to the palette owned by opts. It stays valid because the view is
    // used only inside this run.
    view.palette = &opts.palette();
    // The width comes from the terminal, or is 100 when unknown. A newline is added after the
    // rendered view.
    return writeText(out, renderPlacementShow(consoleWidth(opts), view) + "\n");
  });
  return cmd;
}

std::unique_ptr<cmdline::Command> newPlacementLogsCommand(rootOptions& opts) {
  auto cmd = std::make_unique<cmdline::Command>(cmdline::CommandInfo{
      .use = "logs NAME",
      .shortHelp = "Stream the engine log of a dedicated placement (live with -f)",
      .longHelp =
          "Streams the output of your own engine container: live with -f, otherwise what exists now.\n"
          "While the model is still being downloaded into the store, the download is the log; once the\n"
          "engine runs, the engine is.\n\n"
          "--previous shows the last run that died (crash loops), --container picks explicitly (main,\n"
          "storage-initializer), --replica picks the pod when the placement runs several. This is the\n"
          "short way to the newest pod: for a placement with several replicas,\n"
          "'halvon-ai pod list --placement NAME' names the pods and 'halvon-ai pod logs POD' reads one.\n\n"
          "Which pod and container the stream reads, and what window it can cover, go to stderr, so\n"
          "that stdout stays a clean log. Adapters have no log of their own (they ride on a lane\n"
          "shared with other tenants).\n\n"
          "Live logs live with the pod. Once no pod is left (the placement failed, ended, was deleted\n"
          "or restarted with new values), the answer is the kept snapshot of the engine's last 50\n"
          "lines, and stderr says \"snapshot\" and when it was taken.",
  });
  cmd->SetArgs(requireOneArg);
  // logFlags registers its own flags on this command and later drives the stream through
  // flags->stream.
  auto flags = std::make_shared<logFlags>();
  flags->registerFlags(*cmd);
  auto replica = std::make_shared<int32_t>(0);
  cmd->Flags().Int32(replica.get(), "replica", "", 0,
                     "engine pod index when the placement runs several replicas (default: newest pod)");
  cmd->SetRun([&opts, flags, replica](cmdline::Command& c, const std::vector<std::string>& args) -> core::Status {
    const ::client::Client api = TRY(opts.client());
    const std::string& name = args[0];
    // flags->stream builds the pod log options from the log flags and calls this closure with
    // them. The closure only turns them into a placement query.
    return flags->stream(c, opts, [&](const core::Context& ctx, const ::client::PodLogOptions& o) {
      // The pod query as the log flags made it (they set no stored-log or
      // search field). Without --replica the server picks the newest pod;
      // 0 given is sent.
      ::client::PlacementLogOptions po{.Pod = o};
      if (c.Changed("replica")) po.Replica = *replica;
      // name and api are captured by reference from the run, which outlives the stream call.
      return api.StreamPlacementLogs(ctx, name, po);
    });
  });
  return cmd;
}

std::unique_ptr<cmdline::Command> newPlacementStatusCommand(rootOptions& opts) {
  auto cmd = std::make_unique<cmdline::Command>(cmdline::CommandInfo{
      .use = "status NAME",
      .shortHelp = "Live screen: pods, booked vs. used, engine log",
      .longHelp =
          "One screen for a placement: its pods, what each one uses against what it booked, the host\n"
          "resources and the engine log underneath, refreshed every few seconds.\n\n"
          "Keys: ⇥ / shift-⇥ switch pod, p pauses refreshing, f pauses the log, r refreshes now,\n"
          "q quits.\n\n"
          "The screen does not flicker: panels keep their size whether or not a value is there, so a\n"
          "source coming and going cannot make the layout jump. And it does not lie: a value that was\n"
          "not measured shows \"-\" with the reason in the status line, and a stale value stays\n"
          "visible and is marked stale, never replaced by a zero.\n\n"
          "Without a terminal (a pipe, CI) it prints ONE snapshot and exits, so nothing hangs.\n"
          "-o json|yaml is not this screen: 'halvon-ai pod metrics POD -o json' is the structured form.",
  });
  cmd->SetArgs(requireOneArg);
  // The status flag values, with defaults matching those given when the flags are registered
  // below.
  struct statusFlags {
    std::string timeFormat;
    std::string color = "auto";
    bool watch = true;
    core::Duration window = kDefaultWindow;
  };
  auto flags = std::make_shared<statusFlags>();
  cmdline::FlagSet& f = cmd->Flags();
  f.String(&flags->timeFormat, "time-format", "", "",
           "log timestamps: iso (the default), full, time, off, or a layout of your own such as 15:04:05");
  f.String(&flags->color, "color", "", "auto", "colorize the screen and log: auto, always, never");
  f.Bool(&flags->watch, "watch", "", true, "keep the screen live (ignored without a terminal)");
  f.Duration(&flags->window, "window", "", kDefaultWindow,
             "server-side history the graphs start with (1m..6h; 0 = only what the screen samples itself)");
  cmd->SetRun([&opts, flags](cmdline::Command& c, const std::vector<std::string>& args) -> core::Status {
    const ::client::Client api = TRY(opts.client());
    // Both the time format and the colour are resolved before anything is drawn, so a bad value
    // fails before the screen or snapshot starts.
    const std::string layout = TRY(resolveTimeFormat(opts, flags->timeFormat));
    const bool color = TRY(resolveColor(opts, flags->color));
    std::shared_ptr<const statusAPI> views = statusAPIOf(api);
    logRenderer lr(layout, color, opts.palette());
    lr.filterForTerminal(true);  // the lines end up on the screen
    // The model takes the placement name, the status API, the runtime clock and the renderer. The
    // renderer is moved in, so lr is not used after this.
    statusModel model(args[0], views, std::move(lr), opts.runtime.now);
    // Window and palette are set after construction. The palette pointer refers to opts, which
    // outlives the run.
    model.window = flags->window;
    model.palette = &opts.palette();
    std::ostream& out = c.OutOrStdout();
    const bool terminal = isTTY(opts);
    // --watch=false and a missing terminal both lead to one snapshot. The terminal flag is passed
    // on, together with the width from consoleWidth.
    if (!flags->watch || !terminal) return statusPlain(out, model, terminal, consoleWidth(opts));
    out.flush();  // the screen writes to the descriptor itself
    // The live screen reads keys from the stdin descriptor and draws on the stdout descriptor
    // directly, with the same clock the model was given.
    return term::RunProgram(cmdContext(c, opts), model,
                            {.inFd = opts.runtime.stdinFd, .outFd = opts.runtime.stdoutFd, .now = opts.runtime.now});
  });
  return cmd;
}

}  // namespace cli
