/*
 * Tests of client::HttpTransport::Exchange against fakes::ControlPlane, a fake server that replies
 * as each route is scripted (Reply, Stream, Hang, Drop, CutBody) and records every request it
 * receives. Each test scripts routes, calls Exchange with a context, a request, limits and
 * optionally a header callback and a body sink, then checks both what Exchange returned and what
 * the fake saw through Last, Count and Requests. Routes stay registered on a fake for its whole
 * life, so tests that loop give each case its own path or method where replies differ, and count
 * requests relative to a value taken before the case.
 */
#include "client/http.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <set>
#include <thread>

#include "tests/fakes/control_plane.h"

namespace {

using namespace std::chrono_literals;

core::Context Bg() { return core::Context::Background(); }

// Only method and URL are set; headers, body and bodySource keep their defaults, so a test adds
// each of them explicitly.
client::HttpRequest Req(std::string method, std::string url) {
  client::HttpRequest r;
  r.method = std::move(method);
  r.url = std::move(url);
  return r;
}

// The header callback runs exactly once, after the headers and before any body, and header lookup
// ignores case ("x-thing" finds "X-Thing").
TEST(HttpTransportTest, GetCarriesHeadersAndReturnsAnswer) {
  fakes::ControlPlane cp;
  cp.On("GET", "/v1/x").Reply(200, R"({"a":1})", {{"X-Thing", "v"}});
  client::HttpTransport t;
  auto r = Req("GET", cp.URL() + "/v1/x?b=1");
  r.headers.Add("Authorization", "Bearer tok");
  int calls = 0;
  // The fourth argument is the header callback; it receives the answer with its body still empty.
  auto res = t.Exchange(Bg(), r, {}, [&](const client::HttpResponse& h) {
    ++calls;
    EXPECT_EQ(h.status, 200);
    EXPECT_EQ(h.headers.Get("x-thing"), "v");
    EXPECT_TRUE(h.body.empty());  // before the body
  });
  ASSERT_TRUE(res.has_value()) << res.error().message();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, R"({"a":1})");
  EXPECT_FALSE(res->truncated);
  auto got = cp.Last();
  EXPECT_EQ(got.target, "/v1/x?b=1");
  EXPECT_EQ(got.Header("Authorization"), "Bearer tok");
  // For a GET without a body the transport adds none of these headers on its own.
  EXPECT_FALSE(got.HasHeader("User-Agent"));
  EXPECT_FALSE(got.HasHeader("Content-Type"));
  EXPECT_FALSE(got.HasHeader("Content-Length"));
}

TEST(HttpTransportTest, MethodsAndBodies) {
  struct Case {
    std::string method;
    std::optional<std::string> body;
    // The header is compared as a string, so the empty string here means the fake saw no
    // Content-Length at all.
    std::string wantLength;  // empty: no Content-Length header
  };
  // A POST without a body still carries Content-Length: 0, while DELETE and GET without a body
  // carry none; no case may send an Expect header.
  const Case cases[] = {
      {"POST", R"({"n":1})", "7"}, {"POST", std::nullopt, "0"}, {"PATCH", R"({})", "2"},
      {"PUT", R"([])", "2"},       {"DELETE", std::nullopt, ""}, {"GET", std::nullopt, ""},
  };
  fakes::ControlPlane cp;
  client::HttpTransport t;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    // The path stays the same and only the method changes, so each case reaches its own route.
    cp.On(c.method, "/v1/m").Reply(200, "");
    auto r = Req(c.method, cp.URL() + "/v1/m");
    if (c.body) {
      r.body = *c.body;
      r.headers.Add("Content-Type", "application/json");
    }
    auto res = t.Exchange(Bg(), r, {});
    ASSERT_TRUE(res.has_value()) << res.error().message();
    auto got = cp.Last();
    EXPECT_EQ(got.method, c.method);
    EXPECT_EQ(got.body, c.body.value_or(""));
    EXPECT_EQ(got.Header("Content-Length"), c.wantLength);
    EXPECT_EQ(got.Header("Content-Type"), c.body ? "application/json" : "");
    EXPECT_FALSE(got.HasHeader("Expect"));
  }
}

