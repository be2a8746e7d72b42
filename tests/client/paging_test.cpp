// The walk over the pages of a collection (client/paging.h): listAll, and
// the walk's fetch of the next page ahead.

#include "client/paging.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "client/pipeline_access.h"
#include "core/thread.h"
#include "tests/client/page_bodies.h"
#include "tests/fakes/control_plane.h"

namespace {

core::Context Bg() { return core::Context::Background(); }

using page_bodies::Make;
using page_bodies::Names;
using page_bodies::PageOf;

// ---- listAll -----------------------------------------------------------------------

// Answers with `pages` by the cursor asked for: "" for the first page.
std::function<fakes::Answer(const fakes::Request&)> PagesByCursor(std::map<std::string, std::string> pages) {
  return [pages](const fakes::Request& r) {
    std::string cursor;
    const std::string key = "cursor=";
    for (size_t at = 0; at < r.query.size();) {
      size_t end = r.query.find('&', at);
      if (end == std::string::npos) end = r.query.size();
      std::string_view pair(r.query.data() + at, end - at);
      if (pair.starts_with(key)) cursor = core::QueryUnescape(pair.substr(key.size())).value_or("?");
      at = end + 1;
    }
    fakes::Answer a;
    auto it = pages.find(cursor);
    if (it == pages.end()) {
      a.status = 400;
      a.body = R"({"error":"unknown cursor"})";
    } else if (it->second.starts_with("status ")) {
      a.status = std::stoi(it->second.substr(7));
      a.body = R"({"error":"page failed"})";
    } else {
      a.body = it->second;
    }
    return a;
  };
}

// Serves `pages` by the cursor asked for: "" for the first page.
void ServePages(fakes::ControlPlane& cp, std::string path, std::map<std::string, std::string> pages) {
  cp.On("GET", path).Handle(PagesByCursor(std::move(pages)));
}

std::vector<std::string> Targets(const fakes::ControlPlane& cp) {
  std::vector<std::string> out;
  for (const auto& r : cp.Requests()) out.push_back(r.target);
  return out;
}

TEST(ListAllTest, WalksEveryPageInOrder) {
  std::vector<std::string> first, second, third, all;
  for (int i = 0; i < 250; ++i) {
    std::string n = "p" + std::to_string(i);
    (i < 100 ? first : i < 200 ? second : third).push_back(n);
    all.push_back(n);
  }
  fakes::ControlPlane cp;
  ServePages(cp, "/v1/model-placements",
             {{"", PageOf(first, "C1", true)}, {"C1", PageOf(second, "C2", true)}, {"C2", PageOf(third)}});
  auto items = client::listAll<apitypes::Placement>(Bg(), Make(cp), "/v1/model-placements");
  ASSERT_TRUE(items.has_value()) << items.error().message();
  EXPECT_EQ(Names(*items), all);
  EXPECT_EQ(Targets(cp), (std::vector<std::string>{"/v1/model-placements?limit=100",
                                                   "/v1/model-placements?cursor=C1&limit=100",
                                                   "/v1/model-placements?cursor=C2&limit=100"}));
}

TEST(ListAllTest, Walks) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> pages;
    size_t wantRequests;
    std::vector<std::string> wantNames;
    std::string wantError;  // empty: success
    int wantStatus = 0;
  };
  const Case cases[] = {
      {"empty collection", {{"", R"({"items":[]})"}}, 1, {}, ""},
      {"null items", {{"", R"({"items":null})"}}, 1, {}, ""},
      {"cursor followed although hasMore is false",
       {{"", PageOf({"a"}, "B", false)}, {"B", PageOf({"b"})}}, 2, {"a", "b"}, ""},
      {"hasMore without cursor ends", {{"", PageOf({"a"}, "", true)}}, 1, {"a"}, ""},
      {"cursors A, B, A",
       {{"", PageOf({"a"}, "A")}, {"A", PageOf({"b"}, "B")}, {"B", PageOf({"c"}, "A")}}, 3, {},
       R"(listing /v1/model-placements: the server repeated cursor "A")"},
      {"same cursor as asked", {{"", PageOf({"a"}, "A")}, {"A", PageOf({"b"}, "A")}}, 2, {},
       R"(listing /v1/model-placements: the server repeated cursor "A")"},
      {"cursor quoted with escapes", {{"", PageOf({"a"}, R"(q\"x)")}, {R"(q"x)", PageOf({"b"}, R"(q\"x)")}}, 2,
       {}, R"(listing /v1/model-placements: the server repeated cursor "q\"x")"},
      {"second page fails", {{"", PageOf({"a"}, "B")}, {"B", "status 503"}}, 4, {}, "page failed (HTTP 503)", 503},
      {"first page refused", {{"", "status 404"}}, 1, {}, "page failed (HTTP 404)", 404},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fakes::ControlPlane cp;
    ServePages(cp, "/v1/model-placements", c.pages);
    auto items = client::listAll<apitypes::Placement>(Bg(), Make(cp), "/v1/model-placements");
    EXPECT_EQ(cp.Count(), c.wantRequests);
    if (c.wantError.empty()) {
      ASSERT_TRUE(items.has_value()) << items.error().message();
      EXPECT_EQ(Names(*items), c.wantNames);
    } else {
      ASSERT_FALSE(items.has_value());
      EXPECT_EQ(items.error().message(), c.wantError);
      EXPECT_EQ(client::StatusCode(items.error()), c.wantStatus);
    }
  }
}

