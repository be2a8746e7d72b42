/*
 * Builds delete subcommands around a pointer to a Client member that removes one record by name.
 * The plain variant prints the name through SafeText. The confirmed variant adds --yes, asks
 * confirmTeardown first and prints the name quoted.
 */
#include "internal/cli/frame/record_commands.h"

#include "core/quote.h"
#include "internal/cli/frame/output.h"
#include "core/sanitize.h"

namespace cli {

std::unique_ptr<cmdline::Command> newPlainDeleteCommand(rootOptions& opts, std::string shortHelp, std::string noun,
                                                        core::Status (::client::Client::*remove)(const core::Context&,
                                                                                                 std::string_view)
                                                            const) {
  auto cmd = std::make_unique<cmdline::Command>(cmdline::CommandInfo{
      .use = "delete NAME",
      .shortHelp = std::move(shortHelp),
  });
  cmd->SetArgs(cmdline::ExactArgs(1));
  // opts is captured by reference and must outlive the command; noun and remove are copied into
  // the closure.
  cmd->SetRun([&opts, noun, remove](cmdline::Command& cmd, const std::vector<std::string>& args) -> core::Status {
    ::client::Client c = TRY(opts.client());
    TRY((c.*remove)(cmdContext(cmd, opts), args[0]));
    return writeText(cmd.OutOrStdout(), noun + " " + core::SafeText(args[0]) + " deleted\n");
  });
  return cmd;
}

std::unique_ptr<cmdline::Command> newConfirmedDeleteCommand(rootOptions& opts, confirmedDelete spec) {
  // The flag writes through this pointer after the function returns; the shared_ptr keeps the bool
  // alive for the run closure that reads it.
  auto yes = std::make_shared<bool>(false);
  auto cmd = std::make_unique<cmdline::Command>(cmdline::CommandInfo{
      .use = "delete NAME",
      .aliases = {"rm"},
      .shortHelp = spec.shortHelp,
  });
  cmd->SetArgs(requireOneArg);
  cmd->Flags().Bool(yes.get(), "yes", "", false, spec.yesHelp);
  cmd->SetRun([&opts, yes, spec](cmdline::Command& cmd, const std::vector<std::string>& args) -> core::Status {
    // The confirmation comes before the client is created, so a refused run neither resolves
    // server and token nor sends a request.
    TRY(confirmTeardown(opts, *yes, "deleting " + core::Quote(args[0]) + " " + spec.consequence));
    ::client::Client c = TRY(opts.client());
    TRY((c.*spec.remove)(cmdContext(cmd, opts), args[0]));
    return writeText(cmd.OutOrStdout(), spec.noun + " " + core::Quote(args[0]) + " deleted\n");
  });
  return cmd;
}

}  // namespace cli