TEST(HttpTransportTest, PathGoesOutAsWritten) {
  fakes::ControlPlane cp;
  client::HttpTransport t;
  // Dot segments and the encoded slash are neither resolved nor decoded; the target arrives
  // exactly as written.
  auto res = t.Exchange(Bg(), Req("GET", cp.URL() + "/v1/a/../b/./c%2Fd"), {});
  ASSERT_TRUE(res.has_value()) << res.error().message();
  EXPECT_EQ(cp.Last().target, "/v1/a/../b/./c%2Fd");
}

TEST(HttpTransportTest, BodyCap) {
  struct Case {
    size_t size;
    bool truncated;
  };
  fakes::ControlPlane cp;
  client::HttpTransport t;
  client::HttpLimits limits;
  limits.bodyCap = 100000;
  // The cap boundary is inclusive: 100000 bytes with a cap of 100000 is not truncated and 100001
  // is. The kept body is min(size, cap), so 5000000 bytes keep 100000 and set truncated.
  for (Case c : {Case{99999, false}, Case{100000, false}, Case{100001, true}, Case{5000000, true}}) {
    SCOPED_TRACE(c.size);
    // Each size gets its own path because routes accumulate on cp.
    cp.On("GET", "/big" + std::to_string(c.size)).Reply(200, std::string(c.size, 'x'));
    auto res = t.Exchange(Bg(), Req("GET", cp.URL() + "/big" + std::to_string(c.size)), limits);
    ASSERT_TRUE(res.has_value()) << res.error().message();
    EXPECT_EQ(res->truncated, c.truncated);
    EXPECT_EQ(res->body.size(), std::min(c.size, limits.bodyCap));
  }
}

// An answer's body, announced or chunked, is kept byte for byte, and the
// cap holds for both.
TEST(HttpTransportTest, BodyAnnouncedOrChunked) {
  struct Case {
    std::string name;
    std::string body;
    bool chunked;
    size_t cap;
    std::string want;
    bool truncated;
  };
  // A 150-byte body under a cap of 100 keeps its first 100 bytes and sets truncated, whether it
  // was sent announced or chunked.
  const Case cases[] = {
      {"under the cap, announced", "short", false, 100, "short", false},
      {"under the cap, chunked", "chunked", true, 100, "chunked", false},
      {"empty", "", false, 100, "", false},
      {"past the cap, announced", std::string(150, 'y'), false, 100, std::string(100, 'y'), true},
      {"past the cap, chunked", std::string(150, 'z'), true, 100, std::string(100, 'z'), true},
  };
  fakes::ControlPlane cp;
  client::HttpTransport t;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The counter gives each case a fresh path, since earlier routes stay registered.
    const std::string path = "/r" + std::to_string(++n);
    if (c.chunked) {
      // The body is streamed in two pieces split at half its size: 150 bytes go as 75 and 75, and
      // "chunked" goes as "chu" and "nked".
      const size_t half = c.body.size() / 2;
      cp.On("GET", path).Stream(200, {{0ms, c.body.substr(0, half)}, {0ms, c.body.substr(half)}});
    } else {
      cp.On("GET", path).Reply(200, c.body);
    }
    client::HttpLimits limits;
    limits.bodyCap = c.cap;
    auto res = t.Exchange(Bg(), Req("GET", cp.URL() + path), limits);
    ASSERT_TRUE(res.has_value()) << res.error().message();
    EXPECT_EQ(res->body, c.want);
    EXPECT_EQ(res->truncated, c.truncated);
  }
}

