#pragma once
// Subcommands that several families share word for word but for the record
// they work on: `list` with page flags and a table, `show NAME` printing one
// record as YAML (or -o json|yaml), and `delete NAME`, plain or behind the
// teardown confirmation.

#include <functional>
#include <memory>
#include <string>

#include "client/client.h"
#include "internal/cli/frame/page_flags.h"
#include "internal/cli/frame/root.h"
#include "internal/cli/frame/output.h"
#include "internal/cmdline/command.h"

namespace cli {

/// The table of a `list` command: its header and how one item becomes a row.
template <class Item>
struct listTable {
  std::vector<std::string> headers;
  std::function<std::vector<std::string>(const Item&)> row;
  int phaseColumn = -1;
  // Applied to every item before it is printed: drops what must never be shown.
  void (*redact)(Item&) = nullptr;
};

/// `list` (alias ls) with the page flags: one page structured with --limit
/// or --cursor (`page` of the client), else every item (`all`), structured
/// as a page record that holds only the items, or as the table.
template <class Item>
std::unique_ptr<cmdline::Command> newPagedListCommand(
    rootOptions& opts, std::string shortHelp,
    core::Result<apitypes::Page<Item>> (::client::Client::*page)(const core::Context&, const ::client::ListOptions&)
        const,
    core::Result<std::vector<Item>> (::client::Client::*all)(const core::Context&) const, listTable<Item> table) {
  auto cmd = std::make_unique<cmdline::Command>(cmdline::CommandInfo{
      .use = "list",
      .aliases = {"ls"},
      .shortHelp = std::move(shortHelp),
  });
  cmd->SetArgs(cmdline::NoArgs());
  auto pages = addPageFlags(*cmd);
  cmd->SetRun([&opts, pages, page, all, table](cmdline::Command& cmd, const std::vector<std::string>&) -> core::Status {
    ::client::Client c = TRY(opts.client());
    auto redacted = [&table](auto items) {
      if (items && table.redact) {
        for (Item& item : items->Items) table.redact(item);
      }
      return items;
    };
    const bool handled =
        TRY(printPage(opts, cmd, pages.get(), [&](const core::Context& ctx, const ::client::ListOptions& lo) {
          return redacted((c.*page)(ctx, lo));
        }));
    if (handled) return core::Ok();
    apitypes::Page<Item> list;
    list.Items = TRY((c.*all)(cmdContext(cmd, opts)));
    if (table.redact) {
      for (Item& item : list.Items) table.redact(item);
    }
    std::ostream& out = cmd.OutOrStdout();
    if (TRY(opts.printStructured(out, list))) return core::Ok();
    return renderItemTable(opts, out, table.headers, list.Items, table.row, table.phaseColumn);
  });
  return cmd;
}

/// `show NAME` (alias get): the record that `get` of the client returns for
/// NAME, structured with -o, else as YAML.
template <class T>
std::unique_ptr<cmdline::Command> newShowAsYAMLCommand(rootOptions& opts, std::string shortHelp,
                                                       core::Result<T> (::client::Client::*get)(const core::Context&,
                                                                                                std::string_view)
                                                           const) {
  auto cmd = std::make_unique<cmdline::Command>(cmdline::CommandInfo{
      .use = "show NAME",
      .aliases = {"get"},
      .shortHelp = std::move(shortHelp),
  });
  cmd->SetArgs(requireOneArg);
  cmd->SetRun([&opts, get](cmdline::Command& cmd, const std::vector<std::string>& args) -> core::Status {
    ::client::Client c = TRY(opts.client());
    return printStructuredOrYAML(opts, cmd.OutOrStdout(), TRY((c.*get)(cmdContext(cmd, opts), args[0])));
  });
  return cmd;
}

/// `delete NAME` without a confirmation (the server refuses what is in
/// use): the call, then `NOUN NAME deleted`.
std::unique_ptr<cmdline::Command> newPlainDeleteCommand(rootOptions& opts, std::string shortHelp, std::string noun,
                                                        core::Status (::client::Client::*remove)(const core::Context&,
                                                                                                 std::string_view)
                                                            const);

struct confirmedDelete {
  std::string shortHelp;
  std::string yesHelp;      // the help of --yes
  std::string consequence;  // the question after `deleting "NAME" `
  std::string noun;         // the result line: `NOUN "NAME" deleted`
  core::Status (::client::Client::*remove)(const core::Context&, std::string_view) const;
};

/// `delete NAME` (alias rm) with --yes: confirmTeardown, then the call, then
/// `NOUN "NAME" deleted`. Nothing is sent when the confirmation fails.
std::unique_ptr<cmdline::Command> newConfirmedDeleteCommand(rootOptions& opts, confirmedDelete spec);

}  // namespace cli
