#pragma once
// The end of `adapter create` and `agent create`, which order a hosted
// record the same way: checked by the server and shown with --dry-run,
// otherwise created and shown by name and phase.

#include <ostream>
#include <string>
#include <string_view>

#include "client/client.h"
#include "core/quote.h"
#include "core/sanitize.h"
#include "internal/cli/frame/output.h"
#include "internal/cli/frame/root.h"
#include "internal/cmdline/command.h"

namespace cli {

/// With `dryRun` the server's rendering of `order` (structured, else YAML);
/// otherwise the created record with -o, else `NOUN "NAME" ordered (phase:
/// PHASE)`, the phase as `phaseOf` reads it from the created record.
template <class T, class Checked, class PhaseOf>
core::Status submitHostedOrder(const rootOptions& opts, cmdline::Command& cmd, std::string_view noun, const T& order,
                               bool dryRun,
                               core::Result<Checked> (::client::Client::*check)(const core::Context&, const T&) const,
                               core::Result<T> (::client::Client::*create)(const core::Context&, const T&) const,
                               PhaseOf phaseOf) {
  TRY(opts.checkOutputFormat());
  ::client::Client c = TRY(opts.client());
  const core::Context ctx = cmdContext(cmd, opts);
  std::ostream& out = cmd.OutOrStdout();
  if (dryRun) return printStructuredOrYAML(opts, out, TRY((c.*check)(ctx, order)));
  const T created = TRY((c.*create)(ctx, order));
  if (TRY(opts.printStructured(out, created))) return core::Ok();
  return writeText(out, std::string(noun) + " " + core::Quote(created.Name) +
                            " ordered (phase: " + core::SafeText(phaseOf(created)) + ")\n");
}

}  // namespace cli