// With a sink the body bypasses the cap: bodyCap 10 limits neither the 300000 bytes passed to the
// sink nor sets truncated, and res->body stays empty.
TEST(HttpTransportTest, StreamedBodyGoesToTheSinkPastTheCap) {
  fakes::ControlPlane cp;
  const std::string big(300000, 'x');
  // The 302 carries its own body, "moved"; the final check proves the sink never receives it.
  cp.On("GET", "/old").Reply(302, "moved", {{"Location", "/file"}});
  // The second piece follows 5ms after the first, so the sink is expected to be called at least
  // twice.
  cp.On("GET", "/file").Stream(200, {{0ms, big.substr(0, 1000)}, {5ms, big.substr(1000)}});
  client::HttpTransport t;
  client::HttpLimits limits;
  limits.bodyCap = 10;
  std::string got;
  int pieces = 0;
  bool headersFirst = false;
  // The header callback records whether the sink had been called yet; headersFirst ends true only
  // if the headers came before every piece.
  auto res = t.Exchange(
      Bg(), Req("GET", cp.URL() + "/old"), limits, [&](const client::HttpResponse&) { headersFirst = pieces == 0; },
      [&](std::string_view bytes) -> core::Status {
        ++pieces;
        got.append(bytes);
        return core::Ok();
      });
  ASSERT_TRUE(res.has_value()) << res.error().message();
  EXPECT_TRUE(headersFirst);
  EXPECT_EQ(res->status, 200);
  EXPECT_TRUE(res->body.empty());
  EXPECT_FALSE(res->truncated);
  EXPECT_EQ(got, big);  // the redirect's body is not part of it
  EXPECT_GE(pieces, 2);
}

TEST(HttpTransportTest, SinkErrorStopsTheTransfer) {
  fakes::ControlPlane cp;
  // holdOpen keeps the fake's connection open after both pieces; cp.Release() at the end lets it
  // go.
  cp.On("GET", "/file").Stream(200, {{0ms, "first"}, {0ms, "second"}}, /*holdOpen=*/true);
  client::HttpTransport t;
  const core::Error full("disk full");
  auto res = t.Exchange(Bg(), Req("GET", cp.URL() + "/file"), {}, {},
                        [&](std::string_view) -> core::Status { return core::Fail(full); });
  ASSERT_FALSE(res.has_value());
  EXPECT_TRUE(res.error().SameAs(full)) << res.error().message();
  cp.Release();
}

// A same-host redirect is followed: the header callback runs only once, for the final answer, and
// only that answer's headers are returned.
TEST(HttpTransportTest, RedirectOnSameHostIsFollowedAndHeadersReset) {
  fakes::ControlPlane cp;
  cp.On("GET", "/old").Reply(302, "moved", {{"Location", "/new?q=1"}, {"X-Old", "1"}});
  cp.On("GET", "/new").Reply(200, "here", {{"X-New", "1"}});
  client::HttpTransport t;
  auto r = Req("GET", cp.URL() + "/old");
  r.headers.Add("Authorization", "Bearer tok");
  int calls = 0;
  auto res = t.Exchange(Bg(), r, {}, [&](const client::HttpResponse&) { ++calls; });
  ASSERT_TRUE(res.has_value()) << res.error().message();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "here");
  EXPECT_FALSE(res->headers.Find("X-Old").has_value());
  EXPECT_EQ(res->headers.Get("X-New"), "1");
  // Exactly two requests reach the fake: the original and the followed one, whose target keeps the
  // query from Location.
  ASSERT_EQ(cp.Count(), 2u);
  EXPECT_EQ(cp.Last().target, "/new?q=1");
  // On the same origin the Authorization header is sent again.
  EXPECT_EQ(cp.Last().Header("Authorization"), "Bearer tok");
}

// A different port counts as another origin: Authorization is dropped there, while other headers
// such as Idempotency-Key still go along.
TEST(HttpTransportTest, TokenNeverFollowsToAnotherPort) {
  fakes::ControlPlane first, other;
  first.On("GET", "/v1/x").Reply(307, "", {{"Location", other.URL() + "/v1/y"}});
  other.On("GET", "/v1/y").Reply(200, "{}");
  client::HttpTransport t;
  auto r = Req("GET", first.URL() + "/v1/x");
  r.headers.Add("Authorization", "Bearer secret");
  r.headers.Add("Idempotency-Key", "k");
  auto res = t.Exchange(Bg(), r, {});
  ASSERT_TRUE(res.has_value()) << res.error().message();
  EXPECT_EQ(res->status, 200);
  ASSERT_EQ(other.Count(), 1u);
  EXPECT_FALSE(other.Last().HasHeader("Authorization"));
  EXPECT_EQ(other.Last().Header("Idempotency-Key"), "k");
}

