// The device authorization grant against a fake identity provider on a
// virtual clock, the browser opener and the texts shown from the provider.

#include <limits>
#include <thread>

#include <gtest/gtest.h>

#include "internal/process/child.h"
#include "internal/cli/login/sso_flow.h"
#include "tests/cli/harness.h"
#include "tests/fakes/identity_provider.h"

namespace {

using namespace std::chrono_literals;
using cli_test::Plain;
using Durations = std::vector<core::Clock::duration>;

// A provider on a virtual clock, and the Runtime whose clock it is.
struct Flow {
  // Each Flow owns a fresh virtual clock and a fresh fake provider, so every case starts with its
  // own time and an empty request log.
  fakes::VirtualClock clock;
  // The fake provider stamps each request it receives with this clock's time, and PollTimes
  // measures against those stamps.
  fakes::IdentityProvider idp{clock.NowFn()};
  cli::providerClient provider;
  cli::Runtime runtime;
  Flow() {
    // Pointing the Runtime's clock and sleep at the virtual clock lets each wait of the poll move
    // time forward at once instead of blocking. A 5 s interval, or even a capped one of a billion
    // seconds, costs no real time.
    runtime.monotonicNow = clock.NowFn();
    runtime.sleep = clock.SleepFn();
  }
  // Starts the device flow against the endpoints that the fake provider reports in its Info.
  core::Result<cli::deviceGrant> Start(const core::Context& ctx = core::Context::Background()) {
    return cli::startDeviceFlow(ctx, provider, idp.Info());
  }
  core::Result<std::string> Poll(const cli::deviceGrant& grant,
                                 const core::Context& ctx = core::Context::Background()) {
    // Polls with this Flow's runtime, so every wait between passes runs on the virtual clock.
    return cli::pollDeviceToken(ctx, provider, grant, idp.Info(), runtime);
  }
  // The times of the token requests, counted from the start of the poll.
  Durations PollTimes(core::Clock::time_point start) const {
    Durations times;
    // Subtracting start turns the absolute stamps into offsets from the poll's beginning. For
    // example, a grant asked for after one 5 s interval shows as 5s.
    for (const auto& r : idp.TokenRequests()) times.push_back(r.at - start);
    return times;
  }
};

// The device request is a form post without an Authorization header. It carries the client id and
// the three scopes, with the spaces between the scopes form-encoded as plus signs.
TEST(DeviceFlowTest, DeviceRequestBody) {
  Flow f;
  f.idp.DeviceGrant({.deviceCode = "dc", .userCode = "UC", .uri = "https://idp.example/a"});
  ASSERT_TRUE(f.Start());
  const auto requests = f.idp.DeviceRequests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].request.body, "client_id=halvon-cli&scope=openid+profile+email");
  EXPECT_EQ(requests[0].request.Header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_FALSE(requests[0].request.HasHeader("Authorization"));
}

