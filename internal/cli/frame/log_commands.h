#pragma once
// The log flags shared by pod, placement and training logs, the routine that
// streams one log with them, and the log command of one named object.
//
//   logFlags flags;                         // lives as long as the command
//   flags.registerFlags(*cmd);
//   ... in the run body:
//   return flags.stream(cmd, opts, [&](const core::Context& ctx, const client::PodLogOptions& o) {
//     return c.StreamPodLogs(ctx, name, o);
//   });

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "client/logs.h"
#include "core/context.h"
#include "core/error.h"
#include "core/time.h"
#include "internal/cli/frame/root.h"
#include "internal/cmdline/command.h"

namespace client {
class Client;  // client/client.h
}

namespace cli {

/// The log flags of one log command.
struct logFlags {
  bool follow = false;        // -f/--follow
  int64_t tail = 0;           // --tail; -1 or 0: the whole window
  std::string container;      // --container
  bool previous = false;      // --previous
  core::Duration since{};     // --since
  std::string sinceTime;      // --since-time, parsed when the stream opens
  int64_t limitBytes = 0;     // --limit-bytes
  std::string timeFormat;     // --time-format
  std::string color = "auto"; // --color
  std::string pager = "auto"; // --pager
  bool screenDefault = false; // the screen default replaced `tail` (not a flag)

  /// Defines the log flags on `cmd`'s own flags. This record must outlive `cmd`.
  void registerFlags(cmdline::Command& cmd);

  /// At a terminal, and when none of --tail, --since, --since-time and
  /// --limit-bytes was given on the command line: `tail` becomes
  /// screenTail(rows) and `screenDefault` is set.
  void applyScreenDefault(const cmdline::Command& cmd, bool isTerminal, int rows);

  /// The stream query, the time layout and the colour switch of the flags.
  struct resolved {
    ::client::PodLogOptions options;
    std::string layout;
    bool color = false;
  };
  /// Refuses --since with --since-time, bad time formats, colour and pager
  /// modes and instants; asks for timestamps only when they will be shown.
  core::Result<resolved> options(const rootOptions& opts) const;

  /// Opens a stream for a query on `ctx` (the command's, which the stream
  /// routine may end early); the caller's own endpoint call.
  using openFunc =
      std::function<core::Result<::client::LogStream>(const core::Context& ctx, const ::client::PodLogOptions&)>;

  /// Streams one log: screen default, options, `open`, the source and window
  /// lines on standard error, then the rendered log through the pager (at a
  /// terminal, not following, no screen default) or straight to standard
  /// output. A reader of standard output that went away (`| head`) ends the
  /// command quietly.
  core::Status stream(cmdline::Command& cmd, const rootOptions& opts, const openFunc& open);
};

/// The screen default's line count: twice the rows, at least 40; 100 when
/// the rows are unknown (0 or less).
int64_t screenTail(int rows);

/// The client's stream of one named object's log (a pod's, a training job's).
using namedLogStream = core::Result<::client::LogStream> (::client::Client::*)(const core::Context&, std::string_view,
                                                                               const ::client::PodLogOptions&) const;

/// A log command of exactly one NAME with the log flags, whose run streams
/// `open` for that name under the command's context.
std::unique_ptr<cmdline::Command> newNamedLogCommand(rootOptions& opts, cmdline::CommandInfo info,
                                                     namedLogStream open);

}  // namespace cli