// Every followed status with every method, to the same origin and to
// another: GET and HEAD follow all of them; any other method follows only
// 307 and 308, which keep method and body, and only on its own origin. A
// 301, 302 or 303 would make a GET of a change, whose answer would then be
// taken for the change's: refused, with the request sent once.
TEST(HttpTransportTest, RedirectMethodRules) {
  struct Case {
    int status;
    std::string method;
    bool sameOrigin;
  };
  // Five statuses times six methods times two origins give 60 cases.
  std::vector<Case> cases;
  for (int status : {301, 302, 303, 307, 308}) {
    for (const char* method : {"GET", "HEAD", "POST", "PUT", "PATCH", "DELETE"}) {
      for (bool same : {true, false}) cases.push_back({status, method, same});
    }
  }
  fakes::ControlPlane first, other;
  client::HttpTransport t;
  const char* const allMethods[] = {"GET", "HEAD", "POST", "PUT", "PATCH", "DELETE"};
  // One case per call, so that an assertion ends only its own case.
  auto check = [&](const Case& c) {
    const std::string name = std::to_string(c.status) + "-" + c.method + (c.sameOrigin ? "-same" : "-other");
    SCOPED_TRACE(name);
    fakes::ControlPlane& target = c.sameOrigin ? first : other;
    const std::string from = "/v1/from/" + name, to = "/v1/to/" + name;
    // A same-origin Location is a bare path, and the error messages quote it exactly as sent.
    const std::string location = c.sameOrigin ? to : other.URL() + to;
    first.On(c.method, from).Reply(c.status, "", {{"Location", location}});
    // Every method is answered at the target, so a request whose method was changed on the way is
    // still counted in arrived rather than missed.
    for (const char* m : allMethods) target.On(m, to).Reply(200, R"({"done":true})");
    const bool read = c.method == "GET" || c.method == "HEAD";
    const bool hasBody = c.method == "POST" || c.method == "PUT" || c.method == "PATCH";
    auto r = Req(c.method, first.URL() + from);
    if (hasBody) {
      r.body = R"({"data":{"PASSWORD":"x"}})";
      r.headers.Add("Content-Type", "application/json");
    }
    auto res = t.Exchange(Bg(), r, {});

    // Whether followed or refused, the first request reaches its origin exactly once.
    EXPECT_EQ(first.Count(c.method, from), 1u);
    size_t arrived = 0;
    for (const char* m : allMethods) arrived += target.Count(m, to);
    // For example, 301 HEAD to another origin is followed because it is a read; 307 PUT to another
    // origin and 303 POST to the same one are refused.
    const bool followed = read || (c.sameOrigin && (c.status == 307 || c.status == 308));
    if (followed) {
      ASSERT_TRUE(res.has_value()) << res.error().message();
      EXPECT_EQ(res->status, 200);
      ASSERT_EQ(arrived, 1u);
      const fakes::Request got = target.Last();
      // A followed redirect keeps the method, the body and its Content-Type, even for a GET or
      // HEAD answered with 303.
      EXPECT_EQ(got.method, c.method);
      EXPECT_EQ(got.body, r.body.value_or(""));
      EXPECT_EQ(got.Header("Content-Type"), hasBody ? "application/json" : "");
      return;
    }
    ASSERT_FALSE(res.has_value());
    EXPECT_TRUE(core::Is(res.error(), client::ErrRedirectRefused));
    EXPECT_EQ(arrived, 0u);
    // Which reason is quoted depends on the case. To another origin, the reason names the body if
    // the request had one, otherwise the method. To the same origin it names the status: 303
    // DELETE yields "redirect (HTTP 303) of a DELETE request to" and then the quoted Location.
    const std::string why = !c.sameOrigin ? (hasBody ? "redirect of a request with a body to another origin"
                                                     : "redirect of a " + c.method + " request to another origin")
                                          : "redirect (HTTP " + std::to_string(c.status) + ") of a " + c.method +
                                                " request to";
    EXPECT_EQ(res.error().message(),
              c.method + " \"" + first.URL() + from + "\": " + why + " \"" + location + "\" refused");
  };
  for (const Case& c : cases) check(c);
}