TEST(DeviceFlowTest, DeviceAnswers) {
  struct Case {
    std::string name;
    int status;
    std::string body;
    std::string error;  // empty: a grant
    int64_t interval = 0;
    int64_t expiresIn = 0;
  };
  // The page is longer than the 512-byte cut, so the last case can check that the error text is
  // cut and ends in an ellipsis.
  const std::string longPage = "<html>" + std::string(2000, 'x') + "</html>";
  // A missing, zero or negative interval becomes 5. A value too large for the clock is capped at
  // 1,000,000,000 seconds. Keys match in any letter case, and unknown keys are ignored. A grant
  // needs both codes, and a non-empty user code. In error texts the body is trimmed, control bytes
  // are escaped and the text is cut at 512 bytes. A body that is not JSON passes on the decoder's
  // own message.
  const Case cases[] = {
      {"complete", 200,
       R"({"device_code":"dc","user_code":"UC","verification_uri":"https://a","expires_in":600,"interval":7})", "", 7,
       600},
      {"no interval", 200, R"({"device_code":"dc","user_code":"UC"})", "", 5},
      {"interval 0", 200, R"({"device_code":"dc","user_code":"UC","interval":0})", "", 5},
      {"negative interval", 200, R"({"device_code":"dc","user_code":"UC","interval":-3})", "", 5},
      {"beyond the clock's range", 200,
       R"({"device_code":"dc","user_code":"UC","interval":9223372036854775807,"expires_in":9223372036854775807})",
       "", 1'000'000'000, 1'000'000'000},
      {"keys in another case", 200, R"({"DEVICE_CODE":"dc","User_Code":"UC","Interval":2,"extra":[1]})", "", 2},
      {"empty user code", 200, R"({"device_code":"dc","user_code":""})", "device authorization: incomplete response"},
      {"no device code", 200, R"({"user_code":"UC"})", "device authorization: incomplete response"},
      {"not JSON", 200, "<html>maintenance</html>", "invalid character '<' looking for beginning of value"},
      {"refused", 400, "  {\"error\":\"invalid_client\"}\n",
       "device authorization failed (HTTP 400): {\"error\":\"invalid_client\"}"},
      {"controls are shown, not sent", 403, "denied\x1b[2J\x07\r\nnext",
       "device authorization failed (HTTP 403): denied\\x1b[2J\\x07\\r\\nnext"},
      {"long bodies are cut", 502, longPage,
       "device authorization failed (HTTP 502): " + longPage.substr(0, 512) + "…"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Flow f;
    f.idp.DeviceReply(c.status, c.body);
    auto grant = f.Start();
    if (c.error.empty()) {
      ASSERT_TRUE(grant) << grant.error().message();
      EXPECT_EQ(grant->DeviceCode, "dc");
      EXPECT_EQ(grant->UserCode, "UC");
      EXPECT_EQ(grant->Interval, c.interval);
      EXPECT_EQ(grant->ExpiresIn, c.expiresIn);
    } else {
      ASSERT_FALSE(grant);
      EXPECT_EQ(grant.error().message(), c.error);
    }
  }
}

// A POST that fails at the transport level reports the method and the quoted endpoint first. The
// transport's own message follows, and this test leaves it unchecked.
TEST(DeviceFlowTest, DeviceRequestTransportError) {
  cli::providerClient provider;
  // RefusingURL supplies an endpoint whose POST has to fail before any answer arrives.
  const std::string endpoint = fakes::RefusingURL() + "/device";
  apitypes::SSOInfo info{.ClientID = "c", .DeviceAuthorizationEndpoint = endpoint};
  auto grant = cli::startDeviceFlow(core::Context::Background(), provider, info);
  ASSERT_FALSE(grant);
  EXPECT_TRUE(grant.error().message().starts_with("POST \"" + endpoint + "\": "))
      << grant.error().message();
}

// The device code is form-encoded: its space becomes a plus sign, and its slash and plus become
// percent escapes. The grant type URN has its colons escaped. The parameters come in the order
// client_id, device_code, grant_type.
TEST(DeviceFlowTest, PollRequestBody) {
  Flow f;
  f.idp.TokenGrant("at");
  auto token = f.Poll({.DeviceCode = "dc 1/+", .UserCode = "UC", .Interval = 5});
  ASSERT_TRUE(token) << token.error().message();
  const auto requests = f.idp.TokenRequests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].request.body,
            "client_id=halvon-cli&device_code=dc+1%2F%2B&grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code");
  EXPECT_EQ(requests[0].request.Header("Content-Type"), "application/x-www-form-urlencoded");
}

