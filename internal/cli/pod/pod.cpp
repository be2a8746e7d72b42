// The `pod` command tree, `pod list` and `pod logs`; the session commands
// are in pod/exec.cpp and pod/port_forward.cpp, metrics in pod/metrics.cpp.

#include "client/client.h"
#include "internal/cli/frame/log_commands.h"
#include "internal/cli/frame/page_flags.h"
#include "internal/cli/frame/output.h"
#include "internal/cli/pod/pod.h"
#include "internal/cli/views/cells.h"
#include "core/sanitize.h"

namespace cli {

// Defined outside this file; newPodCommand below registers the command it returns right after
// logs.
std::unique_ptr<cmdline::Command> newPodMetricsCommand(rootOptions& opts);  // pod/metrics.cpp
void addPodSessionCommands(cmdline::Command& pod, rootOptions& opts);       // pod/exec.cpp

namespace {

// The PHASE cell's index in the list's rows, coloured by phase at a terminal.
constexpr int kPodPhaseColumn = 3;

// Builds `pod list`. A paged listing is tried first; only when printPage did not handle the
// request is the whole filtered list fetched and printed, either as structured output or as a
// table followed by per-pod messages on stderr.
std::unique_ptr<cmdline::Command> newPodListCommand(rootOptions& opts) {
  auto cmd = std::make_unique<cmdline::Command>(cmdline::CommandInfo{
      .use = "list",
      .aliases = {"ls"},
      .shortHelp = "List the pods of your placements and training jobs",
      .longHelp =
          "Lists the pods your own orders run: one per replica of a placement, one per worker of a\n"
          "training job. The pod name is the argument to 'halvon-ai pod logs'.\n\n"
          "GPU MEM is what the pod's cards actually hold against what its order booked; \"-\" when\n"
          "there is nothing to measure or the card source was silent, never 0. 'halvon-ai pod metrics\n"
          "POD' breaks it down per card and adds CPU, RAM and network.\n\n"
          "Pod names are ephemeral: a restart, an update or a re-materialization replaces them, so\n"
          "list before you read. Platform-internal pods (a lane's router, the platform's own services)\n"
          "and shared platform lanes are not listed and cannot be read.",
  });
  cmd->SetArgs(cmdline::NoArgs());
  // The two flags write straight into this filter object, so it is shared with the run lambda and
  // stays alive as long as the command does.
  auto filter = std::make_shared<::client::PodListOptions>();
  cmd->Flags().String(&filter->Placement, "placement", "", "", "only the pods of this placement");
  cmd->Flags().String(&filter->Training, "training", "", "", "only the pods of this training job");
  std::shared_ptr<pageFlags> pages = addPageFlags(*cmd);
  cmd->SetRun([&opts, pages, filter](cmdline::Command& cmd, const std::vector<std::string>&) -> core::Status {
    ::client::Client c = TRY(opts.client());
    // printPage returns true when it printed a page itself; its callback fetches one page with the
    // same placement and training filter.
    const bool handled = TRY(printPage(
        opts, cmd, pages.get(), [&c, &filter](const core::Context& ctx, const ::client::ListOptions& lo) {
          return c.ListPodsPage(ctx, *filter, lo);
        }));
    if (handled) return core::Ok();

    apitypes::PodList all;
    // Reached only without paging: every pod matching the filter is fetched in one call.
    all.Items = TRY(c.ListPods(cmdContext(cmd, opts), *filter));
    std::ostream& out = cmd.OutOrStdout();
    // When printStructured reports it wrote the list, the table and the messages below are
    // skipped.
    if (TRY(opts.printStructured(out, all))) return core::Ok();

    // The row lambda must give its cells in header order, because kPodPhaseColumn (3) picks the
    // cell to colour: NAME 0, ORDER 1, ROLE 2, PHASE 3.
    TRY(renderItemTable(
        opts, out, {"NAME", "ORDER", "ROLE", "PHASE", "READY", "RESTARTS", "GPU MEM", "AGE"}, all.Items,
        [&opts](const apitypes::Pod& pod) -> std::vector<std::string> {
          // GPU MEM summarises all of the pod's cards in one cell through podGPUSummary.
          return {pod.Name, pod.Owner.Name, pod.Role, podPhase(pod), orDash(pod.Ready),
                  std::to_string(pod.Restarts), podGPUSummary(pod.GPU), ageSince(opts, pod.CreatedAt)};
        },
        kPodPhaseColumn));
    // Pod messages go to stderr after the table, so stdout holds only the table; both name and
    // message are server text and pass through SafeText.
    std::ostream& err = cmd.ErrOrStderr();
    for (const apitypes::Pod& pod : all.Items) {
      if (!pod.Message.empty()) err << core::SafeText(pod.Name) << ": " << core::SafeText(pod.Message) << "\n";
    }
    return core::Ok();
  });
  return cmd;
}

// The shared log builder does the argument and streaming work; only the help text and the client
// method that streams one pod's log differ.
std::unique_ptr<cmdline::Command> newPodLogsCommand(rootOptions& opts) {
  return newNamedLogCommand(opts, cmdline::CommandInfo{
      .use = "logs POD",
      .shortHelp = "Stream the log of one pod (live with -f)",
      .longHelp =
          "Streams the output of one pod of your own order (the engine of a placement or a training\n"
          "worker); the names come from 'halvon-ai pod list'.\n\n"
          "Every line is prefixed with the time the node received it, in your local time zone\n"
          "(--time-format, or the log time format of the config file; 'off' gives the raw stream).\n"
          "Warnings and errors are highlighted at a terminal; --color=always keeps that through a\n"
          "pager (for example when piping into less -R).\n\n"
          "What can be read is a WINDOW, not a history: the node keeps the running pod's container\n"
          "log and drops the oldest part as it grows, and nothing survives the pod. The window is\n"
          "printed to stderr with every call. To keep a log, stream it out with -f into a file.",
  }, &::client::Client::StreamPodLogs);
}

}  // namespace

std::unique_ptr<cmdline::Command> newPodCommand(rootOptions& opts) {
  auto cmd = std::make_unique<cmdline::Command>(cmdline::CommandInfo{
      .use = "pod",
      .aliases = {"pods"},
      .shortHelp = "Inspect the pods your orders run",
  });
  // Subcommands in this order: list, logs, metrics, then exec, shell,
  // tunnel and port-forward.
  cmd->AddCommand(newPodListCommand(opts));
  cmd->AddCommand(newPodLogsCommand(opts));
  cmd->AddCommand(newPodMetricsCommand(opts));
  // The session commands are added to the tree directly rather than returned, so this call has to
  // come after metrics to keep them last.
  addPodSessionCommands(*cmd, opts);
  return cmd;
}

}  // namespace cli
