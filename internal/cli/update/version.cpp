// `version`: the client's version, and the server's when one is configured
// and answers. It fails only when standard output takes no text: an
// unreachable server is a line on standard error, a missing configuration
// shows the client line alone.

#include "client/client.h"
#include "internal/cli/frame/output.h"
#include "internal/cli/frame/root.h"
#include "internal/cli/update/update_check.h"
#include "core/sanitize.h"

namespace cli {

std::unique_ptr<cmdline::Command> newVersionCommand(rootOptions& opts, std::string_view clientVersion) {
  auto cmd = std::make_unique<cmdline::Command>(cmdline::CommandInfo{
      .use = "version",
      .shortHelp = "Print client (and, if reachable, server) version",
  });
  cmd->SetArgs(cmdline::NoArgs());
  markLocal(*cmd);
  cmd->SetRun([&opts, version = std::string(clientVersion)](cmdline::Command& cmd,
                                                            const std::vector<std::string>&) -> core::Status {
    std::ostream& out = cmd.OutOrStdout();
    std::ostream& err = cmd.ErrOrStderr();
    // A failed write is reported with its own errno at once: the frame's
    // check after the run would see whatever errno the steps below left
    // (reading the configuration, the request).
    TRY(writeText(out, "client: " + version + "\n"));
    auto c = opts.client();
    if (!c) return core::Ok();
    auto info = c->Version(cmdContext(cmd, opts));
    if (!info) {
      err << "server: unreachable (" << core::SafeText(info.error().message()) << ")\n";
      return core::Ok();
    }
    TRY(writeText(out,
                  "server: " + core::SafeText(info->Version) + " (API " + core::SafeText(info->APIVersion) + ")\n"));
    rememberServerVersion(opts.runtime, c->Server(), info->Version);
    if (!sameVersion(info->Version, version)) {
      err << "note: client and server versions differ - run 'halvon-ai update' (or fetch " << c->Server()
          << "/download/)\n";
    }
    return core::Ok();
  });
  return cmd;
}

}  // namespace cli