TEST(ListAllTest, StopsAfterTheLastAllowedPage) {
  // Every answer names a cursor never seen before.
  fakes::ControlPlane cp;
  std::atomic<int> served{0};
  cp.On("GET", "/v1/model-placements").Handle([&](const fakes::Request&) {
    return fakes::Answer{.body = R"({"items":[],"nextCursor":"c)" + std::to_string(++served) + R"("})"};
  });
  auto items = client::listAll<apitypes::Placement>(Bg(), Make(cp), "/v1/model-placements");
  ASSERT_FALSE(items.has_value());
  EXPECT_EQ(items.error().message(), "listing /v1/model-placements: the server still sends cursors after 10000 pages");
  EXPECT_EQ(served.load(), client::kMaxPages);
}

TEST(ListAllTest, StopsOnceThePagesPassTheirTotalSize) {
  // Pages of 2 MiB (of a field the records do not keep; below the cap of one
  // answer) with fresh cursors.
  fakes::ControlPlane cp;
  std::atomic<int> served{0};
  const std::string pad(2u << 20, 'x');
  std::atomic<size_t> bodySize{0};
  cp.On("GET", "/v1/model-placements").Handle([&](const fakes::Request&) {
    fakes::Answer a{.body = R"({"items":[{"name":"p"}],"pad":")" + pad + R"(","nextCursor":"c)" +
                            std::to_string(++served) + R"("})"};
    bodySize = a.body.size();
    return a;
  });
  auto items = client::listAll<apitypes::Placement>(Bg(), Make(cp), "/v1/model-placements");
  ASSERT_FALSE(items.has_value());
  const size_t pages = static_cast<size_t>(served.load());
  EXPECT_EQ(items.error().message(), "listing /v1/model-placements: the server's pages passed 256 MiB in all (" +
                                         std::to_string(pages) + " pages)");
  EXPECT_GT(pages * bodySize.load(), client::kMaxListBytes) << "the page that passed the bound is the last";
  EXPECT_LE((pages - 1) * bodySize.load(), client::kMaxListBytes) << "but not before";
}

TEST(ListAllTest, FiltersOnEveryPageAndQueryOfThePathKept) {
  fakes::ControlPlane cp;
  ServePages(cp, "/v1/models", {{"", PageOf({"a"}, "N")}, {"N", PageOf({"b"}, "N")}});
  auto items = client::listAll<apitypes::Placement>(Bg(), Make(cp), "/v1/models?scope=own",
                                                    {{"placement", {"p 1"}}, {"empty", {""}}});
  ASSERT_FALSE(items.has_value());
  EXPECT_EQ(items.error().message(), R"(listing /v1/models?scope=own: the server repeated cursor "N")");
  EXPECT_EQ(Targets(cp), (std::vector<std::string>{"/v1/models?scope=own&limit=100&placement=p+1",
                                                   "/v1/models?scope=own&cursor=N&limit=100&placement=p+1"}));
}

