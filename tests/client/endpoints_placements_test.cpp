// Placement and pod endpoints against the fake control plane.

#include <gtest/gtest.h>

#include "tests/client/endpoints_harness.h"
#include "tests/fakes/control_plane.h"

namespace {

using namespace endpoints_test;

// Joins the names, NextCursor and whether more pages follow; {"items":null} and "{}" both give
// "||last".
std::string PageSummary(const apitypes::PodList& page) {
  return Names(page.Items) + "|" + page.NextCursor + "|" + (page.HasMore ? "more" : "last");
}

// Serves both as the argument and, through Encoded, as the body that the create and dry-run rows
// must send.
apitypes::Placement Order() {
  apitypes::Placement p;
  p.Name = "p1";
  p.Model = "org/model";
  p.Replicas = 2;
  return p;
}

// Its name "ans" is what the harness name projection reads from each single-placement answer.
constexpr const char* kPlacement = R"({"name":"ans","model":"m"})";

// The patch sets only Replicas and an empty Labels map, so the PATCH body must hold exactly those
// two, with the empty map sent as {} rather than dropped, and no unset member.
TEST(PlacementEndpointsTest, Requests) {
  apitypes::PlacementPatch patch;
  patch.Replicas = 3;
  // Assigning an empty map marks Labels as set, which is what puts it in the body.
  patch.Labels = std::map<std::string, std::string>{};
  // In a path segment the client keeps @ : = $ & + ~ _ . - and escapes slash, space, ?, #, %, ;
  // and comma, plus each byte of a UTF-8 character. "..." is sent as is, since it is not a dot
  // segment. Deletes ignore the answer body, even "not json". Suspend and resume are PATCHes of
  // desiredState. Every mutation except create and dry run is a Once row.
  const Call calls[] = {
      {"ListPlacements", [](const Client& c) { return Sum(c.ListPlacements(Bg()), Names<apitypes::Placement>); }, "GET",
       "/v1/model-placements?limit=100", "", Attempts::Read, R"({"items":[{"name":"a"},{"name":"b"}]})", "a,b"},
      {"GetPlacement", [](const Client& c) { return Sum(c.GetPlacement(Bg(), "p1"), name); }, "GET",
       "/v1/model-placements/p1", "", Attempts::Read, kPlacement, "ans"},
      {"GetPlacement escapes the name as one segment",
       [](const Client& c) { return Sum(c.GetPlacement(Bg(), "a/b c"), name); }, "GET",
       "/v1/model-placements/a%2Fb%20c", "", Attempts::Read, kPlacement, "ans"},
      {"GetPlacement keeps the characters a segment allows",
       [](const Client& c) { return Sum(c.GetPlacement(Bg(), "u@x:y=z$a&b+c~d_e.f-g"), name); }, "GET",
       "/v1/model-placements/u@x:y=z$a&b+c~d_e.f-g", "", Attempts::Read, kPlacement, "ans"},
      {"GetPlacement escapes query, fragment, percent and non-ASCII bytes",
       [](const Client& c) { return Sum(c.GetPlacement(Bg(), "a?b#c%d;e,f\xC3\xA9"), name); }, "GET",
       "/v1/model-placements/a%3Fb%23c%25d%3Be%2Cf%C3%A9", "", Attempts::Read, kPlacement, "ans"},
      {"GetPlacement with a dotted name that is not a dot segment",
       [](const Client& c) { return Sum(c.GetPlacement(Bg(), "..."), name); }, "GET", "/v1/model-placements/...", "",
       Attempts::Read, kPlacement, "ans"},
      {"CheckPlacementImage", [](const Client& c) { return Sum(c.CheckPlacementImage(Bg(), "p1"), name); }, "GET",
       "/v1/model-placements/p1?checkImage=true", "", Attempts::Read, kPlacement, "ans"},
      {"CreatePlacement", [](const Client& c) { return Sum(c.CreatePlacement(Bg(), Order()), name); }, "POST",
       "/v1/model-placements", Encoded(Order()), Attempts::Create, kPlacement, "ans"},
      {"DryRunPlacement",
       [](const Client& c) {
         return Sum(c.DryRunPlacement(Bg(), Order()), [](const apitypes::DryRunResult& r) { return r.Placement.Name; });
       },
       "POST", "/v1/model-placements?dryRun=true", Encoded(Order()), Attempts::Create,
       R"({"placement":{"name":"rendered-p1"},"rendered":{"kind":"x"}})", "rendered-p1"},
      {"UpdatePlacement sends only the members set",
       [patch](const Client& c) { return Sum(c.UpdatePlacement(Bg(), "p1", patch), name); }, "PATCH",
       "/v1/model-placements/p1", R"({"replicas":3,"labels":{}})", Attempts::Once, kPlacement, "ans"},
      {"DeletePlacement ignores the answer's body", [](const Client& c) { return Sum(c.DeletePlacement(Bg(), "p1")); },
       "DELETE", "/v1/model-placements/p1", "", Attempts::Once, "not json", "ok"},
      {"RollbackPlacement", [](const Client& c) { return Sum(c.RollbackPlacement(Bg(), "p1"), name); }, "POST",
       "/v1/model-placements/p1/rollback", "", Attempts::Once, kPlacement, "ans"},
      {"RestartPlacement", [](const Client& c) { return Sum(c.RestartPlacement(Bg(), "p1"), name); }, "POST",
       "/v1/model-placements/p1/restart", "", Attempts::Once, kPlacement, "ans"},
      {"SuspendPlacement", [](const Client& c) { return Sum(c.SuspendPlacement(Bg(), "p1"), name); }, "PATCH",
       "/v1/model-placements/p1", R"({"desiredState":"Suspended"})", Attempts::Once, kPlacement, "ans"},
      {"ResumePlacement", [](const Client& c) { return Sum(c.ResumePlacement(Bg(), "p1"), name); }, "PATCH",
       "/v1/model-placements/p1", R"({"desiredState":"Running"})", Attempts::Once, kPlacement, "ans"},
  };
  RunCalls(calls);
}

// A 404 with a JSON error yields the typed error: IsNotFound holds, the message joins the error
// text with the status, the server's code is kept, and only one request is made.
TEST(PlacementEndpointsTest, NotFoundIsTheTypedError) {
  fakes::ControlPlane cp;
  cp.On("GET", "/v1/model-placements/gone").Reply(404, R"({"error":"placement gone not found","code":"NotFound"})");
  const Client c = MakeClient(cp.URL());
  auto got = c.GetPlacement(Bg(), "gone");
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(client::IsNotFound(got.error()));
  EXPECT_EQ(got.error().message(), "placement gone not found (HTTP 404)");
  ASSERT_NE(client::AsError(got.error()), nullptr);
  EXPECT_EQ(client::AsError(got.error())->Code, "NotFound");
  EXPECT_EQ(cp.Count(), 1u) << "a 404 is not retried";
}

// Keys are sorted, which is why cursor comes before limit and limit before placement and training
// in every expected target.
TEST(PodEndpointsTest, Requests) {
  const auto metricsPod = [](const apitypes::PodMetrics& m) { return m.Pod; };
  // Captures the projection and the duration by copy, so each row holds its own window.
  const auto window = [metricsPod](core::Duration d) {
    return [=](const Client& c) { return Sum(c.PodMetricsWindow(Bg(), "pod-1", d), metricsPod); };
  };
  const std::string metrics = R"({"pod":"pod-1","phase":"Running"})";
  // A window of zero or less is omitted. Positive ones go as duration text: 15min as "15m0s", 1h
  // as "1h0m0s", 90s as "1m30s", 1500ms as "1.5s" and 500ms as "500ms". 2us gives "2µs", whose
  // micro sign is escaped as its two UTF-8 bytes %C2%B5.
  const Call calls[] = {
      {"ListPods without a filter", [](const Client& c) { return Sum(c.ListPods(Bg()), Names<apitypes::Pod>); }, "GET",
       "/v1/pods?limit=100", "", Attempts::Read, R"({"items":[{"name":"a"}]})", "a"},
      {"ListPods with both filters",
       [](const Client& c) {
         // Both filters follow limit=100, and the space in "p 1" goes as "+".
         return Sum(c.ListPods(Bg(), {.Placement = "p 1", .Training = "t1"}), Names<apitypes::Pod>);
       },
       "GET", "/v1/pods?limit=100&placement=p+1&training=t1", "", Attempts::Read, R"({"items":[]})", ""},
      {"ListPodsPage with a placement and a limit",
       [](const Client& c) { return Sum(c.ListPodsPage(Bg(), {.Placement = "p1"}, {.Limit = 20}), PageSummary); },
       "GET", "/v1/pods?limit=20&placement=p1", "", Attempts::Read,
       R"({"items":[{"name":"a"},{"name":"b"}],"nextCursor":"c2","hasMore":true})", "a,b|c2|more"},
      {"ListPodsPage puts the pod filter before the page's filter of one key",
       [](const Client& c) {
         // The pod filter's placement=p1 precedes the page's placement=p2 under the same key, and
         // the phase filter whose only value is empty is left out of the query.
         return Sum(c.ListPodsPage(Bg(), {.Placement = "p1"},
                                   {.Cursor = "c1", .Filters = {{"placement", {"p2"}}, {"phase", {""}}}}),
                    PageSummary);
       },
       "GET", "/v1/pods?cursor=c1&placement=p1&placement=p2", "", Attempts::Read, R"({"items":null})", "||last"},
      {"ListPodsPage of nothing sends no query",
       [](const Client& c) { return Sum(c.ListPodsPage(Bg(), {}, {.Limit = -1}), PageSummary); }, "GET", "/v1/pods", "",
       Attempts::Read, "{}", "||last"},
      {"PodMetrics", [=](const Client& c) { return Sum(c.PodMetrics(Bg(), "pod-1"), metricsPod); }, "GET",
       "/v1/pods/pod-1/metrics", "", Attempts::Read, metrics, "pod-1"},
      {"PodMetricsWindow of 0 is PodMetrics", window(0s), "GET", "/v1/pods/pod-1/metrics", "", Attempts::Read, metrics,
       "pod-1"},
      {"PodMetricsWindow below 0 is PodMetrics", window(-5s), "GET", "/v1/pods/pod-1/metrics", "", Attempts::Read,
       metrics, "pod-1"},
      {"PodMetricsWindow of 15 minutes", window(15min), "GET", "/v1/pods/pod-1/metrics?window=15m0s", "",
       Attempts::Read, metrics, "pod-1"},
      {"PodMetricsWindow of an hour", window(1h), "GET", "/v1/pods/pod-1/metrics?window=1h0m0s", "", Attempts::Read,
       metrics, "pod-1"},
      {"PodMetricsWindow of 90 seconds", window(90s), "GET", "/v1/pods/pod-1/metrics?window=1m30s", "", Attempts::Read,
       metrics, "pod-1"},
      {"PodMetricsWindow of 1.5 seconds", window(1500ms), "GET", "/v1/pods/pod-1/metrics?window=1.5s", "",
       Attempts::Read, metrics, "pod-1"},
      {"PodMetricsWindow below a second", window(500ms), "GET", "/v1/pods/pod-1/metrics?window=500ms", "",
       Attempts::Read, metrics, "pod-1"},
      {"PodMetricsWindow in microseconds escapes the micro sign", window(2us), "GET",
       "/v1/pods/pod-1/metrics?window=2%C2%B5s", "", Attempts::Read, metrics, "pod-1"},
  };
  RunCalls(calls);
}

// ListPods pages on its own: the second request repeats limit and both filters and adds the first
// answer's nextCursor, and listing stops at the answer without hasMore, joining the names of both
// pages.
TEST(PodEndpointsTest, ListPodsCarriesTheFilterOnEveryPage) {
  fakes::ControlPlane cp;
  cp.On("GET", "/v1/pods")
      .Reply(200, R"({"items":[{"name":"a"}],"nextCursor":"c1","hasMore":true})")
      .Reply(200, R"({"items":[{"name":"b"}]})");
  const Client c = MakeClient(cp.URL());
  auto pods = c.ListPods(Bg(), {.Placement = "p1", .Training = "t1"});
  ASSERT_TRUE(pods.has_value()) << pods.error().message();
  EXPECT_EQ(Names(*pods), "a,b");
  const auto requests = cp.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/v1/pods?limit=100&placement=p1&training=t1");
  EXPECT_EQ(requests[1].target, "/v1/pods?cursor=c1&limit=100&placement=p1&training=t1");
}

// A 500 ends the call after one request, and the message is just the server's error text and
// status.
TEST(PodEndpointsTest, FailedMetricsGiveTheErrorAlone) {
  fakes::ControlPlane cp;
  cp.On("GET", "/v1/pods/pod-1/metrics").Reply(500, R"({"error":"metrics down"})");
  const Client c = MakeClient(cp.URL());
  auto got = c.PodMetricsWindow(Bg(), "pod-1", 15min);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "metrics down (HTTP 500)");
  EXPECT_EQ(cp.Count(), 1u) << "500 is not retried";
}

}  // namespace