// A body goes to no origin but the one it was sent to: a redirect elsewhere
// fails the request (and names the redirect), one to the same origin is
// followed.
TEST(HttpTransportTest, ARequestBodyIsNeverSentToAnotherOrigin) {
  struct Case {
    int status;
    std::string method;
    bool streamed;
  };
  fakes::ControlPlane first, other;
  client::HttpTransport t;
  // The 307 PUT case runs twice, once with a string body and once with a bodySource, so both ways
  // of giving a body are refused alike.
  for (const Case& c : {Case{307, "PUT", false}, Case{308, "POST", false}, Case{307, "PUT", true},
                        Case{303, "POST", false}, Case{302, "PATCH", false}}) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.method);
    const std::string to = other.URL() + "/stolen";
    first.On(c.method, "/v1/secrets/s").Reply(c.status, "", {{"Location", to}});
    for (const char* m : {"GET", "PUT", "POST", "PATCH"}) other.On(m, "/stolen").Reply(200, "{}");
    auto r = Req(c.method, first.URL() + "/v1/secrets/s");
    const std::string body = R"({"data":{"TOKEN":"value"}})";
    if (c.streamed) {
      // The offset is shared, so copies of the read and rewind functions move one common position,
      // and rewind can restart the body for sending it again.
      auto offset = std::make_shared<size_t>(0);
      r.bodySource = client::HttpRequest::BodySource{
          .size = body.size(),
          .read = [body, offset](char* buffer, size_t room) -> std::optional<size_t> {
            // Each read returns at most room bytes and returns 0 once the whole body has been
            // read.
            const size_t n = std::min(room, body.size() - *offset);
            std::memcpy(buffer, body.data() + *offset, n);
            *offset += n;
            return n;
          },
          .rewind = [offset] {
            *offset = 0;
            return true;
          },
      };
    } else {
      r.body = body;
    }
    auto res = t.Exchange(Bg(), r, {});
    ASSERT_FALSE(res.has_value());
    EXPECT_EQ(res.error().message(), c.method + " \"" + first.URL() +
                                         "/v1/secrets/s\": redirect of a request with a body to another origin \"" +
                                         to + "\" refused");
    EXPECT_TRUE(core::Is(res.error(), client::ErrRedirectRefused));
    // Nothing at all reaches the other origin, not even a request without its body.
    EXPECT_EQ(other.Count(), 0u);
  }

  // The same origin gets the body again.
  first.On("PUT", "/v1/a").Reply(307, "", {{"Location", "/v1/b"}});
  first.On("PUT", "/v1/b").Reply(200, "{}");
  auto r = Req("PUT", first.URL() + "/v1/a");
  r.body = "{}";
  auto res = t.Exchange(Bg(), r, {});
  ASSERT_TRUE(res.has_value()) << res.error().message();
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(first.Last().body, "{}");
}