// Each answer of RFC 8628 and what the poll makes of it: when it asked (on
// the virtual clock, from the start of the poll) and how it ended.
TEST(DeviceFlowTest, PollAnswers) {
  struct Case {
    std::string name;
    int64_t interval;
    int64_t expiresIn;
    std::function<void(fakes::IdentityProvider&)> script;
    Durations polls;    // times of the requests
    std::string token;  // empty: fails with `error`
    std::string error;
  };
  const std::string page = "<html><body>Bad Gateway</body></html>";
  // The first request comes only after one interval, so an immediate grant is asked for at 5s.
  // Each slow_down adds 5 s to the interval: 5 becomes 10 and then 15, which puts the requests at
  // 5s, 15s and 30s. authorization_pending counts whatever its HTTP status is. Any other error
  // code ends the poll as "login <code>". A reply with neither a token nor an error shows its
  // status and its trimmed body.
  const Case cases[] = {
      {"approved at once", 5, 0, [](auto& idp) { idp.TokenGrant("at"); }, {5s}, "at", ""},
      {"pending keeps the interval", 2, 0,
       [](auto& idp) { idp.TokenError("authorization_pending").TokenError("authorization_pending").TokenGrant("at"); },
       {2s, 4s, 6s}, "at", ""},
      {"pending with any status", 5, 0,
       [](auto& idp) { idp.TokenError("authorization_pending", 400).TokenError("authorization_pending", 200).TokenGrant("at"); },
       {5s, 10s, 15s}, "at", ""},
      {"two slow downs make it 10 s longer", 5, 0,
       [](auto& idp) { idp.TokenError("slow_down").TokenError("slow_down").TokenGrant("at"); },
       {5s, 15s, 30s}, "at", ""},
      {"slow down stays for good", 5, 0,
       [](auto& idp) {
         // A single slow_down at 5s raises the interval to 10 s, and the pending answers after it
         // keep that interval: requests at 15s, 25s and 35s.
         idp.TokenError("slow_down").TokenError("authorization_pending").TokenError("authorization_pending").TokenGrant("at");
       },
       {5s, 15s, 25s, 35s}, "at", ""},
      {"a token counts whatever the status", 5, 0, [](auto& idp) {
         // An access token wins over the error field and the 500 status in the same reply.
         idp.TokenReply(500, R"({"access_token":"odd","error":"server_error"})"); },
       {5s}, "odd", ""},
      {"refused", 5, 0, [](auto& idp) { idp.TokenError("authorization_pending").TokenError("access_denied"); },
       {5s, 10s}, "", "login access_denied"},
      {"expired at the provider", 5, 0, [](auto& idp) { idp.TokenError("expired_token"); }, {5s}, "",
       "login expired_token"},
      {"an error code with controls", 5, 0, [](auto& idp) { idp.TokenError("bad\x1b]2;t\x07"); }, {5s}, "",
       "login bad\\x1b]2;t\\x07"},
      {"neither token nor error", 5, 0, [&](auto& idp) { idp.TokenReply(502, "\n" + page + "\n"); }, {5s}, "",
       "token endpoint: HTTP 502: " + page},
      {"an empty object", 5, 0, [](auto& idp) { idp.TokenReply(200, "{}"); }, {5s}, "", "token endpoint: HTTP 200: {}"},
      {"a dropped connection is tried again", 5, 0, [](auto& idp) { idp.TokenDrop().TokenGrant("at"); }, {5s, 10s},
       "at", ""},
      // A connection kept from the first poll and dropped at the second is
      // no reason to ask again before the interval is over.
      {"a dropped kept connection waits for the interval", 5, 0,
       [](auto& idp) { idp.TokenError("authorization_pending").TokenDrop().TokenGrant("at"); }, {5s, 10s, 15s}, "at",
       ""},
      // With a lifetime of 12 s the passes at 5 s and 10 s ask; the one at
      // 15 s fails before it sends anything.
      {"the code expires", 5, 12, [](auto& idp) { idp.TokenError("authorization_pending"); }, {5s, 10s}, "",
       "device code expired - start the login again"},
      {"a pass right at the end still asks", 4, 12, [](auto& idp) { idp.TokenError("authorization_pending"); },
       {4s, 8s, 12s}, "", "device code expired - start the login again"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Flow f;
    c.script(f.idp);
    // start is read just before the poll and after the script has queued its answers, so each
    // offset counts from the poll's own beginning.
    const auto start = f.clock.Now();
    // A lifetime of 0 sets no deadline. With interval 4 and lifetime 12, the passes at 4s, 8s and
    // 12s still ask, and the pass at 16s fails without sending anything.
    auto token = f.Poll({.DeviceCode = "dc", .UserCode = "UC", .ExpiresIn = c.expiresIn, .Interval = c.interval});
    // This is an EXPECT placed before the ASSERT on the outcome, so a wrong schedule is still
    // reported when the result is wrong as well.
    EXPECT_EQ(f.PollTimes(start), c.polls);
    if (c.token.empty()) {
      ASSERT_FALSE(token);
      EXPECT_EQ(token.error().message(), c.error);
    } else {
      ASSERT_TRUE(token) << token.error().message();
      EXPECT_EQ(*token, c.token);
    }
  }
}

TEST(DeviceFlowTest, HugeIntervalsStayWaits) {
  // Read unchecked into the clock's nanoseconds, these would overflow into
  // negative waits and deadlines, and the poll would hammer the provider.
  constexpr int64_t kHuge = std::numeric_limits<int64_t>::max();
  // The poll applies the same 1,000,000,000 s ceiling to the intervals it is given as
  // startDeviceFlow applies to the ones it reads.
  constexpr auto kCap = std::chrono::seconds(1'000'000'000);
  {
    Flow f;
    f.idp.TokenError("slow_down").TokenGrant("at");
    // Two sleeps are expected: one before the slow_down answer and one before the grant. Both
    // equal the cap, because slow_down cannot add to a capped interval.
    auto token = f.Poll({.DeviceCode = "dc", .UserCode = "UC", .ExpiresIn = 0, .Interval = kHuge});
    ASSERT_TRUE(token) << token.error().message();
    EXPECT_EQ(f.clock.Sleeps(), (Durations{kCap, kCap})) << "slow_down adds nothing beyond the cap";
  }
  {
    Flow f;
    f.idp.TokenError("authorization_pending").TokenGrant("at");
    // A huge lifetime must not become a deadline already in the past. The poll keeps its 5 s
    // rhythm and reaches the grant on the second pass.
    auto token = f.Poll({.DeviceCode = "dc", .UserCode = "UC", .ExpiresIn = kHuge, .Interval = 5});
    ASSERT_TRUE(token) << token.error().message();
    EXPECT_EQ(f.clock.Sleeps(), (Durations{5s, 5s}));
  }
}

// Forty pending answers at 5 s each take 200 s on the virtual clock. With a lifetime of 0 no
// deadline stops them, and the 41st request gets the token.
TEST(DeviceFlowTest, WithoutALifetimePollsUntilAnswered) {
  Flow f;
  for (int i = 0; i < 40; ++i) f.idp.TokenError("authorization_pending");
  f.idp.TokenGrant("at");
  auto token = f.Poll({.DeviceCode = "dc", .UserCode = "UC", .ExpiresIn = 0, .Interval = 5});
  ASSERT_TRUE(token) << token.error().message();
  EXPECT_EQ(f.idp.TokenRequests().size(), 41u);
}

TEST(DeviceFlowTest, CancellationEndsThePoll) {
  struct Case {
    std::string name;
    std::function<void(fakes::IdentityProvider&, core::CancelFunc)> script;
    size_t requests;
  };
  const Case cases[] = {
      // Cancelled while its request is under way: the transfer ends at once.
      {"during a request",
       [](fakes::IdentityProvider& idp, core::CancelFunc cancel) {
         // TokenHang keeps the request open, and the hook cancels from inside it. Only the
         // cancellation can end this transfer.
         idp.TokenHang().OnTokenRequest([cancel](const fakes::Request&) { cancel(); });
       },
       1},
      // Cancelled while waiting for the next pass.
      {"during the wait",
       [](fakes::IdentityProvider& idp, core::CancelFunc cancel) {
         // The pending answer arrives after the cancel, so the poll has to notice the ended
         // context during its wait rather than send a second request.
         idp.TokenError("authorization_pending").OnTokenRequest([cancel](const fakes::Request&) { cancel(); });
       },
       1},
      {"before the first pass", [](fakes::IdentityProvider&, core::CancelFunc cancel) { cancel(); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Flow f;
    // Each case gets a fresh context so that the cancellation in one case does not reach the next.
    auto [ctx, cancel] = core::WithCancel(core::Context::Background());
    c.script(f.idp, cancel);
    auto token = f.Poll({.DeviceCode = "dc", .UserCode = "UC", .Interval = 5}, ctx);
    ASSERT_FALSE(token);
    // Wherever the cancellation hits, it comes out as ErrCanceled rather than as a transport or
    // provider error.
    EXPECT_TRUE(core::Is(token.error(), core::ErrCanceled)) << token.error().message();
    // The count shows how far the poll got: 0 when it was cancelled beforehand, 1 when it was
    // cancelled during its first request or during the wait after it.
    EXPECT_EQ(f.idp.TokenRequests().size(), c.requests);
  }
}

TEST(DeviceFlowTest, RealTimerEndsOnCancel) {
  // The process's own clock: the 5 s wait ends as soon as the context does.
  fakes::IdentityProvider idp;
  cli::providerClient provider;
  auto [ctx, cancel] = core::WithCancel(core::Context::Background());
  // The cancel may land before the poll starts or during its first wait. Either way no request is
  // sent, because the first request only follows a full interval.
  std::thread canceller([cancel] { cancel(); });
  auto token = cli::pollDeviceToken(ctx, provider, {.DeviceCode = "dc", .UserCode = "UC", .Interval = 5},
                                    idp.Info(), cli::Runtime{});
  // The thread must be joined before the std::thread object is destroyed, or its destructor
  // terminates the program.
  canceller.join();
  ASSERT_FALSE(token);
  EXPECT_TRUE(core::Is(token.error(), core::ErrCanceled));
  EXPECT_TRUE(idp.TokenRequests().empty());
}

// openBrowser hands an address to openURL only when it uses http or https, in any letter case, and
// has a host. Anything else is refused without starting anything, including a line break inside
// the address, a bare path and an option-like string.
TEST(OpenBrowserTest, OnlyWebAddresses) {
  struct Case {
    std::string address;
    bool opened;
  };
  const Case cases[] = {
      {"https://idp.example/activate?user_code=AB-CD", true},
      {"http://127.0.0.1:9000/device", true},
      {"HTTPS://IDP.EXAMPLE/a", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ms-settings:privacy", false},
      {"smb://host/share", false},
      {"https:opaque", false},
      {"https:///no-host", false},
      {"/relative/path", false},
      {"idp.example/activate", false},
      {"--help", false},
      {"", false},
      {"https://idp.example/a\nb", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    std::vector<std::string> opened;
    cli::Runtime rt;
    // The fake opener records the address instead of starting a process, and returns a default
    // Child.
    rt.openURL = [&opened](const std::string& url) {
      opened.push_back(url);
      return process::Child();
    };
    EXPECT_EQ(cli::openBrowser(rt, c.address), c.opened);
    // A refused address must never reach the opener; returning false alone is not enough to pass.
    EXPECT_EQ(opened, c.opened ? std::vector<std::string>{c.address} : std::vector<std::string>{});
  }
  // Without a browser (as in tests) nothing is started.
  EXPECT_FALSE(cli::openBrowser(cli::Runtime{}, "https://idp.example/a"));
}

// providerText trims surrounding whitespace, writes each control byte as a visible escape, and
// cuts after 512 bytes with an ellipsis. The cut steps back over a multibyte character. 511 x's
// plus the two-byte ü would end mid-character at byte 512, so only the 511 x's are kept. Exactly
// 512 bytes pass untouched.
TEST(ProviderTextTest, TrimsEscapesAndCuts) {
  struct Case {
    std::string in, out;
  };
  const std::string umlauts(600, 'a');
  const Case cases[] = {
      {"  plain \n", "plain"},
      {"\x1b[31mred\x1b[0m", "\\x1b[31mred\\x1b[0m"},
      {"a\r\nb", "a\\r\\nb"},
      {std::string(511, 'x') + "ü" + "tail", std::string(511, 'x') + "…"},  // no half character
      {std::string(512, 'y'), std::string(512, 'y')},
      {std::string(513, 'y'), std::string(512, 'y') + "…"},
  };
  for (const Case& c : cases) EXPECT_EQ(cli::providerText(c.in), c.out) << c.in;
}

// renderCodeBox pads each row to the same inner width between the frame characters. The plain text
// is compared whole, and the styled output is searched for the styled pieces.
TEST(CodeBoxTest, Layout) {
  const cli::Palette palette = cli::Palette::Build(false);
  const std::string box = cli::renderCodeBox(palette, "ABCD-EFGH", "https://idp.example/a");
  EXPECT_EQ(Plain(box),
            "┌────────────────────────────────────────┐\n"
            "│  Code:  ABCD-EFGH                      │\n"
            "│  Öffne: https://idp.example/a          │\n"
            "│  Abbruch: Ctrl+C (zurück zur Auswahl)  │\n"
            "└────────────────────────────────────────┘");
  // The styled box must contain the code rendered in exactly the accent bold style, not merely the
  // code's plain text.
  EXPECT_NE(box.find(palette.accentBoldStyle.Render("ABCD-EFGH")), std::string::npos);
  EXPECT_NE(box.find(palette.dimStyle.Render("Abbruch: Ctrl+C (zurück zur Auswahl)")), std::string::npos);
  // Code and address come from the provider: they cannot move the cursor.
  const std::string hostile = Plain(cli::renderCodeBox(palette, "A\x1b[2JB", "https://x/\x1b]0;t\x07"));
  EXPECT_NE(hostile.find("Code:  A\\x1b[2JB"), std::string::npos) << hostile;
  EXPECT_NE(hostile.find("Öffne: https://x/\\x1b]0;t\\x07"), std::string::npos) << hostile;
}

}  // namespace
