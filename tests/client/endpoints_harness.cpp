/*
 * Drives each Call row through a real client against a fake control plane whose route for the
 * row's path answers 503 and then 200. The first request's method, raw target, JSON body and
 * Idempotency-Key are checked. Read and Create rows must send the same request again and decode
 * the 200. Once rows must stop after one try, and are then run against a fake that answers 200 at
 * once. MakeClient gives every run one retry, automatic keys and a sleep that returns at once.
 */
#include "tests/client/endpoints_harness.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "client/pipeline_access.h"
#include "core/ascii.h"
#include "tests/fakes/control_plane.h"

namespace endpoints_test {
namespace {

// The 503 body; its error text reappears in the message that a Once row must hand back.
constexpr const char* kBusy = R"({"error":"busy"})";

// A generated key must be exactly 32 lowercase hex digits; any other length or an uppercase digit
// fails.
bool IsKey(const std::string& key) {
  if (key.size() != 32) return false;
  return std::all_of(key.begin(), key.end(), core::IsLowerHexDigitASCII);
}

// Bodies compare as parsed JSON, so key order and spacing do not matter; a sent body that does not
// parse becomes a discarded value, which compares unequal to any wanted body.
void ExpectBody(const fakes::Request& got, const std::string& want) {
  if (want.empty()) {
    EXPECT_EQ(got.body, "");
    EXPECT_FALSE(got.HasHeader("Content-Type"));
    return;
  }
  EXPECT_EQ(got.Header("Content-Type"), "application/json");
  auto gotJSON = nlohmann::json::parse(got.body, nullptr, false);
  auto wantJSON = nlohmann::json::parse(want, nullptr, false);
  ASSERT_FALSE(wantJSON.is_discarded()) << "wanted body is not JSON: " << want;
  EXPECT_EQ(gotJSON, wantJSON) << "body sent: " << got.body;
}

void ExpectSummary(const Summary& got, const std::string& want) {
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(*got, want);
}

// Routes match on the path alone, so the query is cut: "/v1/batches?after=a1&limit=50" routes as
// "/v1/batches", and a target without '?' is kept whole.
std::string PathOf(const std::string& target) { return target.substr(0, target.find('?')); }

void RunOne(const Call& call) {
  SCOPED_TRACE(call.name);
  {
    fakes::ControlPlane cp;
    cp.On(call.method, PathOf(call.target)).Reply(503, kBusy).Reply(200, call.answer);
    const client::Client c = MakeClient(cp.URL());
    const Summary got = call.run(c);
    const auto requests = cp.Requests();
    ASSERT_FALSE(requests.empty()) << "no request sent";
    const fakes::Request& first = requests.front();
    EXPECT_EQ(first.method, call.method);
    EXPECT_EQ(first.target, call.target);
    ExpectBody(first, call.body);
    // Only Create rows may carry a key; reads and once calls must send none.
    EXPECT_EQ(first.HasHeader("Idempotency-Key"), call.attempts == Attempts::Create);
    if (call.attempts == Attempts::Create) {
      EXPECT_TRUE(IsKey(first.Header("Idempotency-Key")));
    }

    if (call.attempts == Attempts::Once) {
      EXPECT_EQ(requests.size(), 1u) << "a once call was repeated";
      ASSERT_FALSE(got.has_value());
      // Unchanged: no context added, the typed error still inside.
      EXPECT_EQ(got.error().message(), "busy (HTTP 503)");
      EXPECT_EQ(client::StatusCode(got.error()), 503);
    } else {
      ASSERT_EQ(requests.size(), 2u) << "not retried after 503";
      const fakes::Request& second = requests.back();
      EXPECT_EQ(second.target, first.target);
      EXPECT_EQ(second.body, first.body);
      // The retry must reuse the first key rather than draw a new one, or the server could not
      // tell the two attempts apart.
      EXPECT_EQ(second.Header("Idempotency-Key"), first.Header("Idempotency-Key"));
      ExpectSummary(got, call.want);
    }
  }
  if (call.attempts == Attempts::Once) {
    fakes::ControlPlane cp;
    cp.On(call.method, PathOf(call.target)).Reply(200, call.answer);
    const client::Client c = MakeClient(cp.URL());
    ExpectSummary(call.run(c), call.want);
    EXPECT_EQ(cp.Count(), 1u);
  }
}

}  // namespace

core::Context Bg() { return core::Context::Background(); }

client::Client MakeClient(const std::string& url) {
  auto c = client::New(url, "tok", {client::WithRetries(1), client::WithAutoIdempotency()});
  EXPECT_TRUE(c.has_value());
  // Replaces the wait between attempts with one that returns Ok at once, so the retry after a 503
  // costs no time.
  client::PipelineAccess::SetSleep(*c, [](const core::Context&, core::Clock::duration) { return core::Ok(); });
  return *c;
}

void RunCalls(std::span<const Call> calls) {
  for (const Call& call : calls) RunOne(call);
}

void ExpectNotFound(const std::function<std::vector<Summary>(const Client&)>& gets) {
  fakes::ControlPlane cp;  // answers 404 on every path without a route
  const Client c = MakeClient(cp.URL());
  int row = 0;
  for (const Summary& got : gets(c)) {
    SCOPED_TRACE("call " + std::to_string(row++));
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(client::IsNotFound(got.error())) << got.error().message();
  }
}

}  // namespace endpoints_test
