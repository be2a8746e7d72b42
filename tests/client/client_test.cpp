/*
 * Exercises the API client's request pipeline against an in-process fake control plane. It covers
 * how New parses server text, retry counts and the wait schedule, and which requests may be
 * repeated under which idempotency key. It also covers body encoding and the decode size cap,
 * error bodies parsed into typed errors, redirect handling, the version callback, the debug log,
 * and one client shared across threads. Most tests build the client through Fixture, which records
 * the waits between attempts instead of sleeping, so waits compare exactly and tests stay fast.
 * Requests go through PipelineAccess::Do with a context, method, path, optional request record and
 * optional answer record. Replies queued on a route answer successive attempts in order, and the
 * fake's request log and counts are then checked.
 */
#include "client/client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "client/pipeline_access.h"
#include "core/duration.h"
#include "tests/fakes/control_plane.h"

namespace {

using namespace std::chrono_literals;
using client::PipelineAccess;

// Background context with no deadline, cancel or idempotency key, as IdempotencyKeyFrom(Bg())
// returning "" shows; each test adds only the context options it means to test.
core::Context Bg() { return core::Context::Background(); }

// A client on the fake whose waits between attempts are recorded instead of
// slept (an ended context still ends them, as the real wait does).
struct Fixture {
  // Each Fixture owns its own fake server and request log; Make passes its URL to client::New.
  fakes::ControlPlane cp;
  // Every wait the client asked for, in order, including one ended by the context; tests compare
  // it with retryDelay(1) up to retryDelay(attempts - 1).
  std::vector<core::Clock::duration> waits;