// ---- The fetch ahead of the walk ---------------------------------------------------

// A client whose debug log notes the thread of each request.
struct WalkClient {
  std::mutex mu;
  std::vector<std::thread::id> threads;
  client::Client c;

  explicit WalkClient(const fakes::ControlPlane& cp)
      : c(*client::New(cp.URL(), "t", {client::WithRetries(2), client::WithDebugLog([this](std::string_view) {
                                          std::lock_guard lock(mu);
                                          threads.push_back(std::this_thread::get_id());
                                        })})) {
    client::PipelineAccess::SetSleep(c, [](const core::Context&, core::Clock::duration) { return core::Ok(); });
  }

  // The walk of /v1/model-placements; the names taken land in `taken`.
  core::Status Walk(const core::Context& ctx, std::vector<std::string>& taken,
                    const std::function<void()>& afterTake = {}) {
    return client::walkPages<apitypes::Placement>(ctx, c, "/v1/model-placements", {},
                                                  [&](std::vector<apitypes::Placement>& items) {
                                                    for (const auto& n : Names(items)) taken.push_back(n);
                                                    if (afterTake) afterTake();
                                                  });
  }
};

// Every page after the first is fetched ahead, and the requests are those
// of a walk that fetches one page after the other, each sent once the
// answer before it is in, also after a body whose end names a cursor of
// invalid UTF-8 (it reads as U+FFFD, and only that cursor is asked for);
// with the thread refused the walk's own thread fetches them.
TEST(WalkAheadTest, SameRequestsOneAtATime) {
  for (const bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "thread refused" : "thread started");
    std::map<std::string, std::string> pages;
    std::vector<std::string> wantNames, wantTargets;
    for (int i = 0; i < 5; ++i) {
      const std::string cursor = i == 0 ? "" : i == 3 ? "c\xEF\xBF\xBD" : "C" + std::to_string(i);
      const std::string next = i == 4 ? "" : i == 2 ? "c\xff" : "C" + std::to_string(i + 1);
      const std::string p = "p" + std::to_string(i), q = "q" + std::to_string(i);
      pages[cursor] = PageOf({p, q}, next, i % 2 == 0);
      wantNames.insert(wantNames.end(), {p, q});
      const std::string sent = i == 3 ? "c%EF%BF%BD" : cursor;
      wantTargets.push_back("/v1/model-placements?" + (cursor.empty() ? "" : "cursor=" + sent + "&") + "limit=100");
    }
    fakes::ControlPlane cp;
    std::atomic<int> inFlight{0};
    std::atomic<bool> overlapped{false};
    cp.On("GET", "/v1/model-placements").Handle([&, serve = PagesByCursor(pages)](const fakes::Request& r) {
      if (inFlight.fetch_add(1) > 0) overlapped = true;
      // Held a moment, so that a request sent before it is answered would
      // overlap it; no timing makes requests overlap that do not.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      fakes::Answer a = serve(r);
      inFlight.fetch_sub(1);
      return a;
    });
    // The cursor of the body's bytes, which the walk never reads: asked for,
    // it would stay in flight.
    cp.On("GET", "/v1/model-placements?cursor=c%FF&limit=100").Hang();
    WalkClient wc(cp);
    std::vector<std::string> taken;
    if (refused) core::testing::FailThreadStarts(1);
    auto walked = wc.Walk(Bg(), taken);
    core::testing::FailThreadStarts(0);
    ASSERT_TRUE(walked) << walked.error().message();
    EXPECT_EQ(taken, wantNames);
    EXPECT_EQ(Targets(cp), wantTargets);
    EXPECT_FALSE(overlapped);
    ASSERT_EQ(wc.threads.size(), wantTargets.size());
    EXPECT_EQ(wc.threads[0], std::this_thread::get_id());
    for (size_t i = 1; i < wc.threads.size(); ++i) {
      EXPECT_EQ(wc.threads[i] == std::this_thread::get_id(), refused) << "page " << i + 1;
    }
  }
}

