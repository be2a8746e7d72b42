// `login`: the token from --token, from the terminal's method menu (masked
// input or browser login) or from one piped line; then the context is
// stored and tried once.

#include "internal/cli/login/login.h"

#include <fmt/format.h>

#include "client/client.h"
#include "client/http.h"
#include "core/io.h"
#include "core/quote.h"
#include "core/text.h"
#include "internal/cli/frame/config.h"
#include "internal/cli/frame/output.h"
#include "internal/process/signals.h"
#include "internal/term/form.h"
#include "core/sanitize.h"

namespace cli {
namespace {

constexpr std::string_view kMethodToken = "token";
constexpr std::string_view kMethodSSO = "sso";

struct loginFlags {
  std::string name;  // --name
  bool sso = false;  // --sso; spent after the first pass of the menu
};

term::FormStyles formStyles(const Palette& palette) {
  return term::FormStyles{
      .title = palette.accentBoldStyle,
      .description = palette.dimStyle,
      .selected = palette.accentStyle,
      .unselected = term::Style{},
      .error = palette.errorStyle,
  };
}

// The label of a provider in the choice: its display name, else its tenant,
// else its issuer; the control plane names them, so they are made safe.
std::string providerLabel(const apitypes::SSOInfo& provider) {
  if (!provider.DisplayName.empty()) return core::SafeText(provider.DisplayName);
  if (!provider.Tenant.empty()) return core::SafeText(provider.Tenant);
  return core::SafeText(provider.Issuer);
}

// The method of one pass of the menu: "token" or "sso".
core::Result<std::string_view> chooseMethod(const rootOptions& opts, const std::optional<apitypes::SSOInfo>& discovery,
                                            const std::optional<core::Error>& discoveryError) {
  term::SelectForm menu{
      .title = "Wie möchtest du dich anmelden?",
      .labels = {"API-Token eingeben"},
      .cursor = 0,
      .styles = formStyles(opts.palette()),
  };
  if (discovery) {
    // GCC 12 takes the inlined move of the new string into the vector for a
    // copy of its bytes past the end of the 32-byte string object (reported
    // as -Warray-bounds, or as -Wstringop-overread once that is silenced);
    // the label is on the heap and the move copies only its pointer.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wstringop-overread"
    menu.labels.push_back("Browser-Login (Authentik SSO)");
#pragma GCC diagnostic pop
  } else if (discoveryError) {
    menu.description = "Browser-Login derzeit nicht verfügbar: " + core::SafeText(discoveryError->message());
  }
  const size_t choice = TRY(menu.Run(opts.runtime.stdinFd, opts.runtime.Out(), opts.runtime.DescriptorOf(opts.runtime.Out())));
  return choice == 1 ? kMethodSSO : kMethodToken;
}

// The masked token input; the value is trimmed of white space.
core::Result<std::string> askToken(const rootOptions& opts) {
  const term::InputForm form{
      .title = "API-Token",
      .masked = true,
      .validate = [](std::string_view value) -> core::Status {
        if (core::TrimUnicodeSpace(value).empty()) return core::Fail("Token darf nicht leer sein");
        return core::Ok();
      },
      .styles = formStyles(opts.palette()),
  };
  const std::string value = TRY(form.Run(opts.runtime.stdinFd, opts.runtime.Out(), opts.runtime.DescriptorOf(opts.runtime.Out())));
  return std::string(core::TrimUnicodeSpace(value));
}

// At a terminal: the method menu, until a method succeeds or fails hard.
core::Status loginAtTerminal(cmdline::Command& cmd, const rootOptions& opts, const std::string& name,
                             loginFlags& flags) {
  const ::client::Client bare = TRY(::client::New(opts.server, "", {::client::WithTLSTrust(opts.tlsTrust())}));
  // A 404 means no browser login (no record, no error); another failure only
  // explains why the browser entry is missing.
  std::optional<apitypes::SSOInfo> discovery;
  std::optional<core::Error> discoveryError;
  if (auto found = bare.SSOInfo(cmdContext(cmd, opts))) {
    discovery = std::move(*found);
  } else {
    discoveryError = found.error();
  }

  std::ostream& err = cmd.ErrOrStderr();
  for (;;) {
    std::string_view method = kMethodToken;
    if (flags.sso) {
      if (discovery) method = kMethodSSO;
    } else {
      method = TRY(chooseMethod(opts, discovery, discoveryError));
    }
    flags.sso = false;

    if (method == kMethodSSO) {
      auto provider = pickSSOProvider(opts, discovery);
      if (!provider) {
        if (core::Is(provider.error(), term::ErrUserAborted)) continue;
        return core::Fail(provider.error());
      }
      auto token = runSSOLogin(cmd, opts, *provider);
      if (token) return saveAndVerify(cmd, opts, name, *token);
      // A signal that ends the program ended the wait: no menu again.
      if (token.error().As<process::SignalEnd>() != nullptr) return core::Fail(token.error());
      const Palette& palette = opts.palette();
      if (core::Is(token.error(), core::ErrCanceled)) {
        err << palette.dimStyle.Render("Browser-Login abgebrochen.") << "\n";
      } else {
        err << palette.errorStyle.Render("Browser-Login fehlgeschlagen: " + core::SafeText(token.error().message()))
            << "\n";
      }
      err.flush();
      continue;
    }

    auto token = askToken(opts);
    if (!token) {
      if (core::Is(token.error(), term::ErrUserAborted)) continue;
      return core::Fail(token.error());
    }
    return saveAndVerify(cmd, opts, name, *token);
  }
}

// Without a terminal: one line of standard input, after a prompt on
// standard error.
core::Status loginFromInput(cmdline::Command& cmd, const rootOptions& opts, const std::string& name) {
  std::ostream& err = cmd.ErrOrStderr();
  err << "API token: " << std::flush;
  std::istream& in = cmd.InOrStdin();
  std::string line;
  if (!std::getline(in, line) && line.empty()) {
    if (auto failed = core::ReadErrorOf(in.rdbuf())) return core::Fail(core::Error::Wrap("reading token", *failed));
    return core::Fail(std::string("reading token: ") + (in.bad() ? "read error" : "EOF"));
  }
  const std::string_view token = core::TrimUnicodeSpace(line);
  if (token.empty()) return core::Fail("empty token");
  return saveAndVerify(cmd, opts, name, token);
}

}  // namespace

core::Result<apitypes::SSOInfo> pickSSOProvider(const rootOptions& opts,
                                                const std::optional<apitypes::SSOInfo>& discovery) {
  std::vector<apitypes::SSOInfo> providers = apitypes::All(discovery);
  if (providers.empty()) return core::Fail("no identity provider on offer");
  if (providers.size() == 1) return std::move(providers.front());
  term::SelectForm form{
      .title = "Wo möchtest du dich anmelden?",
      .description = "Normalerweise das Login deines eigenen Unternehmens.",
      .cursor = 0,
      .styles = formStyles(opts.palette()),
  };
  for (const apitypes::SSOInfo& provider : providers) form.labels.push_back(providerLabel(provider));
  const size_t choice = TRY(form.Run(opts.runtime.stdinFd, opts.runtime.Out(), opts.runtime.DescriptorOf(opts.runtime.Out())));
  return std::move(providers[choice]);
}

core::Status saveAndVerify(cmdline::Command& cmd, const rootOptions& opts, std::string_view name,
                           std::string_view token) {
  Config config = TRY(loadConfig(opts.runtime));
  std::string_view server = opts.server;
  if (server.ends_with('/')) server.remove_suffix(1);
  config.Contexts[std::string(name)] = Context{.Server = std::string(server), .Token = std::string(token)};
  config.CurrentContext = std::string(name);
  TRY(saveConfig(opts.runtime, config));

  const ::client::Client c = TRY(::client::New(server, token, {::client::WithTLSTrust(opts.tlsTrust())}));
  if (auto listed = c.ListPlacements(cmdContext(cmd, opts)); !listed) {
    cmd.ErrOrStderr() << fmt::format("warning: saved context {}, but the API check failed: {}\n",
                                     core::Quote(name), core::SafeText(listed.error().message()))
                      << std::flush;
    return core::Ok();
  }
  std::ostream& out = cmd.OutOrStdout();
  out << fmt::format("Logged in: context {} -> {}\n", core::Quote(name), opts.server) << std::flush;
  if (!out) return core::Fail(writeError());
  return core::Ok();
}

std::unique_ptr<cmdline::Command> newLoginCommand(rootOptions& opts) {
  auto cmd = std::make_unique<cmdline::Command>(cmdline::CommandInfo{
      .use = "login --server URL [--token TOKEN | --sso]",
      .shortHelp = "Log in: API token or browser (Authentik SSO)",
      .longHelp = "Stores server and credentials as a context in\n"
                  "~/.config/halvon-ai/config.yaml and makes it the active one.\n"
                  "\n"
                  "At a terminal you choose the method interactively (API token with\n"
                  "masked input, or browser login when the server offers it); the SSO\n"
                  "wait can be aborted (Ctrl+C) and returns to the method selection.\n"
                  "Non-interactively (--token, piped stdin, CI) behavior is unchanged.",
  });
  auto flags = std::make_shared<loginFlags>();
  cmd->Flags().String(&flags->name, "name", "", "", "context name (default \"default\")");
  cmd->Flags().Bool(&flags->sso, "sso", "", false,
                    "start with browser login (falls back to the method selection on abort)");
  cmd->SetArgs(cmdline::NoArgs());
  cmd->SetRun([&opts, flags](cmdline::Command& cmd, const std::vector<std::string>&) -> core::Status {
    if (opts.server.empty()) return core::Fail("--server is required");
    const std::string name = flags->name.empty() ? "default" : flags->name;
    if (!opts.token.empty()) return saveAndVerify(cmd, opts, name, opts.token);
    if (opts.isTTY()) return loginAtTerminal(cmd, opts, name, *flags);
    if (flags->sso) return core::Fail("--sso needs a terminal (browser interaction)");
    return loginFromInput(cmd, opts, name);
  });
  return cmd;
}

}  // namespace cli
