#pragma once
// A fake identity provider for the browser login: the device authorization
// and token endpoints of RFC 8628 on 127.0.0.1, with scripted answers, and
// the time each request arrived read from a clock the test chooses (a
// VirtualClock, so that a poll at 5 s intervals runs without waiting).
//
//   fakes::VirtualClock clock;
//   fakes::IdentityProvider idp(clock.NowFn());
//   idp.DeviceGrant({.deviceCode = "dc", .userCode = "ABCD-EFGH", .uri = idp.URL() + "/activate"});
//   idp.TokenError("authorization_pending").TokenError("slow_down").TokenGrant("at-1");
//   ... poll with clock.NowFn() and clock.SleepFn() ...
//   EXPECT_EQ(idp.TokenRequests()[1].at - idp.TokenRequests()[0].at, 10s);
//
// Each endpoint gives out its answers in the order scripted; the last one
// repeats. An endpoint without a script answers 500.
//
// Thread-safety: every method may be called from any thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "apitypes/platform.h"
#include "core/context.h"
#include "core/error.h"
#include "tests/fakes/control_plane.h"

namespace fakes {

/// Time that moves only when someone sleeps on it: Sleep returns at once,
/// having moved the clock on by the time asked for (unless the context has
/// ended: then it returns the context's error and the clock stays).
class VirtualClock {
 public:
  core::Clock::time_point Now() const;
  core::Status Sleep(const core::Context& ctx, core::Clock::duration d);
  /// Every wait asked for, in order.
  std::vector<core::Clock::duration> Sleeps() const;

  /// Now and Sleep as functions, for a Runtime or the fake below.
  std::function<core::Clock::time_point()> NowFn();
  std::function<core::Status(const core::Context&, core::Clock::duration)> SleepFn();

 private:
  mutable std::mutex mu_;
  core::Clock::time_point now_{};  // the clock's epoch; only differences matter
  std::vector<core::Clock::duration> sleeps_;
};

/// A request with the time it arrived.
struct StampedRequest {
  core::Clock::time_point at;
  Request request;
};

/// The fields of a device authorization answer; left-out ones are omitted.
struct DeviceAnswer {
  std::string deviceCode;
  std::string userCode;
  std::string uri;          // verification_uri
  std::string uriComplete;  // verification_uri_complete
  int64_t expiresIn = 0;    // 0: left out
  int64_t interval = 0;     // 0: left out
};

class IdentityProvider {
 public:
  explicit IdentityProvider(std::function<core::Clock::time_point()> clock = [] { return core::Clock::now(); });

  /// "http://127.0.0.1:PORT".
  std::string URL() const { return plane_.URL(); }
  std::string DeviceEndpoint() const { return URL() + "/device"; }
  std::string TokenEndpoint() const { return URL() + "/token"; }
  /// A discovery record of the control plane that points here.
  apitypes::SSOInfo Info(std::string clientID = "halvon-cli", std::string displayName = "Fake SSO") const;

  // ---- the device authorization endpoint ----
  IdentityProvider& DeviceReply(int status, std::string body);
  /// 200 with the JSON of `answer`.
  IdentityProvider& DeviceGrant(const DeviceAnswer& answer);

  // ---- the token endpoint ----
  IdentityProvider& TokenReply(int status, std::string body);
  /// `{"error":"<code>"}` with `status`.
  IdentityProvider& TokenError(std::string code, int status = 400);
  /// 200 with `{"access_token":"<token>","token_type":"Bearer"}`.
  IdentityProvider& TokenGrant(std::string accessToken);
  /// Closes the connection without an answer.
  IdentityProvider& TokenDrop();
  /// Never answers (until the fake stops).
  IdentityProvider& TokenHang();
  /// Runs `hook` as each token request arrives, before it is answered.
  IdentityProvider& OnTokenRequest(std::function<void(const Request&)> hook);

  std::vector<StampedRequest> DeviceRequests() const;
  std::vector<StampedRequest> TokenRequests() const;

 private:
  struct Endpoint {
    std::vector<Answer> script;
    size_t next = 0;
    std::vector<StampedRequest> log;
    std::function<void(const Request&)> hook;
  };
  Answer Play(Endpoint& endpoint, const Request& r);

  std::function<core::Clock::time_point()> clock_;
  mutable std::mutex mu_;
  Endpoint device_;
  Endpoint token_;
  ControlPlane plane_;  // last: it stops serving before the scripts go
};

}  // namespace fakes
