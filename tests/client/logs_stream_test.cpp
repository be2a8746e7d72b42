// Log streams against the fake control plane: paths and queries, header
// values, bytes as they arrive, cancellation of a waiting read, errors.

#include <algorithm>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "client/client.h"
#include "client/http.h"
#include "tests/fakes/control_plane.h"
#include "tests/support/wait.h"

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
      // The name's "?" is escaped, so the path has no query before the log's.
      {[&] { return text(c.StreamPodLogs(ctx, "a?b", {.Tail = 1})); }, "/v1/pods/a%3Fb/logs?tail=1"},
      {[&] { return text(c.StreamPlacementLogs(ctx, "chat", {.Pod = {.Timestamps = true}, .Replica = 0})); },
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
  // The cancel comes once this thread waits in the read.
  std::thread canceller([&cancel, reader = test_support::ThreadId()] {
    (void)test_support::WaitUntil([reader] { return test_support::Asleep(reader); });
    cancel();
  });
  auto waited = s->Read(buf, sizeof buf);  // blocks until the cancel
  canceller.join();
  ASSERT_FALSE(waited);
  EXPECT_TRUE(core::Is(waited.error(), core::ErrCanceled)) << waited.error().message();
  EXPECT_FALSE(s->Read(buf, sizeof buf));  // reads after it fail too
}

// Numbered lines, so that a lost, doubled or moved piece shows.
std::string NumberedLines(size_t bytes) {
  std::string out;
  for (size_t i = 0; out.size() < bytes; ++i) {
    std::string n = std::to_string(i);
    out += std::string(8 - std::min<size_t>(8, n.size()), '0') + n + "\n";
  }
  out.resize(bytes);
  return out;
}

// Reads `s` to its end `size` bytes at a time; every read must succeed.
std::string ReadAllIn(core::Reader& s, size_t size) {
  std::string out;
  std::vector<char> buf(size);
  for (;;) {
    auto n = s.Read(buf.data(), buf.size());
    EXPECT_TRUE(n) << n.error().message();
    if (!n || *n == 0) return out;
    EXPECT_LE(*n, size);
    out.append(buf.data(), *n);
  }
}

TEST(LogStreamTest, EveryByteArrivesOnceAndInOrderWhateverTheReadSize) {
  const std::string big = NumberedLines(300000);  // several receive buffers
  const std::string small = NumberedLines(40000);
  std::vector<fakes::Chunk> pieces;  // pieces that end inside lines and inside receives
  for (size_t at = 0, i = 0; at < big.size(); ++i) {
    const size_t n = std::min(big.size() - at, std::vector<size_t>{1, 70000, 3, 16384, 99999, 5}[i % 6]);
    pieces.push_back({0ms, big.substr(at, n)});
    at += n;
  }
  struct Case {
    std::string name;
    fakes::Answer answer;
    std::string body;
    std::vector<size_t> readSizes;
  };
  fakes::Answer whole;  // one answer with Content-Length
  whole.body = big;
  whole.headers = {{"Content-Type", "text/plain"}};
  fakes::Answer chunked;
  chunked.kind = fakes::Answer::Kind::Stream;
  chunked.chunks = pieces;
  fakes::Answer tiny;  // one byte per read covers every kept byte
  tiny.body = small;
  tiny.headers = {{"Content-Type", "text/plain"}};
  const std::vector<Case> cases = {
      {"content length", whole, big, {7, 4096, 65536, 65537, 1 << 20}},
      {"chunked", chunked, big, {7, 4096, 65536, 1 << 20}},
      {"one byte a read", tiny, small, {1}},
  };
  for (const Case& k : cases) {
    for (size_t size : k.readSizes) {
      SCOPED_TRACE(k.name + ", reads of " + std::to_string(size));
      fakes::ControlPlane cp;
      cp.On("GET", "/v1/pods/p/logs").Reply(k.answer);
      auto s = NewClient(cp).StreamPodLogs(core::Context::Background(), "p", {});
      ASSERT_TRUE(s) << s.error().message();
      const std::string got = ReadAllIn(*s, size);
      ASSERT_EQ(got.size(), k.body.size());
      EXPECT_TRUE(got == k.body) << "the bytes differ from the body";
      char more[16];
      auto end = s->Read(more, sizeof more);  // the end stays the end
      ASSERT_TRUE(end);
      EXPECT_EQ(*end, 0u);
    }
  }
}

TEST(LogStreamTest, BytesBeforeAFailureComeFirst) {
  fakes::ControlPlane cp;
  cp.On("GET", "/v1/pods/p/logs").CutBody(200, "first line\nsecond");
  auto s = NewClient(cp).StreamPodLogs(core::Context::Background(), "p", {});
  ASSERT_TRUE(s) << s.error().message();
  std::string got;
  char buf[4];
  core::Result<size_t> n = size_t{0};
  for (;;) {
    n = s->Read(buf, sizeof buf);
    if (!n || *n == 0) break;
    got.append(buf, *n);
  }
  EXPECT_EQ(got, "first line\nsecond");
  ASSERT_FALSE(n) << "a body cut short is an error, not the end";
  EXPECT_EQ(client::AsError(n.error()), nullptr);
  EXPECT_NE(n.error().message().find("/v1/pods/p/logs"), std::string::npos) << n.error().message();
  auto after = s->Read(buf, sizeof buf);  // fails again or ends; never waits
  EXPECT_TRUE(!after || *after == 0);
}

