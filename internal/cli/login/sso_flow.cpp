// The device authorization grant against the identity provider, and the
// browser login that runs it: code box, browser, spinner over the poll, and
// the exchange of the provider's access token for a platform token.

#include "internal/cli/login/sso_flow.h"

#include <fmt/format.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "client/client.h"
#include "core/text.h"
#include "internal/cli/login/login.h"
#include "internal/cli/frame/output.h"
#include "core/sanitize.h"
#include "internal/process/child.h"
#include "internal/process/signals.h"
#include "internal/term/spinner.h"
#include "internal/term/turn.h"
#include "wire/json.h"

namespace cli {

WIRE_TABLE(deviceGrant,
    wire::F<&deviceGrant::DeviceCode>("device_code"),
    wire::F<&deviceGrant::UserCode>("user_code"),
    wire::F<&deviceGrant::VerificationURI>("verification_uri"),
    wire::F<&deviceGrant::VerificationURIComplete>("verification_uri_complete"),
    wire::F<&deviceGrant::ExpiresIn>("expires_in"),
    wire::F<&deviceGrant::Interval>("interval"))

WIRE_TABLE(deviceTokenReply,
    wire::F<&deviceTokenReply::AccessToken>("access_token"),
    wire::F<&deviceTokenReply::Error>("error"))

namespace {

using namespace std::chrono_literals;

// RFC 8628: 5 s when the provider names no interval, 5 s more after each
// "slow_down".
constexpr auto kDefaultInterval = 5s;
constexpr auto kSlowDownStep = 5s;
// The longest interval and lifetime taken from a provider, in seconds (about
// 31 years).
constexpr int64_t kLongestWait = 1'000'000'000;

// An error page can be long; an error message needs its start only.
constexpr size_t kProviderTextCap = 512;

constexpr std::string_view kSpinnerTitle = "Warte auf Freigabe im Browser …";

// How long a browser opener that still runs after a signal gets to end by
// it before the login goes on without it.
constexpr std::chrono::milliseconds kOpenerGrace{1500};

}  // namespace

std::string providerText(std::string_view text) {
  text = core::TrimUnicodeSpace(text);
  if (text.size() <= kProviderTextCap) return core::SafeText(text);
  size_t cut = kProviderTextCap;
  // Back to the start of a character, so that the cut leaves no stray byte.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xc0) == 0x80) --cut;
  return core::SafeText(text.substr(0, cut)) + "…";
}

core::Result<::client::HttpResponse> providerClient::postForm(const core::Context& ctx, const std::string& url,
                                                              const core::QueryValues& form) const {
  const std::string body = core::EncodeQuery(form);
  ::client::HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.headers.Add("Content-Type", "application/x-www-form-urlencoded");
  request.body = body;
  // Each poll must reach the provider once, at its interval: on a new
  // connection curl never sends the request a second time by itself.
  request.repeatable = false;
  return http->Exchange(ctx, request, limits);
}

core::Result<deviceGrant> readDeviceGrant(int status, std::string_view body) {
  if (status != 200) {
    return core::Fail(fmt::format("device authorization failed (HTTP {}): {}", status, providerText(body)));
  }
  deviceGrant grant;
  TRY(wire::FromJSON(body, grant));
  if (grant.DeviceCode.empty() || grant.UserCode.empty()) {
    return core::Fail("device authorization: incomplete response");
  }
  if (grant.Interval <= 0) grant.Interval = kDefaultInterval.count();
  // Beyond these the clock's arithmetic would overflow; a wait of decades
  // is a wait for Ctrl+C either way.
  grant.Interval = std::min(grant.Interval, kLongestWait);
  grant.ExpiresIn = std::min(grant.ExpiresIn, kLongestWait);
  return grant;
}

tokenAnswer readTokenAnswer(int status, std::string_view body) {
  deviceTokenReply reply;
  // An answer that is no such JSON leaves both fields empty.
  (void)wire::FromJSON(body, reply);
  if (!reply.AccessToken.empty()) return {tokenAnswer::Kind::Token, std::move(reply.AccessToken)};
  if (reply.Error == "authorization_pending") return {tokenAnswer::Kind::Pending, {}};
  if (reply.Error == "slow_down") return {tokenAnswer::Kind::SlowDown, {}};
  if (!reply.Error.empty()) return {tokenAnswer::Kind::Failed, "login " + providerText(reply.Error)};
  return {tokenAnswer::Kind::Failed, fmt::format("token endpoint: HTTP {}: {}", status, providerText(body))};
}

core::Result<deviceGrant> startDeviceFlow(const core::Context& ctx, const providerClient& provider,
                                          const apitypes::SSOInfo& info) {
  const ::client::HttpResponse response = TRY(provider.postForm(
      ctx, info.DeviceAuthorizationEndpoint,
      {{"client_id", {info.ClientID}}, {"scope", {std::string(kDeviceScope)}}}));
  return readDeviceGrant(response.status, response.body);
}

core::Result<std::string> pollDeviceToken(const core::Context& ctx, const providerClient& provider,
                                          const deviceGrant& grant, const apitypes::SSOInfo& info,
                                          const Runtime& runtime) {
  const int64_t expiresIn = std::min(grant.ExpiresIn, kLongestWait);
  const auto deadline = runtime.Monotonic() + std::chrono::seconds(expiresIn);
  core::Clock::duration interval =
      grant.Interval > 0 ? std::chrono::seconds(std::min(grant.Interval, kLongestWait)) : kDefaultInterval;
  const core::QueryValues form = {
      {"client_id", {info.ClientID}},
      {"device_code", {grant.DeviceCode}},
      {"grant_type", {std::string(kDeviceGrantType)}},
  };
  for (;;) {
    TRY(runtime.Sleep(ctx, interval));
    if (expiresIn > 0 && runtime.Monotonic() > deadline) {
      return core::Fail("device code expired - start the login again");
    }
    auto response = provider.postForm(ctx, info.TokenEndpoint, form);
    if (!response) {
      if (auto err = ctx.Err()) return core::Fail(*err);
      continue;  // the network may come back before the code expires
    }
    tokenAnswer answer = readTokenAnswer(response->status, response->body);
    switch (answer.kind) {
      case tokenAnswer::Kind::Token:
        return std::move(answer.text);
      case tokenAnswer::Kind::Pending:
        break;
      case tokenAnswer::Kind::SlowDown:
        if (interval < std::chrono::seconds(kLongestWait)) interval += kSlowDownStep;
        break;
      case tokenAnswer::Kind::Failed:
        return core::Fail(std::move(answer.text));
    }
  }
}

bool openBrowser(const Runtime& runtime, std::string_view address, process::Child* opener) {
  // The address comes from the provider: handed to the system's URL
  // handler unchecked, a "file:" or custom-scheme address could start a
  // local program. Only web addresses go to the browser.
  auto url = core::ParseURL(address);
  if (!url || (url->Scheme != "http" && url->Scheme != "https") || url->Host.empty() || !url->Opaque.empty()) {
    return false;
  }
  if (!runtime.openURL) return false;
  process::Child started = runtime.openURL(std::string(address));
  if (opener != nullptr) *opener = std::move(started);
  return true;
}

std::string renderCodeBox(const Palette& palette, std::string_view userCode, std::string_view address) {
  const std::string lines = "Code:  " + palette.accentBoldStyle.Render(core::SafeText(userCode)) + "\n" +
                            "Öffne: " + core::SafeText(address) + "\n" +
                            palette.dimStyle.Render("Abbruch: Ctrl+C (zurück zur Auswahl)");
  return palette.boxStyle.Render(lines);
}

namespace {

// The browser login on the wait context of runSSOLogin's `watch`, which
// also passes its signals on to the opener it starts: the device flow, the
// code box, the browser, the spinner over the poll, and the exchange.
core::Result<apitypes::SSOExchangeResponse> waitForSSOToken(cmdline::Command& cmd, const rootOptions& opts,
                                                            const apitypes::SSOInfo& provider,
                                                            process::SignalWatch& watch, process::Child& opener) {
  const core::Context& wait = watch.context();
  const providerClient idp{.http = std::make_shared<const ::client::HttpTransport>(opts.tlsTrust())};

  auto started = startDeviceFlow(wait, idp, provider);
  if (!started) return core::Fail(std::move(started).error());
  const deviceGrant grant = std::move(*started);
  const std::string& address =
      grant.VerificationURIComplete.empty() ? grant.VerificationURI : grant.VerificationURIComplete;

  std::ostream& err = cmd.ErrOrStderr();
  const Palette& palette = opts.palette();
  // The palette may have asked the terminal for its background, which
  // takes a moment: a signal meanwhile ends the login here.
  if (auto cancelled = wait.Err()) return core::Fail(*cancelled);
  {
    term::TerminalStream box(err, opts.runtime.DescriptorOf(err));
    box << renderCodeBox(palette, grant.UserCode, address) << "\n" << std::flush;
  }
  openBrowser(opts.runtime, address, &opener);
  opener.ForwardFrom(watch);

  // The poll hands its result over before the spinner ends, and is read
  // only after that: no lock needed.
  core::Result<std::string> polled = core::Fail("no answer");
  const term::Spinner spinner{
      .title = std::string(kSpinnerTitle),
      .frameStyle = palette.accentStyle,
      .titleStyle = term::Style{},
  };
  const int keysFd = opts.isTTY() ? opts.runtime.stdinFd : -1;
  spinner.Run(keysFd, opts.runtime.DescriptorOf(err), err,
              [&] { polled = pollDeviceToken(wait, idp, grant, provider, opts.runtime); });
  if (auto cancelled = wait.Err()) return core::Fail(*cancelled);
  const std::string accessToken = TRY(std::move(polled));

  // The exchange is a request under way like the poll: a signal ends it
  // at once.
  const ::client::Client platform = TRY(::client::New(opts.server, "", {::client::WithTLSTrust(opts.tlsTrust())}));
  return platform.ExchangeSSOToken(wait, accessToken);
}

}  // namespace

core::Result<std::string> runSSOLogin(cmdline::Command& cmd, const rootOptions& opts,
                                      const apitypes::SSOInfo& provider) {
  // Ctrl+C cancels the wait or the exchange under way and leads back to the
  // menu; a termination, a hang-up or a quit cancels it as well and ends the
  // program, also when it comes after an interrupt. The browser opener gets
  // each of them as it comes while it runs; after one, it has a moment to
  // end by it, and one that stays (it ignores them, or it is the browser
  // itself) is left to run in its own session. A login that ends without a
  // signal does not wait for the opener at all. The signals are the
  // program's own again on every way out of here.
  // On the context of the command's platform calls, as the exchange is one.
  const std::unique_ptr<process::SignalWatch> watch =
      TRY(process::SignalWatch::Begin(cmdContext(cmd, opts), {.cancelOnly = {SIGINT}}));
  process::Child opener;
  core::Result<apitypes::SSOExchangeResponse> exchanged = waitForSSOToken(cmd, opts, provider, *watch, opener);
  if (watch->Settle() != 0) {
    const core::Clock::duration grace = opts.runtime.openerGrace.value_or(kOpenerGrace);
    opener.WaitFor(std::chrono::duration_cast<std::chrono::milliseconds>(grace));
  }
  opener.Leave();
  watch->End();
  if (const int ending = watch->ending(); ending != 0) return core::Fail(process::SignalEndError(ending));
  // An interrupt after the wait (during the exchange, or as it answered) is
  // no less the user's wish to stop: no login is reported.
  if (watch->caught() == SIGINT) return core::Fail(core::ErrCanceled);
  const apitypes::SSOExchangeResponse response = TRY(std::move(exchanged));
  std::ostream& err = cmd.ErrOrStderr();
  err << fmt::format("Angemeldet als {} (Tenant {}, Token gültig bis {})\n", core::SafeText(response.Subject),
                     core::SafeText(response.Tenant), response.ExpiresAt.Local().Format("2006-01-02"))
      << std::flush;
  return response.Token;
}

}  // namespace cli