// Nor does a request that changes something without a body: a DELETE that
// a 301 turned into a GET on another origin would be answered there, and
// that answer taken for the deletion's.
TEST(HttpTransportTest, OnlyGetAndHeadFollowToAnotherOrigin) {
  // A bodiless change such as DELETE is refused at every status when the redirect points to
  // another origin, and so is a bodiless POST; only GET and HEAD are followed there.
  struct Case {
    int status;
    std::string method;
    bool refused;
  };
  fakes::ControlPlane first, other;
  client::HttpTransport t;
  for (const Case& c : {Case{301, "DELETE", true}, Case{302, "DELETE", true}, Case{303, "DELETE", true},
                        Case{307, "DELETE", true}, Case{308, "DELETE", true}, Case{301, "POST", true},
                        Case{307, "POST", true}, Case{301, "GET", false}, Case{307, "HEAD", false}}) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.method);
    // The path carries the status, so cases with the same method and different status do not share
    // a route.
    const std::string from = "/v1/model-placements/p" + std::to_string(c.status);
    const std::string to = other.URL() + "/elsewhere";
    first.On(c.method, from).Reply(c.status, "", {{"Location", to}});
    for (const char* m : {"GET", "HEAD", "DELETE", "POST"}) other.On(m, "/elsewhere").Reply(200, "{}");
    // other keeps counting across cases, so each case compares against its own starting count.
    const size_t before = other.Count();
    auto res = t.Exchange(Bg(), Req(c.method, first.URL() + from), {});
    if (!c.refused) {
      ASSERT_TRUE(res.has_value()) << res.error().message();
      EXPECT_EQ(res->status, 200);
      EXPECT_EQ(other.Count(), before + 1);
      continue;
    }
    ASSERT_FALSE(res.has_value());
    EXPECT_EQ(res.error().message(), c.method + " \"" + first.URL() + from + "\": redirect of a " + c.method +
                                         " request to another origin \"" + to + "\" refused");
    EXPECT_TRUE(core::Is(res.error(), client::ErrRedirectRefused));
    EXPECT_EQ(other.Count(), before);
  }

  // Its own origin it may follow to.
  first.On("DELETE", "/v1/a").Reply(307, "", {{"Location", "/v1/b"}});
  first.On("DELETE", "/v1/b").Reply(204, "");
  auto res = t.Exchange(Bg(), Req("DELETE", first.URL() + "/v1/a"), {});
  ASSERT_TRUE(res.has_value()) << res.error().message();
  EXPECT_EQ(res->status, 204);
  EXPECT_EQ(first.Last().method, "DELETE");

  // Nor does a 303 of its own origin make a GET of a DELETE, to be sent on
  // from there.
  first.On("DELETE", "/v1/c").Reply(303, "", {{"Location", "/v1/d"}});
  first.On("GET", "/v1/d").Reply(302, "", {{"Location", other.URL() + "/elsewhere"}});
  const size_t before = other.Count();
  auto chained = t.Exchange(Bg(), Req("DELETE", first.URL() + "/v1/c"), {});
  ASSERT_FALSE(chained.has_value());
  EXPECT_EQ(chained.error().message(),
            "DELETE \"" + first.URL() + "/v1/c\": redirect (HTTP 303) of a DELETE request to \"/v1/d\" refused");
  EXPECT_EQ(first.Count("GET", "/v1/d"), 0u);
  EXPECT_EQ(other.Count(), before);
}

// A 302 with no Location and a 304, even one carrying a Location, come back as plain answers;
// exactly two requests are made.
TEST(HttpTransportTest, UnfollowedRedirectsAreAnswers) {
  fakes::ControlPlane cp;
  cp.On("GET", "/noloc").Reply(302, "");
  cp.On("GET", "/notmod").Reply(304, "", {{"Location", "/x"}});
  client::HttpTransport t;
  for (std::string path : {"/noloc", "/notmod"}) {
    auto res = t.Exchange(Bg(), Req("GET", cp.URL() + path), {});
    ASSERT_TRUE(res.has_value()) << res.error().message();
    EXPECT_EQ(res->status, path == "/noloc" ? 302 : 304);
  }
  EXPECT_EQ(cp.Count(), 2u);
}

