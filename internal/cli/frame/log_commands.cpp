// The log flags shared by pod, placement and training logs, and the routine
// that streams one log with them.

#include "internal/cli/frame/log_commands.h"

#include <fmt/format.h>

#include "internal/cli/frame/frame.h"
#include "internal/cli/frame/logrender.h"
#include "internal/cli/frame/pager.h"
#include "core/sanitize.h"

namespace cli {

int64_t screenTail(int rows) {
  if (rows <= 0) return 100;
  const int64_t twice = 2 * static_cast<int64_t>(rows);
  return twice < 40 ? 40 : twice;
}

void logFlags::registerFlags(cmdline::Command& cmd) {
  cmdline::FlagSet& f = cmd.Flags();
  f.Bool(&follow, "follow", "f", false, "follow the live log");
  f.Int(&tail, "tail", "", 0, "only the last N lines; -1 = the whole window (default at a terminal: two screens)");
  f.String(&container, "container", "", "", "container to read (default: whatever currently has output)");
  f.Bool(&previous, "previous", "", false, "read the last terminated run (why the container died)");
  f.Duration(&since, "since", "", core::Duration::zero(), "only the last duration of log, e.g. 15m or 2h");
  f.String(&sinceTime, "since-time", "", "", "only lines at or after this RFC3339 instant");
  f.Int64(&limitBytes, "limit-bytes", "", 0, "stop after N bytes");
  f.String(&timeFormat, "time-format", "", "",
           "timestamps: iso (the default), full, time, off, or a layout of your own such as 15:04:05.000 "
           "(written as the reference time Mon Jan 2 15:04:05 MST 2006)");
  f.String(&color, "color", "", "auto", "colorize: auto, always, never");
  f.String(&pager, "pager", "", "auto", "page the output at a terminal: auto ($PAGER, else less), never");
}

void logFlags::applyScreenDefault(const cmdline::Command& cmd, bool isTerminal, int rows) {
  if (!isTerminal) return;
  for (std::string_view name : {"tail", "since", "since-time", "limit-bytes"}) {
    if (cmd.Changed(name)) return;
  }
  tail = screenTail(rows);
  screenDefault = true;
}

core::Result<logFlags::resolved> logFlags::options(const rootOptions& opts) const {
  if (since > core::Duration::zero() && !sinceTime.empty()) {
    return core::Fail("--since and --since-time are mutually exclusive");
  }
  resolved r;
  r.layout = TRY(resolveTimeFormat(opts, timeFormat));
  r.color = TRY(resolveColor(opts, color));
  // Checked here although only a terminal pages: a bad value fails the same
  // way piped, followed or under the screen default.
  TRY(resolvePagerMode(pager));
  ::client::PodLogOptions& o = r.options;
  o.Follow = follow;
  o.Tail = tail < 0 ? 0 : tail;
  o.Container = container;
  o.Previous = previous;
  o.Since = since;
  o.LimitBytes = limitBytes;
  // The server is asked for timestamps only when they will be shown.
  o.Timestamps = !r.layout.empty();
  if (!sinceTime.empty()) {
    auto instant = core::Time::ParseRFC3339(sinceTime);
    if (!instant) {
      return core::Fail(core::Error::Wrap("--since-time must be RFC3339 (e.g. 2026-09-10T15:00:00Z)", instant.error()));
    }
    o.SinceTime = *instant;
  }
  return r;
}

core::Status logFlags::stream(cmdline::Command& cmd, const rootOptions& opts, const openFunc& open) {
  const terminalFacts facts = stdoutTerminal(cmd, opts);
  applyScreenDefault(cmd, facts.terminal, facts.rows);
  const resolved r = TRY(options(opts));
  // A pager's signal ends the read (see below).
  auto [reading, stopReading] = core::WithCancel(cmdContext(cmd, opts));
  ::client::LogStream stream = TRY(open(reading, r.options));  // closed on every way out by its destructor

  std::ostream& err = cmd.ErrOrStderr();
  if (!stream.Source.empty()) err << "==> " << core::SafeText(stream.Source) << "\n";
  if (!stream.Window.empty()) err << "==> window: " << core::SafeText(stream.Window) << "\n";
  if (screenDefault) {
    err << fmt::format(
        "==> last {} lines; --tail=-1 pages through the whole window, --since 1h narrows by time, -f follows\n", tail);
  }
  err.flush();

  // The palette asks the terminal for its background; without colour
  // nothing of it is used, so nothing is asked.
  static const Palette kUncolored = Palette::Build(false);
  logRenderer renderer(r.layout, r.color, r.color ? opts.palette() : kUncolored);
  // A terminal (directly or through the pager) never sees the log's own
  // control bytes; a file or a pipe gets them as they are.
  renderer.filterForTerminal(facts.terminal);
  std::ostream& out = cmd.OutOrStdout();
  if (facts.terminal && !follow && !screenDefault) {
    std::unique_ptr<cli::pager> p = TRY(startPager(opts, pager, out, err));
    if (p) {
      // A signal that ends the program, held while the pager runs, ends a
      // read of the stream under way, as it ends the pager.
      const core::CancelRegistration stopOnSignal = p->signalled().OnCancel(stopReading);
      const core::Status rendered = renderer.render(p->w(), stream);
      const core::Status waited = p->wait();
      // A signal that ended the pager ends the program, whatever the stream did.
      if (!waited && waited.error().As<process::SignalEnd>() != nullptr) return waited;
      if (!rendered) return rendered;
      return waited;
    }
  }
  // The process's own standard output is written to directly: one write
  // per read of the stream instead of the stream buffer's pieces.
  const int direct = &out == &opts.runtime.Out() && !opts.runtime.stdoutClosed ? opts.runtime.stdoutFd : -1;
  core::Status rendered = renderer.render(out, stream, direct);
  // The reader of standard output went away (`| head`): it had what it wanted.
  if (!rendered && isBrokenPipe(rendered.error())) return core::Ok();
  return rendered;
}

std::unique_ptr<cmdline::Command> newNamedLogCommand(rootOptions& opts, cmdline::CommandInfo info,
                                                     namedLogStream open) {
  auto cmd = std::make_unique<cmdline::Command>(std::move(info));
  cmd->SetArgs(requireOneArg);
  auto flags = std::make_shared<logFlags>();
  flags->registerFlags(*cmd);
  cmd->SetRun([&opts, flags, open](cmdline::Command& cmd, const std::vector<std::string>& args) -> core::Status {
    ::client::Client c = TRY(opts.client());
    const std::string& name = args[0];
    return flags->stream(cmd, opts, [&](const core::Context& ctx, const ::client::PodLogOptions& o) {
      return (c.*open)(ctx, name, o);
    });
  });
  return cmd;
}

}  // namespace cli