// A page that fails to read is the last one asked for, wherever its cursor
// stands and however long its items take to read: the walk returns its
// error and takes nothing after the pages before it.
TEST(WalkAheadTest, NoRequestAfterAPageThatFailsToRead) {
  std::string many;
  for (int i = 0; i < 5000; ++i) many += R"({"name":"p)" + std::to_string(i) + R"("},)";
  struct Case {
    std::string name;
    std::string failing;  // the second page
  };
  const Case cases[] = {
      {"cursor at the end", R"({"items":[)" + many + R"({"name":5}],"nextCursor":"C"})"},
      {"cursor first", R"({"nextCursor":"C","items":[)" + many + R"({"name":5}]})"},
      {"items not a list", R"({"items":5,"nextCursor":"C"})"},
      {"not JSON after the cursor", R"({"nextCursor":"C","items":[)" + many + "{"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    apitypes::PlacementList decoded;
    const std::string wantError = wire::FromJSON(c.failing, decoded).error().message();
    fakes::ControlPlane cp;
    ServePages(cp, "/v1/model-placements",
               {{"", PageOf({"a"}, "B")}, {"B", c.failing}, {"C", PageOf({"c"})}});
    WalkClient wc(cp);
    std::vector<std::string> taken;
    auto walked = wc.Walk(Bg(), taken);
    ASSERT_FALSE(walked);
    EXPECT_EQ(walked.error().message(), wantError);
    EXPECT_EQ(taken, (std::vector<std::string>{"a"}));
    EXPECT_EQ(Targets(cp), (std::vector<std::string>{"/v1/model-placements?limit=100",
                                                     "/v1/model-placements?cursor=B&limit=100"}));
  }
}

// A walk that fails with a page fetched ahead ends as the walk of one page
// after the other does: the same error, after the pages before it were
// taken, and a fetch ahead that the context ended is not waited for.
TEST(WalkAheadTest, FailuresAsInOrder) {
  const std::string badPage = R"({"items":5,"nextCursor":"B"})";
  apitypes::PlacementList decoded;
  const std::string decodeError = wire::FromJSON(badPage, decoded).error().message();
  struct Case {
    std::string name;
    std::map<std::string, std::string> pages;  // "B" hangs when absent
    bool cancelOnFirstTake;
    std::vector<std::string> wantTaken;
    std::string wantError;  // "canceled": as a page fetched after the context ended
  };
  const Case cases[] = {
      {"page that does not decode", {{"", badPage}}, false, {}, decodeError},
      {"page fetched ahead fails", {{"", PageOf({"a"}, "B")}, {"B", "status 404"}}, false, {"a"},
       "page failed (HTTP 404)"},
      {"repeated cursor", {{"", PageOf({"a"}, "B")}, {"B", PageOf({"b"}, "B")}}, false, {"a", "b"},
       R"(listing /v1/model-placements: the server repeated cursor "B")"},
      {"context ends while a page is fetched ahead", {{"", PageOf({"a"}, "B")}}, true, {"a"}, "canceled"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fakes::ControlPlane cp;
    ServePages(cp, "/v1/model-placements", c.pages);
    if (!c.pages.contains("B")) cp.On("GET", "/v1/model-placements?cursor=B&limit=100").Hang();
    WalkClient wc(cp);
    auto [ctx, cancel] = core::WithCancel(Bg());
    std::vector<std::string> taken;
    const auto start = std::chrono::steady_clock::now();
    auto walked = wc.Walk(ctx, taken, [&, cancel = cancel] {
      if (c.cancelOnFirstTake) cancel();
    });
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << "the fetch ahead was not cancelled";
    ASSERT_FALSE(walked);
    EXPECT_EQ(taken, c.wantTaken);
    if (c.wantError == "canceled") {
      auto late = client::listPage<apitypes::Placement>(ctx, wc.c, "/v1/model-placements", {.Limit = 100, .Cursor = "B"});
      ASSERT_FALSE(late.has_value());
      EXPECT_EQ(walked.error().message(), late.error().message());
      EXPECT_TRUE(core::Is(walked.error(), core::ErrCanceled));
    } else {
      EXPECT_EQ(walked.error().message(), c.wantError);
    }
  }
}

}  // namespace