TEST(LogStreamTest, CancellingWhileBytesAreHeldEndsTheStream) {
  // The reader takes a few bytes of a large open answer, so that the rest
  // waits in the stream and the socket; after the cancel no read drives the
  // transfer: what was held may come, in order, and then every read fails.
  const std::string body = NumberedLines(1 << 20);
  fakes::ControlPlane cp;
  cp.On("GET", "/v1/pods/p/logs").Stream(200, {{0ms, body}}, /*holdOpen=*/true);
  auto [ctx, cancel] = core::WithCancel(core::Context::Background());
  auto s = NewClient(cp).StreamPodLogs(ctx, "p", {.Follow = true});
  ASSERT_TRUE(s) << s.error().message();
  std::string got;
  char buf[10];
  auto first = s->Read(buf, sizeof buf);
  ASSERT_TRUE(first) << first.error().message();
  got.append(buf, *first);
  cancel();
  core::Result<size_t> n = size_t{0};
  for (int reads = 0; reads < 1 << 20; ++reads) {
    n = s->Read(buf, sizeof buf);
    if (!n || *n == 0) break;
    got.append(buf, *n);
  }
  ASSERT_FALSE(n) << "a cancelled stream does not end as if the body had";
  EXPECT_TRUE(core::Is(n.error(), core::ErrCanceled)) << n.error().message();
  EXPECT_LT(got.size(), body.size());
  EXPECT_EQ(got, body.substr(0, got.size()));
  cp.Release();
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

// A stream follows a redirect on its own server, as the JSON GETs do, and
// reads the log from there; one to another server (which would get no
// token) is refused, and a 3xx that is not followed is the typed error, as
// for every other call: its body is not the log asked for.
TEST(LogStreamTest, Redirects) {
  enum class Want { Followed, Refused, Error };
  struct Case {
    int status;
    std::string location;  // "" none; "OTHER" stands for the other fake's URL
    std::string body;
    Want want;
    std::string message;  // of Refused: the refusal after the URL; of Error: the whole text
  };
  const Case cases[] = {
      {301, "/moved/logs?follow=true", "moved", Want::Followed, ""},
      {302, "/moved/logs?follow=true", "", Want::Followed, ""},
      {303, "/moved/logs?follow=true", "moved", Want::Followed, ""},
      {307, "/moved/logs?follow=true", "", Want::Followed, ""},
      {308, "/moved/logs?follow=true", "moved", Want::Followed, ""},
      {302, "OTHER", "", Want::Refused, "redirect to another origin"},
      {307, "OTHER", "", Want::Refused, "redirect to another origin"},
      {302, "", "", Want::Error, "unexpected redirect (HTTP 302)"},
      {307, "", "moved on", Want::Error, "moved on (HTTP 307)"},
      {304, "/moved/logs?follow=true", "", Want::Error, "unexpected redirect (HTTP 304)"},
  };
  // One case per call, so that an assertion ends only its own case.
  auto check = [](const Case& c) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.location);
    fakes::ControlPlane cp, other;
    const std::string location = c.location == "OTHER" ? other.URL() + "/moved/logs" : c.location;
    fakes::Headers headers = {{"Content-Type", "text/plain"}};
    if (!location.empty()) headers.push_back({"Location", location});
    cp.On("GET", "/v1/pods/p/logs").Reply(c.status, c.body, headers);
    // A live log: its first line comes before the body ends.
    for (fakes::ControlPlane* to : {&cp, &other}) {
      to->On("GET", "/moved/logs")
          .Stream(200, {{0ms, "line 1\n"}}, /*holdOpen=*/true,
                  {{"Content-Type", "text/plain"}, {"X-Halvon-Log-Source", "p/engine"}});
    }
    auto s = NewClient(cp).StreamPodLogs(core::Context::Background(), "p", {});
    EXPECT_EQ(cp.Count("GET", "/v1/pods/p/logs"), 1u);
    EXPECT_EQ(other.Count(), 0u);
    if (c.want == Want::Followed) {
      ASSERT_TRUE(s) << s.error().message();
      EXPECT_EQ(s->Source, "p/engine");
      char buf[64];
      auto n = s->Read(buf, sizeof buf);
      ASSERT_TRUE(n) << n.error().message();
      EXPECT_EQ(std::string(buf, *n), "line 1\n");
      cp.Release();
      EXPECT_EQ(ReadAll(*s), "");
      ASSERT_EQ(cp.Count("GET", "/moved/logs"), 1u);
      EXPECT_EQ(cp.Last().target, "/moved/logs?follow=true");
      EXPECT_EQ(cp.Last().Header("Authorization"), "Bearer tok");
      return;
    }
    ASSERT_FALSE(s);
    EXPECT_EQ(cp.Count("GET", "/moved/logs"), 0u);
    if (c.want == Want::Refused) {
      EXPECT_TRUE(core::Is(s.error(), client::ErrRedirectRefused));
      EXPECT_EQ(s.error().message(),
                "GET \"" + cp.URL() + "/v1/pods/p/logs\": " + c.message + " \"" + location + "\" refused");
      return;
    }
    EXPECT_EQ(client::StatusCode(s.error()), c.status);
    EXPECT_EQ(s.error().message(), c.message);
  };
  for (const Case& c : cases) check(c);

  // A loop ends like one of an exchange.
  fakes::ControlPlane cp;
  cp.On("GET", "/v1/pods/p/logs").Reply(302, "", {{"Location", "/v1/pods/p/logs"}});
  auto looped = NewClient(cp).StreamPodLogs(core::Context::Background(), "p", {});
  ASSERT_FALSE(looped);
  EXPECT_NE(looped.error().message().find("stopped after 10 redirects"), std::string::npos);
  EXPECT_EQ(cp.Count(), 11u);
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