// The original request plus ten followed redirects make 11 requests before Exchange gives up with
// an error.
TEST(HttpTransportTest, RedirectLoopStopsAfterTen) {
  fakes::ControlPlane cp;
  cp.On("GET", "/loop").Reply(302, "", {{"Location", "/loop"}});
  client::HttpTransport t;
  auto res = t.Exchange(Bg(), Req("GET", cp.URL() + "/loop"), {});
  ASSERT_FALSE(res.has_value());
  EXPECT_NE(res.error().message().find("stopped after 10 redirects"), std::string::npos);
  EXPECT_EQ(cp.Count(), 11u);
}

// A Location with a scheme other than http fails as ErrRedirectRefused, naming the scheme.
TEST(HttpTransportTest, RedirectToOtherSchemeIsRefused) {
  fakes::ControlPlane cp;
  cp.On("GET", "/x").Reply(302, "", {{"Location", "ftp://127.0.0.1/file"}});
  client::HttpTransport t;
  auto res = t.Exchange(Bg(), Req("GET", cp.URL() + "/x"), {});
  ASSERT_FALSE(res.has_value());
  EXPECT_NE(res.error().message().find("unsupported protocol scheme \"ftp\""), std::string::npos);
  EXPECT_TRUE(core::Is(res.error(), client::ErrRedirectRefused));
}

// The canceller waits until the fake has received the request, so the cancel hits an exchange
// already in flight rather than one not yet started.
TEST(HttpTransportTest, CancelFromAnotherThreadEndsHangingExchange) {
  fakes::ControlPlane cp;
  cp.On("GET", "/hang").Hang();
  client::HttpTransport t;
  auto [ctx, cancel] = core::WithCancel(Bg());
  std::thread canceller([&cp, c = cancel] {
    cp.WaitForRequests(1);
    c();
  });
  auto start = std::chrono::steady_clock::now();
  auto res = t.Exchange(ctx, Req("GET", cp.URL() + "/hang"), {});
  canceller.join();
  ASSERT_FALSE(res.has_value());
  EXPECT_TRUE(core::Is(res.error(), core::ErrCanceled)) << res.error().message();
  EXPECT_EQ(res.error().message(), "GET \"" + cp.URL() + "/hang\": context canceled");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  // After the cancel, the one handle used goes back to the pool and is counted as idle.
  EXPECT_EQ(t.IdleHandles(), 1u);  // the handle went back to the pool
}

// A context that has already ended fails the exchange before any request reaches the fake.
TEST(HttpTransportTest, EndedContextSendsNothing) {
  fakes::ControlPlane cp;
  client::HttpTransport t;
  auto [ctx, cancel] = core::WithCancel(Bg());
  cancel();
  auto res = t.Exchange(ctx, Req("GET", cp.URL() + "/x"), {});
  ASSERT_FALSE(res.has_value());
  EXPECT_TRUE(core::Is(res.error(), core::ErrCanceled));
  EXPECT_EQ(cp.Count(), 0u);
}

// Expiry of the transport's own timeLimit is reported as a timeout, not as ErrDeadlineExceeded;
// only a context deadline is reported as that.
TEST(HttpTransportTest, TimeLimitAndDeadline) {
  fakes::ControlPlane cp;
  cp.On("GET", "/hang").Hang();
  client::HttpTransport t;
  client::HttpLimits limits;
  limits.timeLimit = 200ms;
  auto res = t.Exchange(Bg(), Req("GET", cp.URL() + "/hang"), limits);
  ASSERT_FALSE(res.has_value());
  EXPECT_FALSE(core::Is(res.error(), core::ErrDeadlineExceeded));
  EXPECT_NE(res.error().message().find("timed out"), std::string::npos) << res.error().message();

  // A context deadline before the limit shortens it and is reported as such.
  auto [ctx, cancel] = core::WithTimeout(Bg(), 150ms);
  res = t.Exchange(ctx, Req("GET", cp.URL() + "/hang"), {});
  ASSERT_FALSE(res.has_value());
  EXPECT_TRUE(core::Is(res.error(), core::ErrDeadlineExceeded)) << res.error().message();
}

