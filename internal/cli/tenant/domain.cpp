// Own domains: the `domain` command tree binds a subdomain of a zone the
// tenant controls to the workspace and shows the CNAME to set. Setting that
// record is the proof of ownership; the platform watches for it, serves the
// host and fetches the certificate itself. The client only normalises and
// checks the host and products before sending them.

#include "apitypes/domain.h"

#include <fmt/format.h>

#include "client/client.h"
#include "internal/cli/tenant/tenant.h"
#include "internal/cli/frame/output.h"
#include "core/sanitize.h"

namespace cli {
namespace {

using core::SafeText;

// The items, each made safe for the terminal, joined by `separator`.
std::string joined(const std::vector<std::string>& items, std::string_view separator) {
  std::vector<std::string> safe;
  for (const std::string& item : items) safe.push_back(SafeText(item));
  return joinTexts(safe, separator);
}

// The text form of one domain; the records to set are left to the caller.
std::string domainText(const apitypes::Domain& d) {
  std::string state = "pending CNAME";
  if (d.Verified) {
    state = "verified";
    // GCC 12 sees a copy of over 2^63 bytes in the inlined
    // operator+(const char*, string&&) that prepends the blank (reported as
    // -Wstringop-overflow, or as -Wrestrict once that is silenced); the
    // time's text is a fresh string of 16 bytes, so no such copy exists.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#pragma GCC diagnostic ignored "-Wrestrict"
    if (d.VerifiedAt) state += " " + d.VerifiedAt->Local().Format("2006-01-02 15:04");
#pragma GCC diagnostic pop
  }
  std::string text = fmt::format("host:      {}\nproducts:  {}\nstate:     {}\ntarget:    {}\n", SafeText(d.Host),
                                 joined(d.Products, ", "), state, SafeText(orDash(d.Target)));
  if (!d.Hosts.empty()) text += "serving:   " + joined(d.Hosts, ", ") + "\n";
  if (!d.Problem.empty()) text += "problem:   " + SafeText(d.Problem) + "\n";
  if (!d.Note.empty()) text += "note:      " + SafeText(d.Note) + "\n";
  return text;
}

core::Status printDomain(cmdline::Command& cmd, const apitypes::Domain& d) {
  return writeText(cmd.OutOrStdout(), domainText(d));
}

std::unique_ptr<cmdline::Command> newDomainBindCommand(rootOptions& opts) {
  auto products = std::make_shared<std::vector<std::string>>();
  auto cmd = std::make_unique<cmdline::Command>(cmdline::CommandInfo{
      .use = "bind HOST",
      .shortHelp = "Bind a domain (or replace its products) and show the CNAME to set",
      .example = "  halvon-ai domain bind ai.example.com\n"
                 "  halvon-ai domain bind ai.example.com --product inference --product chat",
  });
  cmd->SetArgs(cmdline::ExactArgs(1));
  cmd->Flags().StringArray(products.get(), "product", "", {},
                           "inference|portal|chat|code (repeatable; default inference)");
  cmd->SetRun([&opts, products](cmdline::Command& cmd, const std::vector<std::string>& args) -> core::Status {
    // The host goes on as given: Validate and the client normalise it, once,
    // so that "ai.example.com.." stays no DNS name and errors quote it as typed.
    apitypes::Domain want{.Host = args[0], .Products = *products};
    TRY(apitypes::Validate(want));
    TRY(opts.checkOutputFormat());
    ::client::Client c = TRY(opts.client());
    const apitypes::Domain bound = TRY(c.BindDomain(cmdContext(cmd, opts), want));
    if (TRY(opts.printStructured(cmd.OutOrStdout(), bound))) return core::Ok();
    TRY(printDomain(cmd, bound));
    if (bound.Verified || bound.Records.empty()) return core::Ok();
    std::string text = "\nset at your DNS:\n";
    for (const std::string& record : bound.Records) text += "  " + SafeText(record) + ".\n";
    text += "then check with: halvon-ai domain get " + SafeText(bound.Host) + "\n";
    return writeText(cmd.OutOrStdout(), text);
  });
  return cmd;
}

std::unique_ptr<cmdline::Command> newDomainListCommand(rootOptions& opts) {
  auto cmd = std::make_unique<cmdline::Command>(cmdline::CommandInfo{
      .use = "list",
      .aliases = {"ls"},
      .shortHelp = "List your domains and whether they are verified",
  });
  cmd->SetArgs(cmdline::NoArgs());
  cmd->SetRun([&opts](cmdline::Command& cmd, const std::vector<std::string>&) -> core::Status {
    ::client::Client c = TRY(opts.client());
    apitypes::DomainList list;
    list.Items = TRY(c.ListDomains(cmdContext(cmd, opts)));
    std::ostream& out = cmd.OutOrStdout();
    if (TRY(opts.printStructured(out, list))) return core::Ok();
    return renderItemTable(opts, out, {"HOST", "PRODUCTS", "STATE", "CNAME TARGET", "NOTE"}, list.Items,
                           [](const apitypes::Domain& d) -> std::vector<std::string> {
                             const std::string note = !d.Problem.empty() ? d.Problem : orDash(d.Note);
                             return {d.Host, joined(d.Products, ","), d.Verified ? "verified" : "pending CNAME",
                                     orDash(d.Target), note};
                           });
  });
  return cmd;
}

std::unique_ptr<cmdline::Command> newDomainGetCommand(rootOptions& opts) {
  auto cmd = std::make_unique<cmdline::Command>(cmdline::CommandInfo{
      .use = "get HOST",
      .aliases = {"show"},
      .shortHelp = "Show one domain with the records to set",
  });
  cmd->SetArgs(cmdline::ExactArgs(1));
  cmd->SetRun([&opts](cmdline::Command& cmd, const std::vector<std::string>& args) -> core::Status {
    ::client::Client c = TRY(opts.client());
    const apitypes::Domain d = TRY(c.GetDomain(cmdContext(cmd, opts), args[0]));
    if (TRY(opts.printStructured(cmd.OutOrStdout(), d))) return core::Ok();
    return printDomain(cmd, d);
  });
  return cmd;
}

std::unique_ptr<cmdline::Command> newDomainUnbindCommand(rootOptions& opts) {
  auto cmd = std::make_unique<cmdline::Command>(cmdline::CommandInfo{
      .use = "unbind HOST",
      .aliases = {"delete"},
      .shortHelp = "Unbind a domain (its routes and certificate go)",
  });
  cmd->SetArgs(cmdline::ExactArgs(1));
  cmd->SetRun([&opts](cmdline::Command& cmd, const std::vector<std::string>& args) -> core::Status {
    ::client::Client c = TRY(opts.client());
    TRY(c.UnbindDomain(cmdContext(cmd, opts), args[0]));
    // The form the client sent, normalised as it normalises.
    const std::string host = apitypes::NormalizeDomainHost(args[0]);
    return writeText(cmd.OutOrStdout(), "domain " + SafeText(host) + " unbound - you can remove its CNAME now\n");
  });
  return cmd;
}

}  // namespace

std::unique_ptr<cmdline::Command> newDomainCommand(rootOptions& opts) {
  auto cmd = std::make_unique<cmdline::Command>(cmdline::CommandInfo{
      .use = "domain",
      .aliases = {"domains"},
      .shortHelp = "Your own domains: bind ai.example.com to your workspace by CNAME",
      .longHelp = "Bind a domain of your own to your workspace. Name a host - a subdomain of a zone you control -\n"
                  "and the products to serve on it; the platform answers with the CNAME record to set at your DNS.\n"
                  "Setting that record proves the domain is yours: once the CNAME resolves the platform serves the\n"
                  "host and fetches its certificate itself, with no access to your DNS and no wildcard.\n"
                  "\n"
                  "Products:\n"
                  "  inference  the OpenAI-compatible API over HTTPS under /v1 of the host (the default)\n"
                  "  portal     the portal at the bare host\n"
                  "  chat       chat at chat.HOST\n"
                  "  code       code at code.HOST\n"
                  "The web products need the platform's identity broker and say so while it is not there;\n"
                  "the admin UI stays on the platform's own host.",
  });
  cmd->AddCommand(newDomainBindCommand(opts));
  cmd->AddCommand(newDomainListCommand(opts));
  cmd->AddCommand(newDomainGetCommand(opts));
  cmd->AddCommand(newDomainUnbindCommand(opts));
  return cmd;
}

}  // namespace cli
