#pragma once
// The browser login's talk with the identity provider: the OAuth 2.0 device
// authorization grant (RFC 8628). startDeviceFlow asks for a device code,
// pollDeviceToken asks the token endpoint until the user has approved in the
// browser, openBrowser shows the user where to approve. runSSOLogin
// (login/login.h) puts them together with the code box, the spinner and the
// exchange for a platform token.
//
// The provider is outside the platform: every text of its answers that
// reaches the terminal or an error message goes through providerText first.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "apitypes/platform.h"
#include "client/http.h"
#include "core/context.h"
#include "core/error.h"
#include "core/url.h"
#include "internal/cli/frame/palette.h"
#include "internal/cli/frame/runtime.h"
#include "wire/types.h"

namespace cli {

/// The answer of the device authorization request (RFC 8628, 3.2).
struct deviceGrant {
  std::string DeviceCode;               // sent back on every poll
  std::string UserCode;                 // shown in the box
  std::string VerificationURI;          // shown and opened when the next one is empty
  std::string VerificationURIComplete;  // shown and opened when set
  int64_t ExpiresIn = 0;                // seconds; 0 or less: no local limit
  int64_t Interval = 0;                 // seconds between polls; 5 when 0 or less
};
WIRE_RECORD(deviceGrant);

/// The fields of a token endpoint answer that the poll reads.
struct deviceTokenReply {
  std::string AccessToken;
  std::string Error;
};
WIRE_RECORD(deviceTokenReply);

/// The scope asked for, and the grant type of a poll.
inline constexpr std::string_view kDeviceScope = "openid profile email";
inline constexpr std::string_view kDeviceGrantType = "urn:ietf:params:oauth:grant-type:device_code";

/// An HTTP client for the identity provider on the program's transport: 30 s
/// per request, at most 1 MiB of each answer read.
struct providerClient {
  std::shared_ptr<const ::client::HttpTransport> http = std::make_shared<const ::client::HttpTransport>();
  ::client::HttpLimits limits{.timeLimit = std::chrono::seconds(30), .bodyCap = 1 << 20};

  /// POSTs `form` (keys in ascending order, URL-encoded) to `url`.
  core::Result<::client::HttpResponse> postForm(const core::Context& ctx, const std::string& url,
                                                const core::QueryValues& form) const;
};

/// Reads one answer of the device authorization endpoint: the grant (an
/// interval of 5 when the provider names none, interval and lifetime capped
/// at about 31 years), or "device authorization failed (HTTP %d): %s" for any
/// status but 200, the decoding error for a body that is no such JSON, and
/// "device authorization: incomplete response" without device or user code.
core::Result<deviceGrant> readDeviceGrant(int status, std::string_view body);

/// What one answer of the token endpoint says, whatever its status.
struct tokenAnswer {
  enum class Kind { Token, Pending, SlowDown, Failed };
  Kind kind = Kind::Failed;
  std::string text;  // the access token (Token) or the message (Failed)
};
/// A non-empty access_token is the token; the error codes
/// authorization_pending and slow_down ask to go on; any other code fails
/// with "login %s"; an answer with neither with "token endpoint: HTTP %d: %s".
tokenAnswer readTokenAnswer(int status, std::string_view body);

/// Asks the provider's device authorization endpoint for a device code;
/// readDeviceGrant reads the answer, a transport error comes back
/// unchanged.
core::Result<deviceGrant> startDeviceFlow(const core::Context& ctx, const providerClient& provider,
                                          const apitypes::SSOInfo& info);

/// Polls the token endpoint until the user approved (the provider's access
/// token), refused or let the code expire: waits the interval before each
/// pass (5 s longer for good after each "slow_down"), keeps going on
/// "authorization_pending" and on transport failures, fails with "device
/// code expired - start the login again" on the first pass after
/// `expires_in`, "login %s" for any other error code and "token endpoint:
/// HTTP %d: %s" for an answer with neither. Returns the context's error once
/// `ctx` ends, also in the middle of a request. Waits on the clock of
/// `runtime`.
core::Result<std::string> pollDeviceToken(const core::Context& ctx, const providerClient& provider,
                                          const deviceGrant& grant, const apitypes::SSOInfo& info,
                                          const Runtime& runtime);

/// Opens `address` in the browser when it is an absolute http or https URL;
/// any other address is not opened (the code box shows it in any case).
/// Returns whether it was handed to the browser; the opener started for it
/// goes to `*opener` when given (else it is waited for here).
bool openBrowser(const Runtime& runtime, std::string_view address, process::Child* opener = nullptr);

/// The code box: user code (accentBoldStyle) and address under labels of
/// seven columns, and the hint how to abort (dimStyle), in boxStyle.
std::string renderCodeBox(const Palette& palette, std::string_view userCode, std::string_view address);

/// Text from the provider made fit to show: surrounding white space
/// trimmed, cut to at most 512 bytes (with "…" after a cut) and control
/// characters shown as escapes.
std::string providerText(std::string_view text);

}  // namespace cli
