/*
 * VirtualClock is a clock whose time moves only when Sleep is called, and it notes each requested
 * duration. IdentityProvider answers POST /device and POST /token on its control plane from
 * per-endpoint scripts, and logs each request with the time of the clock it was given. Each
 * request takes the next scripted answer. Once a script is used up its last answer repeats, and an
 * empty script gives a 500 "server_error". Scripts, hooks and logs share one mutex, so tests may
 * queue answers and read logs while requests are served.
 */
#include "tests/fakes/identity_provider.h"

#include "wire/value.h"
#include "wire/json.h"

namespace fakes {

// ---- VirtualClock ------------------------------------------------------------------

core::Clock::time_point VirtualClock::Now() const {
  std::lock_guard lock(mu_);
  return now_;
}

// A context that already carries an error fails the sleep without moving time; otherwise time
// jumps by d at once and nothing really waits.
core::Status VirtualClock::Sleep(const core::Context& ctx, core::Clock::duration d) {
  if (auto err = ctx.Err()) return core::Fail(*err);
  std::lock_guard lock(mu_);
  sleeps_.push_back(d);
  now_ += d;
  return core::Ok();
}

std::vector<core::Clock::duration> VirtualClock::Sleeps() const {
  std::lock_guard lock(mu_);
  return sleeps_;
}

// Both functions capture this, so the clock must outlive whatever holds them.
std::function<core::Clock::time_point()> VirtualClock::NowFn() {
  return [this] { return Now(); };
}

std::function<core::Status(const core::Context&, core::Clock::duration)> VirtualClock::SleepFn() {
  return [this](const core::Context& ctx, core::Clock::duration d) { return Sleep(ctx, d); };
}

// ---- IdentityProvider --------------------------------------------------------------

namespace {

// Encodes the text as a quoted, escaped JSON string through wire's encoder.
std::string JSONText(std::string_view text) {
  wire::Value v(std::string{text});
  return wire::EncodeValue(v);
}

}  // namespace

IdentityProvider::IdentityProvider(std::function<core::Clock::time_point()> clock) : clock_(std::move(clock)) {
  plane_.On("POST", "/device").Handle([this](const Request& r) { return Play(device_, r); });
  plane_.On("POST", "/token").Handle([this](const Request& r) { return Play(token_, r); });
}

// Index choice, for example: with two scripted answers, calls one, two and three get answers 0, 1
// and 1, because next stops at the script's size.
Answer IdentityProvider::Play(Endpoint& endpoint, const Request& r) {
  std::function<void(const Request&)> hook;
  Answer answer{.status = 500, .body = R"({"error":"server_error","error_description":"nothing scripted"})"};
  {
    std::lock_guard lock(mu_);
    endpoint.log.push_back({clock_(), r});
    // The hook is copied under the lock and run after the lock is released, so it can call the
    // provider's locking methods.
    hook = endpoint.hook;
    if (!endpoint.script.empty()) {
      const size_t i = endpoint.next < endpoint.script.size() ? endpoint.next : endpoint.script.size() - 1;
      if (endpoint.next < endpoint.script.size()) ++endpoint.next;
      answer = endpoint.script[i];
    }
  }
  if (hook) hook(r);
  return answer;
}

apitypes::SSOInfo IdentityProvider::Info(std::string clientID, std::string displayName) const {
  return apitypes::SSOInfo{
      .Issuer = URL(),
      .ClientID = std::move(clientID),
      .DeviceAuthorizationEndpoint = DeviceEndpoint(),
      .TokenEndpoint = TokenEndpoint(),
      .DisplayName = std::move(displayName),
  };
}

IdentityProvider& IdentityProvider::DeviceReply(int status, std::string body) {
  std::lock_guard lock(mu_);
  device_.script.push_back(Answer{.status = status, .body = std::move(body)});
  return *this;
}

IdentityProvider& IdentityProvider::DeviceGrant(const DeviceAnswer& a) {
  std::string body = "{";
  // Puts a comma before every pair but the first; body holds only "{" until then.
  auto add = [&body](std::string_view key, const std::string& value) {
    if (body.size() > 1) body += ",";
    body += JSONText(key) + ":" + value;
  };
  // Empty strings and zero numbers are left out of the reply, so a test can build a grant that
  // lacks any field.
  if (!a.deviceCode.empty()) add("device_code", JSONText(a.deviceCode));
  if (!a.userCode.empty()) add("user_code", JSONText(a.userCode));
  if (!a.uri.empty()) add("verification_uri", JSONText(a.uri));
  if (!a.uriComplete.empty()) add("verification_uri_complete", JSONText(a.uriComplete));
  if (a.expiresIn != 0) add("expires_in", std::to_string(a.expiresIn));
  if (a.interval != 0) add("interval", std::to_string(a.interval));
  body += "}";
  return DeviceReply(200, std::move(body));
}

IdentityProvider& IdentityProvider::TokenReply(int status, std::string body) {
  std::lock_guard lock(mu_);
  token_.script.push_back(Answer{.status = status, .body = std::move(body)});
  return *this;
}

IdentityProvider& IdentityProvider::TokenError(std::string code, int status) {
  return TokenReply(status, R"({"error":)" + JSONText(code) + "}");
}

IdentityProvider& IdentityProvider::TokenGrant(std::string accessToken) {
  return TokenReply(200, R"({"access_token":)" + JSONText(accessToken) + R"(,"token_type":"Bearer"})");
}

IdentityProvider& IdentityProvider::TokenDrop() {
  std::lock_guard lock(mu_);
  // A drop or a hang takes its place in the token script like any other answer.
  token_.script.push_back(Answer{.kind = Answer::Kind::Drop});
  return *this;
}

IdentityProvider& IdentityProvider::TokenHang() {
  std::lock_guard lock(mu_);
  token_.script.push_back(Answer{.kind = Answer::Kind::Hang});
  return *this;
}

IdentityProvider& IdentityProvider::OnTokenRequest(std::function<void(const Request&)> hook) {
  std::lock_guard lock(mu_);
  // Replaces any earlier hook; only one is kept.
  token_.hook = std::move(hook);
  return *this;
}

std::vector<StampedRequest> IdentityProvider::DeviceRequests() const {
  std::lock_guard lock(mu_);
  // Returns a copy, so the caller may read it while more requests arrive.
  return device_.log;
}

std::vector<StampedRequest> IdentityProvider::TokenRequests() const {
  std::lock_guard lock(mu_);
  return token_.log;
}

}  // namespace fakes