  // EXPECT_TRUE rather than ASSERT_TRUE, since gtest's ASSERT macros can only be used in functions
  // returning void. The sleep is swapped after New, so it takes the place of any WithSleep among
  // the options.
  client::Client Make(std::vector<client::Option> options = {}, std::string token = "tok") {
    auto c = client::New(cp.URL(), token, std::move(options));
    EXPECT_TRUE(c.has_value());
    // Returns the context's error once the context has ended, so a cancel or deadline during a
    // wait still stops the retry loop as a real sleep would; otherwise it returns at once without
    // sleeping.
    PipelineAccess::SetSleep(*c, [this](const core::Context& ctx, core::Clock::duration d) -> core::Status {
      waits.push_back(d);
      if (auto err = ctx.Err()) return core::Fail(*err);
      return core::Ok();
    });
    return *c;
  }
};

// Error body naming its attempt, e.g. Numbered(3) gives {"error":"attempt 3"}, so the final error
// text shows which attempt's answer the call kept.
std::string Numbered(int n) { return R"({"error":"attempt )" + std::to_string(n) + R"("})"; }

// ---- New ------------------------------------------------------------------------

TEST(NewTest, ServerTexts) {
  // One server text and its outcome; an empty wantServer chooses the failure branch below.
  struct Case {
    std::string server;
    std::string wantServer;  // empty: an error is wanted
    std::string wantError;
  };
  // A single trailing slash is trimmed ("/base/" becomes "/base") but only one ("//" keeps "/"); a
  // scheme and a host are required, so bare hosts, "host:port", an empty host and malformed hosts
  // fail quoting the text. An empty server gets its own message.
  const Case cases[] = {
      {"", "", "no server configured - run 'halvon-ai login' or pass --server"},
      {"https://api.example.com", "https://api.example.com", ""},
      {"https://api.example.com/", "https://api.example.com", ""},
      {"https://api.example.com//", "https://api.example.com/", ""},
      {"https://api.example.com/base/", "https://api.example.com/base", ""},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080", ""},
      {"api.example.com", "", R"(invalid server URL "api.example.com")"},
      {"api.example.com/", "", R"(invalid server URL "api.example.com/")"},
      {"localhost:8080", "", R"(invalid server URL "localhost:8080")"},
      {"http://", "", R"(invalid server URL "http://")"},
      {"https:///path", "", R"(invalid server URL "https:///path")"},
      {"http://[::1", "", R"(invalid server URL "http://[::1")"},
      {"http://a b.example", "", R"(invalid server URL "http://a b.example")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.server);
    auto got = client::New(c.server, "t");
    if (c.wantServer.empty()) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message(), c.wantError);
    } else {
      ASSERT_TRUE(got.has_value()) << got.error().message();
      EXPECT_EQ(got->Server(), c.wantServer);
    }
  }
}

// The base path in the server URL prefixes every request path, and a token adds "Bearer <token>"
// while an empty token sends no Authorization header at all. A plain GET without key options sends
// no User-Agent, Idempotency-Key or Content-Type.
TEST(NewTest, BasePathAndTokenReachEveryRequest) {
  fakes::ControlPlane cp;
  // The route includes /base because the client joins the prefix before sending, so the fake sees
  // the full target.
  cp.On("GET", "/base/v1/x").Reply(200, "{}");
  for (std::string token : {"tok", ""}) {
    auto c = client::New(cp.URL() + "/base/", token);
    ASSERT_TRUE(c.has_value());
    // Null request and answer records: nothing is encoded or sent as a body, and the answer is not
    // decoded.
    ASSERT_TRUE(PipelineAccess::Do(*c, Bg(), "GET", "/v1/x", nullptr, nullptr));
    auto got = cp.Last();
    EXPECT_EQ(got.target, "/base/v1/x");
    EXPECT_EQ(got.HasHeader("Authorization"), !token.empty());
    if (!token.empty()) {
      EXPECT_EQ(got.Header("Authorization"), "Bearer tok");
    }
    EXPECT_FALSE(got.HasHeader("User-Agent"));
    EXPECT_FALSE(got.HasHeader("Idempotency-Key"));
    EXPECT_FALSE(got.HasHeader("Content-Type"));
  }
}

// Options apply in the order given; each positive WithRetries replaces the earlier count, while
// zero or a negative count is ignored, not reset. Attempts are retries plus one: {3, 0} keeps 3
// and gives 4, {3, 1} gives 2, no option gives 1.
TEST(NewTest, OptionsApplyInOrderAndRetriesIgnoreNonPositive) {
  struct Case {
    std::vector<int> retries;  // WithRetries calls, in order
    size_t wantAttempts;
  };
  const Case cases[] = {{{}, 1}, {{2}, 3}, {{-1}, 1}, {{0}, 1}, {{3, 0}, 4}, {{3, -2}, 4}, {{3, 1}, 2}};
  for (const auto& c : cases) {
    Fixture f;
    // One queued 503 answers every attempt here, so the fake's request count equals the attempts
    // made.
    f.cp.On("GET", "/v1/x").Reply(503);
    std::vector<client::Option> options;
    for (int n : c.retries) options.push_back(client::WithRetries(n));
    auto cl = f.Make(options);
    EXPECT_FALSE(PipelineAccess::Do(cl, Bg(), "GET", "/v1/x", nullptr, nullptr));
    EXPECT_EQ(f.cp.Count(), c.wantAttempts);
  }
}

// ---- Attempts and waits ------------------------------------------------------------

TEST(RetryTest, RetryDelaySchedule) {
  // The delay starts at 0.5 s, doubles with each attempt and stops growing at 8 s: 500ms, 1s, 2s,
  // 4s, 8s, then 8s from the fifth on.
  const core::Duration want[] = {500ms, 1s, 2s, 4s, 8s, 8s, 8s};
  // The index is n - 1 because retryDelay takes the number of the attempt that just failed,
  // counted from 1.
  for (int n = 1; n <= 7; ++n) EXPECT_EQ(client::retryDelay(n), want[n - 1]) << n;
}

// GET is repeated only on 502, 503 and 504; 500, 429 and 404 are final. POST is repeated only on
// create paths that carry a key, automatic or from the context, with the context key winning.
// Restart, rotate, PATCH, PUT, DELETE and other methods go out once even with a key.
TEST(RetryTest, WhichRequestsAreRepeated) {
  struct Case {
    std::string name;
    std::string method;
    std::string path;
    // Whether WithAutoIdempotency is among the options.
    bool autoKey;
    // Key put in the context with WithIdempotencyKey; empty for none.
    std::string contextKey;
    // Replies queued on the route, one per attempt in order.
    std::vector<int> statuses;
    size_t wantAttempts;
    int wantStatus;       // 0: success
    // Whether every attempt must carry an Idempotency-Key header.
    bool wantKey;
  };
  const Case cases[] = {
      {"get 503 503 200", "GET", "/v1/x", false, "", {503, 503, 200}, 3, 0, false},
      {"get three 503", "GET", "/v1/x", false, "", {503, 503, 503}, 3, 503, false},
      {"get 502 504 200", "GET", "/v1/x", false, "", {502, 504, 200}, 3, 0, false},
      {"get 500", "GET", "/v1/x", false, "", {500, 200}, 1, 500, false},
      {"get 429", "GET", "/v1/x", false, "", {429, 200}, 1, 429, false},
      {"get 404", "GET", "/v1/x", false, "", {404, 200}, 1, 404, false},
      {"create auto key", "POST", "/v1/model-placements", true, "", {503, 503, 200}, 3, 0, true},
      {"dry run auto key", "POST", "/v1/model-placements?dryRun=true", true, "", {503, 200}, 2, 0, true},
      {"import auto key", "POST", "/v1/models/import", true, "", {504, 200}, 2, 0, true},
      {"create without key", "POST", "/v1/model-placements", false, "", {503, 200}, 1, 503, false},
      {"create context key", "POST", "/v1/model-placements", false, "ctx-key", {503, 200}, 2, 0, true},
      {"context key beats auto key", "POST", "/v1/model-placements", true, "ctx-key", {503, 200}, 2, 0, true},
      {"restart", "POST", "/v1/model-placements/p1/restart", true, "", {503, 200}, 1, 503, false},
      {"rotate with context key", "POST", "/v1/keys/k1/rotate", true, "ctx-key", {503, 200}, 1, 503, false},
      {"patch", "PATCH", "/v1/model-placements/p1", true, "ctx-key", {503, 200}, 1, 503, false},
      {"put", "PUT", "/v1/secrets/s1", true, "", {503, 200}, 1, 503, false},
      {"delete", "DELETE", "/v1/model-placements/p1", true, "", {503, 200}, 1, 503, false},
      {"head-like other method", "OPTIONS", "/v1/x", false, "", {503, 200}, 1, 503, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    // The route is registered without the query, so the dryRun case still matches while r.target
    // below must keep "?dryRun=true".
    auto& route = f.cp.On(c.method, c.path.substr(0, c.path.find('?')));
    for (size_t i = 0; i < c.statuses.size(); ++i) {
      // Error replies get numbered bodies, and the success reply a record named "done" that proves
      // decoding into out.
      route.Reply(c.statuses[i], c.statuses[i] >= 400 ? Numbered(int(i) + 1) : R"({"name":"done"})");
    }
    // Two retries allow at most three attempts, the longest status list in the table.
    std::vector<client::Option> options{client::WithRetries(2)};
    if (c.autoKey) options.push_back(client::WithAutoIdempotency());
    auto cl = f.Make(options);
    core::Context ctx = c.contextKey.empty() ? Bg() : client::WithIdempotencyKey(Bg(), c.contextKey);
    apitypes::Placement in;
    in.Name = "p1";
    apitypes::Placement out;
    // Only POST, PATCH and PUT pass &in, so only they send a JSON body and Content-Type; the rest
    // pass nullptr.
    const bool hasBody = c.method == "POST" || c.method == "PATCH" || c.method == "PUT";
    auto status = hasBody ? PipelineAccess::Do(cl, ctx, c.method, c.path, &in, &out)
                          : PipelineAccess::Do(cl, ctx, c.method, c.path, nullptr, &out);

    auto requests = f.cp.Requests();
    ASSERT_EQ(requests.size(), c.wantAttempts);
    if (c.wantStatus == 0) {
      ASSERT_TRUE(status.has_value()) << status.error().message();
      EXPECT_EQ(out.Name, "done");
    } else {
      ASSERT_FALSE(status.has_value());
      // StatusCode reads the HTTP status from the typed error carried by the failed status.
      EXPECT_EQ(client::StatusCode(status.error()), c.wantStatus);
      // The last attempt's error, not the first's.
      EXPECT_EQ(status.error().message(),
                "attempt " + std::to_string(c.wantAttempts) + " (HTTP " + std::to_string(c.wantStatus) + ")");
    }
    // Waits of 0.5 s and 1 s before the second and third attempt.
    std::vector<core::Clock::duration> wantWaits;
    // A single attempt leaves this empty, so no wait is expected after the final failure or before
    // the first attempt.
    for (size_t i = 1; i < c.wantAttempts; ++i) wantWaits.push_back(client::retryDelay(int(i)));
    EXPECT_EQ(f.waits, wantWaits);

    // Empty when no key was sent, so the equality check in the loop also holds for unkeyed
    // requests.
    const std::string firstKey = requests[0].Header("Idempotency-Key");
    for (const auto& r : requests) {
      EXPECT_EQ(r.target, c.path);
      EXPECT_EQ(r.HasHeader("Idempotency-Key"), c.wantKey);
      EXPECT_EQ(r.Header("Idempotency-Key"), firstKey);  // the same key on every attempt
      EXPECT_EQ(r.body, requests[0].body);                 // the same bytes on every attempt
      EXPECT_EQ(r.Header("Content-Type"), hasBody ? "application/json" : "");
    }
    // An automatic key is 32 lowercase hex characters.
    if (c.wantKey && c.contextKey.empty()) {
      ASSERT_EQ(firstKey.size(), 32u);
      EXPECT_EQ(firstKey.find_first_not_of("0123456789abcdef"), std::string::npos) << firstKey;
    }
    // A key from the context is sent unchanged.
    if (c.wantKey && !c.contextKey.empty()) {
      EXPECT_EQ(firstKey, c.contextKey);
    }
  }
}

// Automatic keys are made per Do call, not per client: two creates on one client carry different
// keys, while the attempts of one call share a key, as checked above.
TEST(RetryTest, AutomaticKeysDifferPerCall) {
  Fixture f;
  f.cp.On("POST", "/v1/model-placements").Reply(200, "{}");
  auto cl = f.Make({client::WithAutoIdempotency()});
  ASSERT_TRUE(PipelineAccess::Do(cl, Bg(), "POST", "/v1/model-placements", nullptr, nullptr));
  ASSERT_TRUE(PipelineAccess::Do(cl, Bg(), "POST", "/v1/model-placements", nullptr, nullptr));
  auto r = f.cp.Requests();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_NE(r[0].Header("Idempotency-Key"), r[1].Header("Idempotency-Key"));
}

// A dropped connection or a 200 whose body is cut short counts as a transport failure and follows
// the same rule as a 5xx. A GET or a keyed create is repeated; an unkeyed create, a PATCH or a
// DELETE is not, keyed or not, including after a warm-up GET.
TEST(RetryTest, TransportFailuresAreRetriedOnlyWhenRepeatable) {
  struct Case {
    std::string name;
    std::string method;
    std::string path;
    bool autoKey;
    bool cut;       // the answer's body is cut short instead of the connection dropped
    bool warmUp;    // a GET first, so that the request could ride a reused connection
    size_t wantAttempts;
    bool wantOK;
  };
  const Case cases[] = {
      {"get", "GET", "/v1/x", false, false, false, 3, true},
      {"get body cut", "GET", "/v1/x", false, true, false, 3, true},
      {"keyed create", "POST", "/v1/model-placements", true, false, false, 3, true},
      {"create without key", "POST", "/v1/model-placements", false, false, false, 1, false},
      {"patch", "PATCH", "/v1/model-placements/p", true, false, false, 1, false},
      {"patch on a warm client", "PATCH", "/v1/model-placements/p", true, false, true, 1, false},
      {"delete on a warm client", "DELETE", "/v1/model-placements/p", true, false, true, 1, false},
      {"patch body cut", "PATCH", "/v1/model-placements/p", true, true, false, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.cp.On("GET", "/warm").Reply(200, "{}");
    auto& route = f.cp.On(c.method, c.path);
    // Two broken replies, then a success: a repeatable request needs exactly three attempts with
    // two retries, and any other request stops after the first.
    for (int i = 0; i < 2; ++i) {
      if (c.cut) {
        // Status 200 with the truncated body {"name":, so the failure shows while the body is read
        // rather than at connect.
        route.CutBody(200, R"({"name":)");
      } else {
        route.Drop();
      }
    }
    route.Reply(200, "{}");
    std::vector<client::Option> options{client::WithRetries(2)};
    if (c.autoKey) options.push_back(client::WithAutoIdempotency());
    auto cl = f.Make(options);
    if (c.warmUp) {
      // The warm-up goes to /warm, so counting by method and path below counts only the tested
      // request.
      ASSERT_TRUE(PipelineAccess::Do(cl, Bg(), "GET", "/warm", nullptr, nullptr));
    }
    auto status = PipelineAccess::Do(cl, Bg(), c.method, c.path, nullptr, nullptr);
    EXPECT_EQ(status.has_value(), c.wantOK) << (status ? "" : status.error().message());
    EXPECT_EQ(f.cp.Count(c.method, c.path), c.wantAttempts);
    if (!status) {
      EXPECT_EQ(client::AsError(status.error()), nullptr);  // no typed API error
    }
  }
}

// The only retry test on the default sleep: two retries after 503s must take at least the 0.5 s
// and 1 s waits. Only a lower bound is checked, since scheduling can lengthen the waits.
TEST(RetryTest, RealWaitsBetweenAttempts) {
  fakes::ControlPlane cp;
  cp.On("GET", "/v1/x").Reply(503).Reply(503).Reply(200, "{}");
  auto c = client::New(cp.URL(), "t", {client::WithRetries(2)});
  ASSERT_TRUE(c.has_value());
  auto start = core::Clock::now();
  ASSERT_TRUE(PipelineAccess::Do(*c, Bg(), "GET", "/v1/x", nullptr, nullptr));
  EXPECT_GE(core::Clock::now() - start, 1500ms);  // 0.5 s + 1 s
  EXPECT_EQ(cp.Count(), 3u);
}

// WithSleep receives each wait, 500ms then 1000ms for two retries. A sleep that fails ends the
// call at once with the last HTTP error rather than the sleep's own error, and no further request
// is sent.
TEST(RetryTest, WithSleepTakesTheWaitsAndItsFailureEndsTheCall) {
  fakes::ControlPlane cp;
  cp.On("GET", "/v1/x").Reply(503).Reply(503).Reply(200, "{}");
  std::vector<core::Clock::duration> waits;
  auto c = client::New(cp.URL(), "t", {client::WithRetries(2), client::WithSleep([&](const core::Context&, core::Clock::duration d) {
                                          waits.push_back(d);
                                          return core::Ok();
                                        })});
  ASSERT_TRUE(c.has_value());
  ASSERT_TRUE(PipelineAccess::Do(*c, Bg(), "GET", "/v1/x", nullptr, nullptr));
  EXPECT_EQ(waits, (std::vector<core::Clock::duration>{500ms, 1000ms}));
  EXPECT_EQ(cp.Count(), 3u);

  // A wait that fails ends the call with the previous attempt's error.
  fakes::ControlPlane busy;
  // Only one request reaches this server, so the queued 200 is never used.
  busy.On("GET", "/v1/x").Reply(503, R"({"error":"busy"})").Reply(200, "{}");
  auto d = client::New(busy.URL(), "t", {client::WithRetries(2), client::WithSleep([](const core::Context&, core::Clock::duration) {
                                           return core::Status(core::Fail("stopped"));
                                         })});
  ASSERT_TRUE(d.has_value());
  auto status = PipelineAccess::Do(*d, Bg(), "GET", "/v1/x", nullptr, nullptr);
  ASSERT_FALSE(status.has_value());
  // The 503 body's error with its status appended, not the sleep's "stopped".
  EXPECT_EQ(status.error().message(), "busy (HTTP 503)");
  EXPECT_EQ(busy.Count(), 1u);
}

// The sleep cancels the outer context and then runs the real SleepFor on the wait's context. The
// call must end with the 503 and its status, not a cancel error, and without a second request.
TEST(RetryTest, CancelDuringWaitReturnsPreviousAttemptsError) {
  fakes::ControlPlane cp;
  cp.On("GET", "/v1/x").Reply(503, R"({"error":"busy"})").Reply(200, "{}");
  auto [ctx, cancel] = core::WithCancel(Bg());
  // The cancel comes once the wait has begun; the wait then ends as the real one does.
  auto c = client::New(cp.URL(), "t", {client::WithRetries(2), client::WithSleep([cancelNow = cancel](const core::Context& waitCtx, core::Clock::duration d) {
                                          cancelNow();
                                          return core::SleepFor(waitCtx, d);
                                        })});
  ASSERT_TRUE(c.has_value());
  auto status = PipelineAccess::Do(*c, ctx, "GET", "/v1/x", nullptr, nullptr);
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().message(), "busy (HTTP 503)");
  EXPECT_EQ(client::StatusCode(status.error()), 503);
  EXPECT_EQ(cp.Count(), 1u);
}

// A cancel while an attempt is in flight ends the call with ErrCanceled and is never retried: one
// request and no waits.
TEST(RetryTest, CancelOfHangingRequestFromAnotherThreadIsNotRetried) {
  Fixture f;
  // Hang: the fake never answers, so only the cancel can end the attempt.
  f.cp.On("GET", "/v1/x").Hang();
  auto cl = f.Make({client::WithRetries(2)});
  auto [ctx, cancel] = core::WithCancel(Bg());
  std::thread canceller([&f, c = cancel] {
    // Waits until the fake has seen the request, so the cancel hits the in-flight attempt instead
    // of arriving before it is sent.
    f.cp.WaitForRequests(1);
    c();
  });
  auto status = PipelineAccess::Do(cl, ctx, "GET", "/v1/x", nullptr, nullptr);
  // Joined before any ASSERT can return early, since destroying a joinable std::thread calls
  // std::terminate.
  canceller.join();
  ASSERT_FALSE(status.has_value());
  EXPECT_TRUE(core::Is(status.error(), core::ErrCanceled)) << status.error().message();
  EXPECT_EQ(f.cp.Count(), 1u);
  EXPECT_TRUE(f.waits.empty());
}

// A context deadline during a hanging attempt ends the call with ErrDeadlineExceeded, and that is
// not retried either.
TEST(RetryTest, DeadlineEndsAttempt) {
  Fixture f;
  f.cp.On("GET", "/v1/x").Hang();
  auto cl = f.Make({client::WithRetries(2)});
  // Long enough for the request to reach the fake on a loaded machine under the sanitizers.
  auto [ctx, cancel] = core::WithTimeout(Bg(), 2s);
  auto status = PipelineAccess::Do(cl, ctx, "GET", "/v1/x", nullptr, nullptr);
  ASSERT_FALSE(status.has_value());
  EXPECT_TRUE(core::Is(status.error(), core::ErrDeadlineExceeded)) << status.error().message();
  EXPECT_EQ(f.cp.Count(), 1u);
}

// ---- Bodies ----------------------------------------------------------------------

TEST(BodyTest, RequestRecordIsEncodedWithEscapes) {
  Fixture f;
  f.cp.On("PUT", "/v1/x").Reply(200, "");
  auto cl = f.Make();
  apitypes::Placement in;
  in.Name = "<a&b>";
  ASSERT_TRUE(PipelineAccess::Do(cl, Bg(), "PUT", "/v1/x", &in, nullptr));
  EXPECT_EQ(f.cp.Last().body, R"({"name":"\u003ca\u0026b\u003e"})");
}

// Decoding 2xx bodies: an empty body leaves the record as it was; keys match regardless of case
// and unknown keys are skipped; invalid JSON fails. The size cap of 4u << 20 = 4,194,304 bytes is
// inclusive.
TEST(BodyTest, SuccessAnswers) {
  struct Case {
    std::string name;
    std::string body;
    bool wantOK;
    std::string wantName;  // of the decoded record, which starts as "before"
  };
  const size_t cap = 4u << 20;
  // The cap minus the 11 bytes of {"name":""}, so the "exactly the cap" body is 4,194,304 bytes
  // long and one more 'a' exceeds it.
  const std::string filler(cap - std::string(R"({"name":""})").size(), 'a');
  const Case cases[] = {
      {"empty body keeps the record", "", true, "before"},
      {"keys without regard to case, unknown keys ignored", R"({"NAME":"p","nope":1})", true, "p"},
      {"invalid json", "<html>", false, "before"},
      {"exactly the cap", R"({"name":")" + filler + R"("})", true, filler},
      {"one byte over the cap", R"({"name":")" + filler + R"(a"})", false, "before"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.cp.On("GET", "/v1/x").Reply(200, c.body);
    // Retries are on so that the single request below shows a decoding failure is never retried.
    auto cl = f.Make({client::WithRetries(2)});
    apitypes::Placement out;
    out.Name = "before";
    auto status = PipelineAccess::Do(cl, Bg(), "GET", "/v1/x", nullptr, &out);
    EXPECT_EQ(status.has_value(), c.wantOK);
    // Failing cases expect "before": a failed decode must leave the record untouched.
    EXPECT_EQ(out.Name, c.wantName);
    EXPECT_EQ(f.cp.Count(), 1u);  // a decoding error is not retried
    if (!status) {
      EXPECT_EQ(client::AsError(status.error()), nullptr);
    }
  }
}

// A 5 MiB body is read only up to the cap, so the decoder sees JSON cut short and reports its
// end-of-input error rather than a size error.
TEST(BodyTest, BodyCutAtTheCapIsTheDecodingError) {
  Fixture f;
  f.cp.On("GET", "/v1/x").Reply(200, R"({"name":")" + std::string(5u << 20, 'a') + R"("})");
  auto cl = f.Make();
  apitypes::Placement out;
  auto status = PipelineAccess::Do(cl, Bg(), "GET", "/v1/x", nullptr, &out);
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().message(), "unexpected end of JSON input");
}

// ---- Errors ----------------------------------------------------------------------

TEST(ErrorTest, ErrorBodies) {
  struct Case {
    std::string name;
    int status;
    std::string body;
    // Value for the X-Request-Id header; empty means the header is not sent.
    std::string headerID;
    std::string wantMessage, wantCode, wantRequestID, wantText;
  };
  const Case cases[] = {
      {"error record", 400, R"({"error":"x","code":"y","requestId":"r1"})", "r2", "x", "y", "r1", "x (HTTP 400)"},
      {"record without request id", 409, R"({"error":"x"})", "r2", "x", "", "r2", "x (HTTP 409)"},
      {"plain text", 502, "  <html>bad gateway</html>\n", "r2", "<html>bad gateway</html>", "", "r2",
       "<html>bad gateway</html> (HTTP 502)"},
      {"empty error counts as text", 400, R"({"error":"","code":"c","requestId":"r1"})", "r2",
       R"({"error":"","code":"c","requestId":"r1"})", "", "r2",
       R"({"error":"","code":"c","requestId":"r1"} (HTTP 400))"},
      {"json that is no record", 500, "[1,2]", "", "[1,2]", "", "", "[1,2] (HTTP 500)"},
      {"empty body", 404, "", "", "", "", "", "HTTP 404"},
      {"white space body", 403, " \n\t", "r9", "", "", "r9", "HTTP 403"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    fakes::Headers headers;
    if (!c.headerID.empty()) headers.emplace_back("X-Request-Id", c.headerID);
    f.cp.On("GET", "/v1/x").Reply(c.status, c.body, headers);
    auto cl = f.Make();
    auto status = PipelineAccess::Do(cl, Bg(), "GET", "/v1/x", nullptr, nullptr);
    ASSERT_FALSE(status.has_value());
    // AsError returns the typed client error inside the status, or nullptr when there is none.
    const client::Error* api = client::AsError(status.error());
    ASSERT_NE(api, nullptr);
    EXPECT_EQ(api->StatusCode, c.status);
    EXPECT_EQ(api->Message, c.wantMessage);
    EXPECT_EQ(api->Code, c.wantCode);
    EXPECT_EQ(api->RequestID, c.wantRequestID);
    EXPECT_EQ(status.error().message(), c.wantText);
    EXPECT_EQ(api->Text(), c.wantText);
  }
}

// The details list and the noCapacity block of an error record are decoded into Details and
// NoCapacity, with nextStart parsed as a time and formatted back in RFC 3339.
TEST(ErrorTest, DetailsAndNoCapacity) {
  Fixture f;
  f.cp.On("POST", "/v1/model-placements")
      .Reply(409, R"({"error":"no capacity","code":"NoCapacity",
        "details":[{"field":"flavor","reason":"full","message":"m"}],
        "noCapacity":{"flavor":"h100","replicas":2,"nextStart":"2026-03-01T10:00:00Z","slotsPath":"/v1/slots"}})");
  auto cl = f.Make();
  auto status = PipelineAccess::Do(cl, Bg(), "POST", "/v1/model-placements", nullptr, nullptr);
  ASSERT_FALSE(status.has_value());
  const client::Error* api = client::AsError(status.error());
  ASSERT_NE(api, nullptr);
  ASSERT_EQ(api->Details.size(), 1u);
  EXPECT_EQ(api->Details[0].Field, "flavor");
  EXPECT_EQ(api->Details[0].Reason, "full");
  ASSERT_TRUE(api->NoCapacity.has_value());
  EXPECT_EQ(api->NoCapacity->Flavor, "h100");
  EXPECT_EQ(api->NoCapacity->Replicas, 2);
  ASSERT_TRUE(api->NoCapacity->NextStart.has_value());
  EXPECT_EQ(api->NoCapacity->NextStart->FormatRFC3339(), "2026-03-01T10:00:00Z");
  EXPECT_EQ(api->NoCapacity->SlotsPath, "/v1/slots");
}

// ToError turns a client::Error into a core::Error. AsError, StatusCode and IsNotFound still find
// it under two Wrap layers, whose messages join with ": ". A plain core::Error gives nullptr,
// status 0 and false.
TEST(ErrorTest, FoundThroughWrapping) {
  client::Error e;
  e.StatusCode = 404;
  core::Error err = client::ToError(e);
  core::Error wrapped = core::Error::Wrap("placement \"p\"", core::Error::Wrap("show", err));
  EXPECT_TRUE(client::IsNotFound(err));
  EXPECT_TRUE(client::IsNotFound(wrapped));
  EXPECT_EQ(client::StatusCode(wrapped), 404);
  // The inner text is only "HTTP 404" because Message is empty.
  EXPECT_EQ(wrapped.message(), "placement \"p\": show: HTTP 404");
  core::Error plain("connection refused");
  EXPECT_EQ(client::AsError(plain), nullptr);
  EXPECT_EQ(client::StatusCode(core::Error::Wrap("x", plain)), 0);
  EXPECT_FALSE(client::IsNotFound(plain));
}

// ---- Redirects ---------------------------------------------------------------------

TEST(RedirectTest, FollowedOnSameHostAndRefusedAsAnswerWhenNot) {
  Fixture f;
  fakes::ControlPlane other;
  // Relative Location, resolved against the client's own server.
  f.cp.On("GET", "/v1/moved").Reply(301, "", {{"Location", "/v1/here"}});
  f.cp.On("GET", "/v1/here").Reply(200, R"({"name":"here"})");
  f.cp.On("GET", "/v1/away").Reply(302, "", {{"Location", other.URL() + "/v1/there"}});
  other.On("GET", "/v1/there").Reply(200, R"({"name":"there"})");
  f.cp.On("GET", "/v1/stuck").Reply(302, "");
  auto cl = f.Make({client::WithRetries(2)});

  apitypes::Placement out;
  ASSERT_TRUE(PipelineAccess::Do(cl, Bg(), "GET", "/v1/moved", nullptr, &out));
  EXPECT_EQ(out.Name, "here");
  EXPECT_EQ(f.cp.Last().Header("Authorization"), "Bearer tok");

  ASSERT_TRUE(PipelineAccess::Do(cl, Bg(), "GET", "/v1/away", nullptr, &out));
  EXPECT_EQ(out.Name, "there");
  // The token is not sent to the other server after a cross-host redirect.
  EXPECT_FALSE(other.Last().HasHeader("Authorization"));

  auto status = PipelineAccess::Do(cl, Bg(), "GET", "/v1/stuck", nullptr, &out);
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(client::StatusCode(status.error()), 302);
  EXPECT_EQ(status.error().message(), "unexpected redirect (HTTP 302)");
  EXPECT_EQ(f.cp.Count("GET", "/v1/stuck"), 1u);
}

// A redirect the transport refuses is the server's final answer: sent once,
// never retried (a keyed create included), and never a success. A change
// answered 301, 302 or 303 on its own server is refused too: the GET it
// would become is not the change.
TEST(RedirectTest, RefusedRedirectsAreFinal) {
  // Target of the Location header: another fake server, the same server by relative path, or an
  // ftp URL.
  enum class To { Other, Same, Ftp };
  struct Case {
    std::string method;
    std::string path;
    int status;
    To to;
    bool withBody;
    // Text that must appear somewhere in the error message.
    std::string want;
  };
  const Case cases[] = {
      {"POST", "/v1/model-placements", 307, To::Other, true, "redirect of a request with a body to another origin"},
      {"DELETE", "/v1/model-placements/p", 301, To::Other, false, "redirect of a DELETE request to another origin"},
      {"POST", "/v1/model-placements/p/restart", 308, To::Other, false, "redirect of a POST request to another origin"},
      {"GET", "/v1/model-placements", 302, To::Ftp, false, "redirect to unsupported protocol scheme \"ftp\""},
      {"POST", "/v1/model-placements", 303, To::Same, true, "redirect (HTTP 303) of a POST request"},
      {"POST", "/v1/model-placements/p/restart", 302, To::Same, false, "redirect (HTTP 302) of a POST request"},
      {"PUT", "/v1/secrets/db", 301, To::Same, true, "redirect (HTTP 301) of a PUT request"},
      {"PATCH", "/v1/model-placements/p", 302, To::Same, true, "redirect (HTTP 302) of a PATCH request"},
      {"DELETE", "/v1/secrets/db", 303, To::Same, false, "redirect (HTTP 303) of a DELETE request"},
  };
  // One case per call, so that an assertion ends only its own case.
  auto check = [](const Case& c) {
    SCOPED_TRACE(c.method + " " + c.path + " " + std::to_string(c.status));
    Fixture f;
    fakes::ControlPlane other;
    // Both servers answer /elsewhere for every method, so a followed redirect would show up as a
    // request in their counts and as a decoded name in out.
    for (const char* m : {"GET", "POST", "PUT", "PATCH", "DELETE"}) {
      other.On(m, "/elsewhere").Reply(200, R"({"name":"x"})");
      f.cp.On(m, "/elsewhere").Reply(200, R"({"name":"x"})");
    }
    const std::string location = c.to == To::Other ? other.URL() + "/elsewhere"
                                 : c.to == To::Same ? "/elsewhere"
                                                    : "ftp://127.0.0.1/elsewhere";
    f.cp.On(c.method, c.path).Reply(c.status, "", {{"Location", location}});
    // With retries and automatic keys on, the single request counted below shows that even a keyed
    // create is not retried after a refusal.
    auto cl = f.Make({client::WithRetries(2), client::WithAutoIdempotency()});
    apitypes::Placement in;
    in.Name = "x";
    apitypes::Placement out;
    auto status = c.withBody ? PipelineAccess::Do(cl, Bg(), c.method, c.path, &in, &out)
                             : PipelineAccess::Do(cl, Bg(), c.method, c.path, nullptr, &out);
    ASSERT_FALSE(status.has_value());
    EXPECT_NE(status.error().message().find(c.want), std::string::npos) << status.error().message();
    // Every refusal, whatever its text, is found as ErrRedirectRefused through core::Is.
    EXPECT_TRUE(core::Is(status.error(), client::ErrRedirectRefused));
    EXPECT_EQ(f.cp.Count(c.method, c.path), 1u);
    EXPECT_TRUE(f.waits.empty());
    EXPECT_EQ(other.Count(), 0u);
    // One request in total on the first server: /elsewhere was not reached there either.
    EXPECT_EQ(f.cp.Count(), 1u);
    EXPECT_EQ(out.Name, "");
  };
  for (const Case& c : cases) check(c);
}

// The path goes out byte for byte: the encoded slash, "..", "." and the query are not normalised.
TEST(RedirectTest, PathGoesOutAsBuilt) {
  Fixture f;
  auto cl = f.Make();
  (void)PipelineAccess::Do(cl, Bg(), "GET", "/v1/pods/a%2Fb/../c/./d?x=1", nullptr, nullptr);
  EXPECT_EQ(f.cp.Last().target, "/v1/pods/a%2Fb/../c/./d?x=1");
}

// ---- Version callback --------------------------------------------------------------

TEST(VersionTest, EveryAnswerWithANonEmptyHeader) {
  struct Case {
    int status;
    std::optional<std::string> header;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {200, "v1.2.3", {"v1.2.3"}},
      {500, "v1.2.3", {"v1.2.3"}},
      {404, "v2", {"v2"}},
      {200, std::nullopt, {}},
      {200, "", {}},
  };
  for (const auto& c : cases) {
    Fixture f;
    fakes::Headers headers;
    // Added only when set, so nullopt tests a missing header and "" an empty one.
    if (c.header) headers.emplace_back("X-Halvon-Version", *c.header);
    f.cp.On("GET", "/v1/x").Reply(c.status, "", headers);
    auto cl = f.Make();
    std::vector<std::string> got;
    cl.OnServerVersion([&](std::string_view v) { got.emplace_back(v); });
    (void)PipelineAccess::Do(cl, Bg(), "GET", "/v1/x", nullptr, nullptr);
    EXPECT_EQ(got, c.want) << c.status;
  }
}

// Called once per attempt, so a retried call reports each attempt's version in order: "a" from the
// 503, then "b".
TEST(VersionTest, OncePerAttempt) {
  Fixture f;
  f.cp.On("GET", "/v1/x").Reply(503, "", {{"X-Halvon-Version", "a"}}).Reply(200, "", {{"X-Halvon-Version", "b"}});
  auto cl = f.Make({client::WithRetries(2)});
  std::vector<std::string> got;
  cl.OnServerVersion([&](std::string_view v) { got.emplace_back(v); });
  ASSERT_TRUE(PipelineAccess::Do(cl, Bg(), "GET", "/v1/x", nullptr, nullptr));
  EXPECT_EQ(got, (std::vector<std::string>{"a", "b"}));
}

// ---- Debug log ---------------------------------------------------------------------

TEST(DebugTest, OneLinePerAnswer) {
  Fixture f;
  f.cp.On("POST", "/v1/model-placements")
      .Reply(503, R"({"error":"secret body"})", {{"X-Request-Id", "r1"}, {"X-Other", "hidden"}})
      .Reply(201, R"({"name":"p"})", {{"X-Request-Id", "r2"}});
  std::vector<std::string> lines;
  auto cl = f.Make({client::WithRetries(2), client::WithAutoIdempotency(),
                    client::WithDebugLog([&](std::string_view l) { lines.emplace_back(l); })},
                   "sekrit-token");
  apitypes::Placement in;
  in.Name = "body-text";
  ASSERT_TRUE(PipelineAccess::Do(cl, Bg(), "POST", "/v1/model-placements", &in, nullptr));
  ASSERT_EQ(lines.size(), 2u);
  const std::string wantStatus[] = {"503", "201"}, wantID[] = {"r1", "r2"};
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    const std::string prefix = "POST /v1/model-placements -> " + wantStatus[i] + " (";
    const std::string suffix = ", request " + wantID[i] + ")\n";
    ASSERT_TRUE(lines[i].starts_with(prefix));
    ASSERT_TRUE(lines[i].ends_with(suffix));
    // The text between prefix and suffix must parse as a duration that is a whole number of
    // milliseconds.
    std::string took = lines[i].substr(prefix.size(), lines[i].size() - prefix.size() - suffix.size());
    auto d = core::ParseDuration(took);
    ASSERT_TRUE(d.has_value()) << took;
    EXPECT_EQ(*d % 1ms, core::Duration(0));  // rounded to the millisecond
    // The token, both bodies, the value of an unlisted header, and the key header's name.
    for (std::string secret : {"sekrit-token", "body-text", "secret body", "hidden", "Idempotency"}) {
      EXPECT_EQ(lines[i].find(secret), std::string::npos) << secret;
    }
  }
}

// The request ID is the server's text: the debug line shows its control
// characters as visible escapes, never raw on the terminal.
TEST(DebugTest, RequestIDPassesTheControlFilter) {
  Fixture f;
  f.cp.On("GET", "/v1/x").Reply(200, "{}", {{"X-Request-Id", "r\x1b]0;owned\x07\x1b[2J"}});
  std::vector<std::string> lines;
  auto cl = f.Make({client::WithDebugLog([&](std::string_view l) { lines.emplace_back(l); })});
  ASSERT_TRUE(PipelineAccess::Do(cl, Bg(), "GET", "/v1/x", nullptr, nullptr));
  ASSERT_EQ(lines.size(), 1u);
  // Each control byte is written as a backslash-x escape with two hex digits, while printable
  // characters stay as they are.
  EXPECT_TRUE(lines[0].ends_with(", request r\\x1b]0;owned\\x07\\x1b[2J)\n")) << lines[0];
  EXPECT_EQ(lines[0].find('\x1b'), std::string::npos);
}

// A failed connection writes one line per attempt: "<method> <path> -> " then the transport error,
// which opens with the method and the quoted full URL. The last line matches the error the call
// returns, so the call keeps the final attempt's error.
TEST(DebugTest, FailedConnectionWritesOneLinePerAttempt) {
  std::vector<std::string> lines;
  const std::string server = fakes::RefusingURL();
  auto c = client::New(server, "t", {client::WithRetries(2), client::WithDebugLog([&](std::string_view l) {
                                       lines.emplace_back(l);
                                     })});
  ASSERT_TRUE(c.has_value());
  // Set directly, since this client is not made by Fixture; the waits are skipped.
  PipelineAccess::SetSleep(*c, [](const core::Context&, core::Clock::duration) { return core::Ok(); });
  auto status = PipelineAccess::Do(*c, Bg(), "GET", "/v1/x?y=1", nullptr, nullptr);
  ASSERT_FALSE(status.has_value());
  ASSERT_EQ(lines.size(), 3u);
  for (const auto& l : lines) {
    EXPECT_TRUE(l.starts_with("GET /v1/x?y=1 -> GET \"" + server + "/v1/x?y=1\": ")) << l;
    EXPECT_TRUE(l.ends_with("\n"));
  }
  EXPECT_EQ(lines.back(), "GET /v1/x?y=1 -> " + status.error().message() + "\n");
}

// ---- Sharing -----------------------------------------------------------------------

TEST(ConcurrencyTest, ManyThreadsShareOneClient) {
  Fixture f;
  f.cp.On("GET", "/v1/x").Reply(200, R"({"name":"p"})", {{"X-Halvon-Version", "v1"}});
  std::mutex mu;
  size_t lines = 0;
  // Atomic because the version callback may run on several threads at once.
  std::atomic<int> versions{0};
  auto cl = f.Make({client::WithDebugLog([&](std::string_view l) {
    // try_to_lock never blocks: if another thread were inside the writer, the lock would not be
    // owned and the check would fail. The plain counter lines relies on this lock.
    std::unique_lock lock(mu, std::try_to_lock);
    EXPECT_TRUE(lock.owns_lock());  // the client never overlaps writer calls
    EXPECT_TRUE(l.ends_with("\n"));
    ++lines;
  })});
  cl.OnServerVersion([&](std::string_view) { ++versions; });
  constexpr int kThreads = 8, kEach = 20;
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      for (int j = 0; j < kEach; ++j) {
        apitypes::Placement out;
        if (PipelineAccess::Do(cl, Bg(), "GET", "/v1/x", nullptr, &out) && out.Name == "p") ++ok;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok, kThreads * kEach);
  EXPECT_EQ(versions, kThreads * kEach);
  EXPECT_EQ(lines, size_t{kThreads * kEach});
}

// ---- Idempotency keys --------------------------------------------------------------

TEST(IdempotencyTest, CreatePaths) {
  struct Case {
    std::string path;
    bool want;
  };
  const Case cases[] = {
      {"/v1/model-placements", true},
      {"/v1/model-placements?dryRun=true", true},
      {"/v1/models/import", true},
      {"/v1/models/import?x=1", true},
      {"/v1/keys", true},
      {"/v1/keys/NAME/rotate", false},
      {"/v1/model-placements/NAME/restart", false},
      {"/v1/auth/exchange", false},
      {"/v1/Keys", false},
      {"/v1/keys2", false},
      {"/v1/", false},
      {"/v2/keys", false},
      {"/v1/keys/", false},
      {"/v1/keys\n", false},
      {"/base/v1/keys", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(client::isCreatePath(c.path), c.want) << c.path;
}

// A key put in the context passes to derived contexts, and a nested WithIdempotencyKey replaces
// it; Background has none and gives "".
TEST(IdempotencyTest, ContextCarriesKey) {
  EXPECT_EQ(client::IdempotencyKeyFrom(Bg()), "");
  auto ctx = client::WithIdempotencyKey(Bg(), "k1");
  auto [child, cancel] = core::WithCancel(ctx);
  EXPECT_EQ(client::IdempotencyKeyFrom(child), "k1");
  EXPECT_EQ(client::IdempotencyKeyFrom(client::WithIdempotencyKey(child, "k2")), "k2");
}

// NewIdempotencyKey can fail, hence the checked result; a key is 32 lowercase hex characters, and
// two calls give different keys.
TEST(IdempotencyTest, NewKeysAreHexAndDistinct) {
  auto a = client::NewIdempotencyKey();
  auto b = client::NewIdempotencyKey();
  ASSERT_TRUE(a.has_value() && b.has_value());
  EXPECT_EQ(a->size(), 32u);
  EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(*a, *b);
}

}  // namespace