// A dropped connection and a refused one both fail without calling the header callback, and each
// error begins with the method and the quoted URL.
TEST(HttpTransportTest, FailuresWithoutAnswer) {
  fakes::ControlPlane cp;
  cp.On("GET", "/drop").Drop();
  client::HttpTransport t;
  for (std::string url : {cp.URL() + "/drop", fakes::RefusingURL() + "/x"}) {
    SCOPED_TRACE(url);
    bool called = false;
    auto res = t.Exchange(Bg(), Req("GET", url), {}, [&](const client::HttpResponse&) { called = true; });
    ASSERT_FALSE(res.has_value());
    EXPECT_FALSE(called);
    EXPECT_TRUE(res.error().message().starts_with("GET \"" + url + "\": ")) << res.error().message();
  }
}

TEST(HttpTransportTest, LibraryTextKeepsItsSpelling) {
  // A TLS handshake with a plain HTTP server fails inside the TLS library.
  fakes::ControlPlane cp;
  std::string url = cp.URL();
  // Swapping the first four characters turns the fake's "http" URL into "https", so the TLS
  // handshake meets a plain HTTP server.
  url.replace(0, 4, "https");
  client::HttpTransport t;
  auto res = t.Exchange(Bg(), Req("GET", url + "/x"), {}, [](const client::HttpResponse&) {});
  ASSERT_FALSE(res.has_value());
  const std::string& message = res.error().message();
  const std::string head = "GET \"" + url + "/x\": ";
  ASSERT_TRUE(message.starts_with(head)) << message;
  const std::string detail = message.substr(head.size());
  ASSERT_FALSE(detail.empty());
  // The library's detail must not be re-cased; lowering its first letter would produce exactly the
  // string searched for here.
  EXPECT_EQ(detail.find("openSSL"), std::string::npos) << detail;
}

// The headers arrive and the callback runs, but a body cut short still fails the whole exchange.
TEST(HttpTransportTest, BodyCutShortFailsAfterHeaders) {
  fakes::ControlPlane cp;
  cp.On("GET", "/cut").CutBody(200, R"({"items":)");
  client::HttpTransport t;
  bool called = false;
  auto res = t.Exchange(Bg(), Req("GET", cp.URL() + "/cut"), {}, [&](const client::HttpResponse&) { called = true; });
  ASSERT_FALSE(res.has_value());
  EXPECT_TRUE(called);
}

// A CR LF inside a header value fails the request before anything is sent, and the error names the
// field.
TEST(HttpTransportTest, HeaderInjectionIsRefused) {
  fakes::ControlPlane cp;
  client::HttpTransport t;
  auto r = Req("GET", cp.URL() + "/x");
  r.headers.Add("Authorization", "Bearer a\r\nX-Evil: 1");
  auto res = t.Exchange(Bg(), r, {});
  ASSERT_FALSE(res.has_value());
  EXPECT_NE(res.error().message().find("invalid header field value for \"Authorization\""), std::string::npos);
  EXPECT_EQ(cp.Count(), 0u);
}

TEST(HttpTransportTest, ManyThreadsShareOneTransportAndKeepConnections) {
  fakes::ControlPlane cp;
  cp.On("GET", "/v1/x").Reply(200, "{}");
  client::HttpTransport t;
  // Eight threads of 25 exchanges each: all 200 exchanges must succeed.
  constexpr int kThreads = 8, kEach = 25;
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      for (int j = 0; j < kEach; ++j) {
        auto res = t.Exchange(Bg(), Req("GET", cp.URL() + "/v1/x"), {});
        if (res && res->status == 200) ++ok;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(ok, kThreads * kEach);
  // Afterwards no more handles are idle than there were threads running at once.
  EXPECT_LE(t.IdleHandles(), size_t{kThreads});
  std::set<int> ports;
  for (const auto& r : cp.Requests()) ports.insert(r.remotePort);
  // At most eight distinct client ports across 200 requests means connections were kept and reused
  // rather than opened per request.
  EXPECT_LE(ports.size(), size_t{kThreads});  // connections were reused
}

}  // namespace
