// Log streams against the fake control plane: paths and queries, header
// values, bytes as they arrive, cancellation of a waiting read, errors.

#include <thread>

#include <gtest/gtest.h>

#include "client/client.h"
#include "tests/fakes/control_plane.h"

namespace {

using namespace std::chrono_literals;

client::Client NewClient(const fakes::ControlPlane& cp) { return client::New(cp.URL(), "tok").value(); }

std::string ReadAll(core::Reader& r) {
  std::string out;
  char buf[4096];
  for (;;) {
    auto n = r.Read(buf, sizeof buf);
    if (!n || *n == 0) return out;
    out.append(buf, *n);
  }
}

TEST(LogStreamTest, EveryMethodsRequest) {
  fakes::ControlPlane cp;
  cp.On("GET", "/v1/*").Reply(200, "x\n", {{"Content-Type", "text/plain"}});
  client::Client c = NewClient(cp);
  const core::Context ctx = core::Context::Background();
  struct Case {
    std::function<core::Result<std::string>()> call;
    std::string target;
  };
  auto text = [](core::Result<client::LogStream> s) -> core::Result<std::string> {
    if (!s) return core::Fail(s.error());
    return ReadAll(*s);
  };
  const std::vector<Case> cases = {
      {[&] { return text(c.StreamPodLogs(ctx, "pod-1", {})); }, "/v1/pods/pod-1/logs"},
      {[&] { return text(c.StreamPodLogs(ctx, "a/b c", {.Follow = true, .Tail = 5})); },
       "/v1/pods/a%2Fb%20c/logs?follow=true&tail=5"},
      {[&] { return text(c.StreamPlacementLogs(ctx, "chat", {.Timestamps = true, .Replica = 0})); },
       "/v1/model-placements/chat/logs?replica=0&timestamps=true"},
      {[&] { return text(c.StreamTrainingLog(ctx, "ft-1", {.Previous = true})); },
       "/v1/training-jobs/ft-1/logs?previous=true"},
      {[&]() -> core::Result<std::string> {
         auto body = c.StreamTrainingLogs(ctx, "ft-1", true, 20);
         if (!body) return core::Fail(body.error());
         return ReadAll(**body);
       },
       "/v1/training-jobs/ft-1/logs?follow=true&tail=20"},
  };
  for (const Case& k : cases) {
    auto got = k.call();
    ASSERT_TRUE(got) << k.target << ": " << got.error().message();
    EXPECT_EQ(*got, "x\n") << k.target;
    const fakes::Request last = cp.Last();
    EXPECT_EQ(last.method, "GET");
    EXPECT_EQ(last.target, k.target);
    EXPECT_EQ(last.Header("Authorization"), "Bearer tok");
    EXPECT_FALSE(last.HasHeader("Idempotency-Key"));
  }
  EXPECT_FALSE(c.StreamPodLogs(ctx, "..", {}));
  EXPECT_EQ(cp.Count(), cases.size());
}

TEST(LogStreamTest, HeaderValues) {
  struct Case {
    fakes::Headers headers;
    std::string source, window;
    bool snapshot;
    std::string captured;  // "" for absent
  };
  const std::vector<Case> cases = {
      {{}, "", "", false, ""},
      {{{"X-Halvon-Log-Source", "pod-1/main"}, {"X-Halvon-Log-Window", "since start"}}, "pod-1/main", "since start",
       false, ""},
      {{{"X-Halvon-Log-Source", "snapshot"}, {"X-Halvon-Log-Captured-At", "2026-09-10T15:00:00.25+02:00"}},
       "snapshot", "", true, "2026-09-10T13:00:00.25Z"},
      {{{"X-Halvon-Log-Source", "Snapshot"}, {"X-Halvon-Log-Captured-At", "yesterday"}}, "Snapshot", "", false, ""},
  };
  for (const Case& k : cases) {
    fakes::ControlPlane cp;
    cp.On("GET", "/v1/pods/p/logs").Reply(200, "", k.headers);
    auto s = NewClient(cp).StreamPodLogs(core::Context::Background(), "p", {});
    ASSERT_TRUE(s) << s.error().message();
    EXPECT_EQ(s->Source, k.source);
    EXPECT_EQ(s->Window, k.window);
    EXPECT_EQ(s->Snapshot, k.snapshot);
    EXPECT_EQ(s->CapturedAt ? s->CapturedAt->UTC().FormatRFC3339Nano() : "", k.captured);
  }
}

TEST(LogStreamTest, LinesArriveWhileTheAnswerStaysOpen) {
  fakes::ControlPlane cp;
  cp.On("GET", "/v1/pods/p/logs").Stream(200, {{0ms, "one\n"}, {20ms, "two\n"}}, /*holdOpen=*/true);
  auto s = NewClient(cp).StreamPodLogs(core::Context::Background(), "p", {.Follow = true});
  ASSERT_TRUE(s) << s.error().message();
  std::string got;
  char buf[64];
  while (got != "one\ntwo\n") {  // the server still holds the body open here
    auto n = s->Read(buf, sizeof buf);
    ASSERT_TRUE(n) << n.error().message();
    ASSERT_GT(*n, 0u);
    got.append(buf, *n);
  }
  cp.Release();
  auto end = s->Read(buf, sizeof buf);
  ASSERT_TRUE(end) << end.error().message();
  EXPECT_EQ(*end, 0u);
  s->Close();
  s->Close();  // harmless
}

TEST(LogStreamTest, CancellingTheContextWakesAWaitingRead) {
  fakes::ControlPlane cp;
  cp.On("GET", "/v1/pods/p/logs").Stream(200, {{0ms, "first\n"}}, /*holdOpen=*/true);
  auto [ctx, cancel] = core::WithCancel(core::Context::Background());
  auto s = NewClient(cp).StreamPodLogs(ctx, "p", {.Follow = true});
  ASSERT_TRUE(s) << s.error().message();
  char buf[64];
  auto first = s->Read(buf, sizeof buf);
  ASSERT_TRUE(first);
  EXPECT_EQ(std::string(buf, *first), "first\n");
  std::thread canceller([&cancel] {
    std::this_thread::sleep_for(50ms);
    cancel();
  });
  auto waited = s->Read(buf, sizeof buf);  // blocks until the cancel
  canceller.join();
  ASSERT_FALSE(waited);
  EXPECT_TRUE(core::Is(waited.error(), core::ErrCanceled)) << waited.error().message();
  EXPECT_FALSE(s->Read(buf, sizeof buf));  // reads after it fail too
}

TEST(LogStreamTest, ErrorAnswersAreTypedAndReachTheVersionCallback) {
  fakes::ControlPlane cp;
  cp.On("GET", "/v1/pods/gone/logs")
      .Reply(404, R"({"error":"pod not found","code":"not_found"})")
      .Header("X-Halvon-Version", "v0.60.0");
  client::Client c = NewClient(cp);
  std::vector<std::string> versions;
  c.OnServerVersion([&](std::string_view v) { versions.emplace_back(v); });
  auto s = c.StreamPodLogs(core::Context::Background(), "gone", {});
  ASSERT_FALSE(s);
  EXPECT_TRUE(client::IsNotFound(s.error()));
  EXPECT_EQ(client::AsError(s.error())->Code, "not_found");
  EXPECT_EQ(versions, std::vector<std::string>{"v0.60.0"});
  EXPECT_EQ(cp.Count(), 1u);  // never retried

  cp.On("GET", "/v1/pods/busy/logs").Reply(503, "overloaded");
  auto busy = c.StreamPodLogs(core::Context::Background(), "busy", {});
  ASSERT_FALSE(busy);
  EXPECT_EQ(client::StatusCode(busy.error()), 503);
  EXPECT_EQ(cp.Count("GET", "/v1/pods/busy/logs"), 1u);
}

TEST(LogStreamTest, ErrorBodiesAreCutAtOneMebibyte) {
  fakes::ControlPlane cp;
  cp.On("GET", "/v1/pods/p/logs").Reply(500, std::string(3 << 20, 'e'), {{"Content-Type", "text/plain"}});
  auto s = NewClient(cp).StreamPodLogs(core::Context::Background(), "p", {});
  ASSERT_FALSE(s);
  EXPECT_EQ(client::AsError(s.error())->Message.size(), size_t{1} << 20);
}

TEST(LogStreamTest, NoConnectionIsATransportError) {
  auto c = client::New(fakes::RefusingURL(), "").value();
  auto s = c.StreamPodLogs(core::Context::Background(), "p", {});
  ASSERT_FALSE(s);
  EXPECT_EQ(client::AsError(s.error()), nullptr);
}

}  // namespace
