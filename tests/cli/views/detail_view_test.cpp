/*
 * Tests the placement detail view in two halves: building a statusView from a fake API, and
 * rendering that view to text. The fake records each call as a string, so tests can assert which
 * endpoints placementShowView reaches and in what order. It answers with fixed pods or metrics, or
 * with injected errors. The rendering tests build views directly through viewOf, whose clock is
 * fixed. They then cut the output into lines to check the first box row by row, the engine and
 * image rows, folding by width, the escaping of bidirectional controls, and colour.
 */
#include "internal/cli/views/detail_view.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "internal/cli/frame/palette.h"
#include "internal/term/layout.h"
#include "internal/term/width.h"

namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

// Dereferences the parse result without a check, so every caller passes well-formed RFC 3339 text.
core::Time at(std::string_view text) { return *core::Time::ParseRFC3339(text); }

// Answers from fixed values and records the calls in order.
class fakeAPI : public cli::statusAPI {
 public:
  std::vector<apitypes::Pod> pods;
  std::optional<core::Error> podsError;
  apitypes::PodMetrics metrics;
  std::optional<core::Error> metricsError;
  // Mutable because every override is const, as the statusAPI interface requires.
  mutable Lines calls;

  core::Result<apitypes::Placement> GetPlacement(const core::Context&, std::string_view name) const override {
    calls.push_back("GetPlacement " + std::string(name));
    // placementShowView works from the placement it is handed, so no shown test expects this call
    // in the record.
    return apitypes::Placement{};
  }
  core::Result<std::vector<apitypes::Pod>> ListPods(const core::Context&,
                                                    const client::PodListOptions& filter) const override {
    // Both filter fields are recorded, so a test can see that the pod list is narrowed by
    // placement name alone, with training left empty.
    calls.push_back("ListPods placement=" + filter.Placement + " training=" + filter.Training);
    if (podsError) return std::unexpected(*podsError);
    return pods;
  }
  core::Result<apitypes::PodMetrics> PodMetrics(const core::Context&, std::string_view pod) const override {
    calls.push_back("PodMetrics " + std::string(pod));
    if (metricsError) return std::unexpected(*metricsError);
    return metrics;
  }
  core::Result<apitypes::PodMetrics> PodMetricsWindow(const core::Context&, std::string_view pod,
                                                      core::Duration window) const override {
    calls.push_back("PodMetricsWindow " + std::string(pod) + " " + core::FormatDuration(window));
    if (metricsError) return std::unexpected(*metricsError);
    return metrics;
  }
  core::Result<client::LogStream> StreamPodLogs(const core::Context&, std::string_view pod,
                                                const client::PodLogOptions&) const override {
    calls.push_back("StreamPodLogs " + std::string(pod));
    // The detail view opens no log stream in these tests, so this always fails.
    return core::Fail("no log in this test");
  }
};

apitypes::Pod pod(std::string name, std::string phase, bool terminating = false) {
  apitypes::Pod p;
  p.Name = std::move(name);
  p.Phase = std::move(phase);
  p.Terminating = terminating;
  return p;
}

apitypes::Placement simplePlacement() {
  apitypes::Placement p;
  p.Name = "llama";
  p.Model = "meta/llama-3-8b";
  p.Flavor = "l40s-1";
  return p;
}

// A window of zero asks for plain PodMetrics. Any other window asks for PodMetricsWindow with that
// duration.
cli::statusView show(const fakeAPI& api, const apitypes::Placement& p, core::Duration window) {
  core::Context ctx = core::Context::Background();
  return cli::placementShowView(ctx, api, p, window);
}

// With no pods the view still carries the placement, the plain flag and a stamped now. No metrics
// are asked for, so metrics, history and graphs stay empty, every screen flag stays off and
// fetchedAt stays zero.
TEST(PlacementShowViewTest, NoPodsMakesOneCall) {
  fakeAPI api;
  cli::statusView v = show(api, simplePlacement(), 15min);
  EXPECT_EQ(api.calls, Lines{"ListPods placement=llama training="});
  ASSERT_TRUE(v.placement);
  EXPECT_EQ(v.placement->Name, "llama");
  EXPECT_TRUE(v.plain);
  EXPECT_FALSE(v.now.IsZero());
  EXPECT_TRUE(v.pods.empty());
  EXPECT_FALSE(v.metrics);
  EXPECT_FALSE(v.history);
  EXPECT_EQ(v.historyLabel, "");
  EXPECT_FALSE(v.graphs || v.color || v.follow || v.paused || v.compact);
  EXPECT_TRUE(v.fetchedAt.IsZero());
}

// Errors are not returned. They are kept in lastErr, prefixed by the step that failed ("pods: " or
// "metrics: "). A failed pod list ends the build before any metrics call, so only one call is
// recorded. A failed metrics call keeps the pods but leaves metrics, history and graphs unset.
TEST(PlacementShowViewTest, FailuresAreCarriedNotReturned) {
  fakeAPI api;
  api.podsError = core::Error("boom");
  cli::statusView v = show(api, simplePlacement(), 15min);
  EXPECT_EQ(v.lastErr, "pods: boom");
  EXPECT_EQ(api.calls.size(), 1u);

  fakeAPI metricsFail;
  metricsFail.pods = {pod("a", "Running")};
  metricsFail.metricsError = core::Error("timeout");
  v = show(metricsFail, simplePlacement(), 15min);
  EXPECT_EQ(v.lastErr, "metrics: timeout");
  EXPECT_EQ(v.pods.size(), 1u);
  EXPECT_FALSE(v.metrics);
  EXPECT_FALSE(v.history);
  EXPECT_FALSE(v.graphs);
}

// As the four cases trace it, a pod counts as live when it is not terminating and its phase is
// neither Failed nor Succeeded. Pending and an empty phase both count. When no pod is live, index
// 0 is taken, as in the second case. The last call always asks for metrics of the selected pod.
TEST(PlacementShowViewTest, SelectsTheFirstLivePod) {
  struct Case {
    std::vector<apitypes::Pod> pods;
    int want;
  } cases[] = {
      {{pod("a", "Failed"), pod("b", "Running")}, 1},
      {{pod("a", "Running", true), pod("b", "Succeeded"), pod("c", "Failed")}, 0},
      {{pod("a", "Pending"), pod("b", "Running")}, 0},
      {{pod("a", "Running", true), pod("b", "")}, 1},
  };
  for (const auto& c : cases) {
    fakeAPI api;
    api.pods = c.pods;
    cli::statusView v = show(api, simplePlacement(), 0s);
    EXPECT_EQ(v.selected, c.want);
    EXPECT_EQ(api.calls.back(), "PodMetrics " + c.pods[static_cast<size_t>(c.want)].Name);
  }
}

// This traces the window through the view. With window 0 there is a plain call, no history and no
// graphs. With 90s the call names "1m30s", the history keeps all three values including the empty
// one, and the label is cut to whole minutes as "last 1m". Graphs turn on because the metrics list
// a GPU. 150min labels "last 2h". Without GPUs, graphs stay off. An answer with no History still
// yields an empty history map and keeps the label.
TEST(PlacementShowViewTest, WindowBringsHistoryAndGraphs) {
  fakeAPI api;
  api.pods = {pod("a", "Running")};
  api.metrics.GPUs.push_back({.Card = "gpu-a"});
  apitypes::PodMetricsHistory history;
  history.Series.push_back({.Key = "gpu-a.compute", .Values = {1, std::nullopt, 3}});
  api.metrics.History = history;

  cli::statusView v = show(api, simplePlacement(), 0s);
  EXPECT_EQ(api.calls.back(), "PodMetrics a");
  EXPECT_FALSE(v.history);
  EXPECT_EQ(v.historyLabel, "");
  EXPECT_FALSE(v.graphs);

  v = show(api, simplePlacement(), 90s);
  EXPECT_EQ(api.calls.back(), "PodMetricsWindow a 1m30s");
  ASSERT_TRUE(v.history);
  EXPECT_EQ(v.history->at("gpu-a.compute").size(), 3u);
  EXPECT_EQ(v.historyLabel, "last 1m");
  EXPECT_TRUE(v.graphs);

  EXPECT_EQ(show(api, simplePlacement(), 150min).historyLabel, "last 2h");

  api.metrics.GPUs.clear();
  v = show(api, simplePlacement(), 15min);
  EXPECT_EQ(v.historyLabel, "last 15m");
  EXPECT_EQ(v.history->size(), 1u);
  EXPECT_FALSE(v.graphs);

  api.metrics.History.reset();
  v = show(api, simplePlacement(), 15min);
  ASSERT_TRUE(v.history);
  EXPECT_TRUE(v.history->empty());
  EXPECT_EQ(v.historyLabel, "last 15m");
}

// ---- rendering ------------------------------------------------------------------

cli::statusView viewOf(apitypes::Placement p) {
  // A fixed now keeps the dates and ages in the rendered text the same on every run.
  cli::statusView v;
  v.placement = std::move(p);
  v.now = at("2026-03-01T10:00:00Z");
  return v;
}

// The lines of the first box, without its border (a width wide enough not to wrap).
Lines orderBox(const apitypes::Placement& p) {
  // Only the first box is read: its top border is skipped and the first bottom border ends the
  // loop.
  Lines out;
  for (const auto& line : term::SplitLines(cli::renderPlacementShow(200, viewOf(p)))) {
    if (line.starts_with("└")) break;
    if (line.starts_with("┌")) continue;
    // "│ " is four bytes, since the bar takes three in UTF-8. Cutting four from the left and four
    // more for " │" on the right leaves the inner text, and its padding is then trimmed.
    std::string inner = line.substr(std::string("│ ").size(), line.size() - std::string("│ ").size() * 2);
    while (!inner.empty() && inner.back() == ' ') inner.pop_back();
    out.push_back(inner);
  }
  return out;
}

// Unset fields show defaults: a dash for the missing phase and alias, 1 replica, chat mode, the
// serving profile and the Running explanation. Each label is padded to a 12-column field.
TEST(PlacementShowTest, OrderBoxOfAPlacementWithoutStatus) {
  apitypes::Placement p = simplePlacement();
  EXPECT_EQ(orderBox(p), (Lines{
                             "llama  -",
                             "Model       meta/llama-3-8b",
                             "Alias       -",
                             "Capacity    l40s-1 · 1 replica(s)",
                             "Mode        chat",
                             "Profile     serving",
                             "Desired     Running - the flavor is booked and billed by the hour",
                             "Teams       -",
                             "Schedule    standing",
                         }));
}

// The rows appear in this order when set. Gateway, Exposed, Idle, External, Per replica,
// Reservation, Service, Status, Download, Created and Released only appear when their fields are
// present. External joins System and Owner around the empty ID as "jira//ops". Created keeps its
// +01:00 offset, while Released is shown in UTC: 11:00+01:00 becomes 10:00Z.
TEST(PlacementShowTest, OrderBoxInFull) {
  apitypes::Placement p = simplePlacement();
  p.ServedName = "llama-chat";
  p.Replicas = 3;
  p.GatewayModel = apitypes::GatewayModel{.Mode = "embedding"};
  p.Profile = "custom";
  p.DesiredState = "Suspended";
  p.Serving = apitypes::Serving{.Image = "img", .Workspace = apitypes::Workspace{.Size = "10Gi"}};
  p.IdlePolicy = apitypes::IdlePolicy{.Action = "suspend", .After = "2h"};
  p.ExternalRef = apitypes::ExternalRef{.System = "jira", .Owner = "ops"};
  p.Resources = apitypes::PlacementResources{.CardCount = 1, .MemoryGiB = 24};
  p.CreatedAt = at("2026-02-01T09:30:00+01:00");
  p.Teams = {"ml", "ops"};
  p.Schedule = apitypes::Schedule{.EndTime = at("2026-03-02T00:00:00Z")};
  apitypes::PlacementStatus st;
  st.Phase = "Live";
  st.GatewayURL = "https://gw.example";
  st.ExposeURL = "https://x.example";
  st.Idle = apitypes::IdleStatus{.Message = "idle 10m"};
  st.Reservation = "room-1";
  st.Message = "serving";
  st.Download = apitypes::DownloadStatus{.Rate = "1 MB/s"};
  st.Timeline = apitypes::PlacementTimeline{.ReleasedAt = at("2026-03-01T11:00:00+01:00")};
  p.Status = st;
  EXPECT_EQ(orderBox(p),
            (Lines{
                "llama  Live",
                "Model       meta/llama-3-8b",
                "Alias       llama-chat",
                "Gateway     https://gw.example",
                "Capacity    l40s-1 · 3 replica(s)",
                "Mode        embedding",
                "Profile     custom",
                "Desired     Suspended - no capacity held, no GPU hours; the workspace volume is kept (storage only)",
                "Exposed     https://x.example (password gate)",
                "Idle        suspend after 2h without activity - idle 10m",
                "External    jira//ops",
                "Per replica 1 GPU · 24.0 GiB",
                "Reservation room-1",
                "Service     -",
                "Status      serving",
                "Download    1 MB/s",
                "Created     2026-02-01T09:30:00+01:00",
                "Released    2026-03-01T10:00:00Z",
                "Teams       ml, ops",
                "Schedule    - → 2026-03-02T00:00:00Z",
            }));
}

// The desired state is matched case by case, so lowercase "suspended" still gets the Running
// explanation. An idle action of "none" drops the Idle row. Without Idle, External lands at index
// 7, right after Desired. Its set parts are joined with single slashes and the empty ones are left
// out.
TEST(PlacementShowTest, SmallRules) {
  apitypes::Placement p = simplePlacement();
  p.DesiredState = "suspended";
  p.IdlePolicy = apitypes::IdlePolicy{.Action = "none", .After = "2h"};
  Lines lines = orderBox(p);
  EXPECT_EQ(lines[6], "Desired     Running - the flavor is booked and billed by the hour");
  for (const auto& l : lines) EXPECT_FALSE(l.starts_with("Idle")) << l;

  struct Ext {
    apitypes::ExternalRef ref;
    std::string want;
  } refs[] = {
      {{.System = "jira"}, "External    jira"},
      {{.ID = "42", .Owner = "ops"}, "External    42/ops"},
      {{.Owner = "ops"}, "External    ops"},
      {{.System = "a", .ID = "b", .Owner = "c"}, "External    a/b/c"},
  };
  for (const auto& r : refs) {
    apitypes::Placement q = simplePlacement();
    q.ExternalRef = r.ref;
    EXPECT_EQ(orderBox(q)[7], r.want);
  }
}

// This traces imageLines. A tag without a policy reads "(pinned)"; with a policy set, the policy
// is named instead. An available update prints the update command, with the placement's name in
// it. Two distinct digests of the main container are sorted and marked "(rollout)", and the
// sidecar's digest is left out. A pull failure and a previous image add their own rows. Duplicate
// digests collapse to one. An update that is not available reads "none (v1 unchanged)". A check
// error replaces the Update row, and an empty digest shows as "pulling".
TEST(PlacementShowTest, ImageLines) {
  apitypes::Placement p = simplePlacement();
  p.Serving = apitypes::Serving{.Image = "reg/engine:v1", .ImageTag = "v1"};
  EXPECT_EQ(cli::imageLines(p), Lines{"From tag    v1 (pinned)"});

  apitypes::PlacementStatus st;
  st.ImageUpdate = apitypes::ImageUpdate{.Tag = "v1", .Latest = "sha256:new", .Available = true};
  st.RunningImages = {{.Container = "main", .Digest = "sha256:b"},
                      {.Container = "main", .Digest = "sha256:a"},
                      {.Container = "sidecar", .Digest = "sha256:z"}};
  st.ImagePullFailed = apitypes::ImagePullFailure{.Reason = "ErrImagePull", .Image = "reg/engine:v2"};
  st.PreviousImage = "reg/engine:v0";
  p.Status = st;
  p.Serving->ImagePolicy = "follow";
  EXPECT_EQ(cli::imageLines(p),
            (Lines{
                "From tag    v1 (follow)",
                "Update      v1 now names sha256:new - take it: halvon-ai placement update llama --image-latest",
                "Running     (rollout) sha256:a, sha256:b",
                "PULL FAILED ErrImagePull: reg/engine:v2",
                "Previous    reg/engine:v0 (halvon-ai placement rollback llama)",
            }));

  p.Status->ImageUpdate->Available = false;
  p.Status->RunningImages = {{.Container = "main", .Digest = "sha256:a"}, {.Container = "main", .Digest = "sha256:a"}};
  p.Status->ImagePullFailed.reset();
  p.Status->PreviousImage.clear();
  EXPECT_EQ(cli::imageLines(p), (Lines{"From tag    v1 (follow)", "Update      none (v1 unchanged)",
                                       "Running     sha256:a"}));

  p.Status->ImageUpdate->Error = "registry down";
  p.Status->RunningImages = {{.Container = "engine", .Digest = ""}};  // the only one: taken whatever its container
  EXPECT_EQ(cli::imageLines(p)[1], "Tag check   registry down");
  EXPECT_EQ(cli::imageLines(p)[2], "Running     pulling");
}

// This traces the engine rows. Unset Arguments show a dash. Metrics fall back to the endpoint's
// port and the /metrics path. The workspace is described at /workspace, and Adapters shows an
// empty value.
TEST(PlacementShowTest, EngineBox) {
  apitypes::Placement p = simplePlacement();
  apitypes::Serving s;
  s.Image = "reg/engine:v1";
  s.Command = {"python", "-m", "serve"};
  s.Endpoint = apitypes::Endpoint{.Port = 8000};
  s.Workspace = apitypes::Workspace{.Size = "50Gi"};
  s.Metrics = apitypes::MetricsEndpoint{};
  s.Routing = apitypes::Routing{.MaxConcurrency = 8, .RequestTimeoutSeconds = 600};
  s.Health = apitypes::HealthCheck{.Liveness = apitypes::LivenessCheck{.FailureThreshold = 3},
                                   .Readiness = apitypes::ReadinessCheck{.FailureThreshold = 2}};
  s.Spread = "zone";
  s.Adapters = apitypes::AdapterSupport{};
  s.ModelMountPath = "/models";
  p.Serving = s;
  std::string text = cli::renderPlacementShow(200, viewOf(p));
  Lines want = {
      "│ ENGINE ",
      "│ Image       reg/engine:v1 ",
      "│ Command     python -m serve ",
      "│ Arguments   - ",
      "│ Endpoint    port 8000 ",
      "│ Workspace   50Gi at /workspace (kept across suspend, deleted with the placement) ",
      "│ Metrics     port 8000 · /metrics ",
      "│ Admission   8 parallel per replica (router refuses with 429 beyond it) ",
      "│ Timeout     600 s per request at the gateways ",
      "│ Probes      restart after 3 failed checks · out of the router after 2 failed checks ",
      "│ Spread      zone ",
      "│ Adapters     ",
      "│ Model mount /models ",
  };
  // Each wanted row must start a line and come after the previous one, so the search resumes just
  // past each match.
  size_t from = 0;
  for (const auto& w : want) {
    size_t found = text.find("\n" + w, from);
    ASSERT_NE(found, std::string::npos) << w;
    from = found + 1;
  }

  // With no endpoint the Metrics row shows port 0. Checks without thresholds produce no Probes
  // row, until liveness is disabled.
  p.Serving->Endpoint.reset();
  p.Serving->Health = apitypes::HealthCheck{.Liveness = apitypes::LivenessCheck{}, .Readiness = apitypes::ReadinessCheck{}};
  text = cli::renderPlacementShow(200, viewOf(p));
  EXPECT_NE(text.find("│ Endpoint    none (no model) "), std::string::npos);
  EXPECT_NE(text.find("│ Metrics     port 0 · /metrics "), std::string::npos);
  EXPECT_EQ(text.find("Probes"), std::string::npos);
  p.Serving->Health->Liveness->Disabled = true;
  EXPECT_NE(cli::renderPlacementShow(200, viewOf(p)).find("│ Probes      liveness off (no restart on failed health checks) "),
            std::string::npos);

  // A Runtime alone opens the engine box. A placement with neither Serving nor Runtime has none.
  apitypes::Placement runtime = simplePlacement();
  runtime.Runtime = "vllm";
  EXPECT_NE(cli::renderPlacementShow(200, viewOf(runtime)).find("│ ENGINE "), std::string::npos);
  EXPECT_NE(cli::renderPlacementShow(200, viewOf(runtime)).find("│ Runtime     vllm "), std::string::npos);
  EXPECT_EQ(cli::renderPlacementShow(200, viewOf(simplePlacement())).find("ENGINE"), std::string::npos);
}

apitypes::Placement longStatus() {
  apitypes::Placement p = simplePlacement();
  p.Status = apitypes::PlacementStatus{.Phase = "Live", .Message = "waiting for the model download to finish"};
  return p;
}

// At 20 columns, the eight left beside the 12-column label hold the longest word, "download",
// exactly. At 19 the line is instead cut every 19 columns from its start, with no indent.
TEST(PlacementShowTest, LabelFoldingByWidth) {
  const std::string msg = "Status      waiting for the model download to finish";
  // content width 20: folded under the label
  EXPECT_EQ(cli::wrapUnderLabel({msg}, 20),
            "Status      waiting\n"
            "            for the\n"
            "            model\n"
            "            download\n"
            "            to\n"
            "            finish");
  // content width 19: hard-wrapped without the indent
  EXPECT_EQ(cli::wrapUnderLabel({msg}, 19),
            "Status      waiting\n"
            "for the model downl\n"
            "oad to finish");
  // Lines that fit are left whole and joined with newlines. foldValue turns an empty value into
  // one empty line. It cuts words longer than the width ("abcdefgh" into "abc", "def", "gh") and
  // drops the blank that would start a piece.
  EXPECT_EQ(cli::wrapUnderLabel({"short", msg}, 100), "short\n" + msg);
  EXPECT_EQ(cli::foldValue("", 5), Lines{""});
  EXPECT_EQ(cli::foldValue("abcdefgh ij", 3), (Lines{"abc", "def", "gh", "ij"}));
}

// The gauge has a multibyte block at byte 11, inside the 12-byte label field, so no label is
// taken. The line is cut by display width: "gpu0 mem  [" is 11 columns, and nine blocks fill the
// first line to 20.
TEST(PlacementShowTest, LabelsOnlyFromPlainASCII) {
  // a gauge in the first 12 bytes: hard-wrapped whole, never cut inside a character
  const std::string gauge = "gpu0 mem  [█████░░░░░] 12.0 GiB / 24.0 GiB (50%)";
  std::string wrapped = cli::wrapUnderLabel({gauge}, 20);
  EXPECT_EQ(wrapped, "gpu0 mem  [█████░░░░\n░] 12.0 GiB / 24.0 G\niB (50%)");
  // a coloured line keeps its escape sequences whole
  const std::string red = "\x1b[31m- a warning that is long\x1b[0m";
  for (const auto& line : term::SplitLines(cli::wrapUnderLabel({red}, 20))) {
    EXPECT_LE(term::DisplayWidth(line), 20u) << line;
    EXPECT_TRUE(line.starts_with("\x1b[31m")) << line;
  }
  // a non-ASCII warning
  const std::string warning = "- größere Änderungen stehen bevor";
  for (const auto& line : term::SplitLines(cli::wrapUnderLabel({warning}, 20))) {
    EXPECT_LE(term::DisplayWidth(line), 20u) << line;
  }
  // "- größere Änderungen" is exactly 20 columns wide, so the break falls at the following blank.
  EXPECT_EQ(cli::wrapUnderLabel({warning}, 20), "- größere Änderungen\nstehen bevor");
}

// Fills every box the screen can show: warnings (one of them non-ASCII), engine, and resources.
// The resources box has one pod, GPU metrics, a source that is down, two history series, and a
// fetch error.
cli::statusView fullView() {
  apitypes::Placement p = longStatus();
  p.Status->Warnings = {"the image is not pinned", "größere Änderungen"};
  p.Serving = apitypes::Serving{.Image = "reg/engine:v1", .Endpoint = apitypes::Endpoint{.Port = 8000}};
  p.Resources = apitypes::PlacementResources{.CardCount = 1, .MemoryGiB = 24};
  cli::statusView v = viewOf(p);
  v.pods = {pod("llama-7f9c-xk2p", "Running")};
  apitypes::PodMetrics m;
  m.GPUs.push_back({.Card = "gpu-a", .BookedMemoryMiB = 24576, .UsedMemoryMiB = 12288, .ComputePercent = 40});
  m.Sources = std::vector<apitypes::MetricSource>{{.Name = "dcgm", .State = "down", .Message = "no exporter"}};
  v.metrics = m;
  v.history = cli::seriesMap{{"gpu-a.compute", {10, 20, 30}}, {"gpu-a.memory", {1, 2, 3}}};
  v.historyLabel = "last 15m";
  v.graphs = true;
  v.lastErr = "metrics: slow";
  return v;
}

// Server text in the detail view: bidirectional controls show as escapes
// and never reach the terminal, which would reorder the box's lines.
TEST(PlacementShowTest, BidirectionalControlsShowAsEscapes) {
  cli::statusView v = fullView();
  v.placement->Model = "model\u202e";
  v.placement->Flavor = "f\u2068";
  v.placement->Serving->Image = "img\u200e";
  v.placement->Status->Message = "msg\u061c";
  // Every control character from the placement and status text must be replaced by its backslash-u
  // spelling.
  const std::string text = cli::renderPlacementShow(160, v);
  for (const char* raw : {"\u202e", "\u2068", "\u200e", "\u061c"}) EXPECT_EQ(text.find(raw), std::string::npos);
  for (const char* shown : {"model\\u202e", "f\\u2068", "img\\u200e", "msg\\u061c"}) {
    EXPECT_NE(text.find(shown), std::string::npos) << shown << "\n" << text;
  }
}

// Widths of 8 and up must pad every line to exactly the width, borders included. Narrower widths
// only must not overflow. Both hold with and without colour, since escape sequences take no
// columns.
TEST(PlacementShowTest, EveryWidthKeepsTheBoxes) {
  static const cli::Palette palette = cli::Palette::Build(true);
  for (bool color : {false, true}) {
    cli::statusView v = fullView();
    v.color = color;
    v.palette = &palette;
    for (int width : {8, 9, 20, 23, 24, 30, 57, 100, 160}) {
      for (const auto& line : term::SplitLines(cli::renderPlacementShow(width, v))) {
        ASSERT_EQ(static_cast<int>(term::DisplayWidth(line)), width) << "width " << width << ": " << line;
      }
    }
    for (int width : {1, 3, 7}) {
      for (const auto& line : term::SplitLines(cli::renderPlacementShow(width, v))) {
        ASSERT_LE(static_cast<int>(term::DisplayWidth(line)), width) << "width " << width << ": " << line;
      }
    }
  }
}

// The content width of 3 is the 7 columns less the four a border would take.
TEST(PlacementShowTest, Width7HasNoBorders) {
  apitypes::Placement p = simplePlacement();
  p.Model = "m";
  p.Flavor = "f";
  std::string text = cli::renderPlacementShow(7, viewOf(p));
  EXPECT_EQ(text.find("│"), std::string::npos);
  // lines wrapped at the content width of 3, the title and the rest at 7
  // (a blank that would open a piece is dropped, only that one)
  EXPECT_TRUE(text.starts_with("llama  \n-\nMod\nel \n   \n m\nAli\n")) << text;
}

// Eight columns leave four for content inside "│ " and " │". The title is cut hard into "llam" and
// "a -", and "Model" into "Mode" and "l".
TEST(PlacementShowTest, Width8DrawsBordersAndHardWraps) {
  apitypes::Placement p = simplePlacement();
  std::string text = cli::renderPlacementShow(8, viewOf(p));
  EXPECT_TRUE(text.starts_with("┌──────┐\n│ llam │\n│ a -  │\n│ Mode │\n│ l    │\n│    m │\n")) << text;
}

// 24 columns leave 20 inside the border, the width at which wrapUnderLabel still folds under the
// label.
TEST(PlacementShowTest, Width24FoldsTheStatusMessage) {
  std::string text = cli::renderPlacementShow(24, viewOf(longStatus()));
  EXPECT_NE(text.find("│ Status      waiting  │\n"
                      "│             for the  │\n"
                      "│             model    │\n"),
            std::string::npos)
      << text;
  EXPECT_TRUE(text.starts_with("┌──────────────────────┐\n│ llama  Live          │\n")) << text;
}

// The title breaks at the blank, so "a-rather-long-placement" (23 columns) fits on the first line
// within the 26 inside the border.
TEST(PlacementShowTest, LongTitleContinuesInsideTheBorder) {
  apitypes::Placement p = simplePlacement();
  p.Name = "a-rather-long-placement name";
  std::string text = cli::renderPlacementShow(30, viewOf(p));
  EXPECT_TRUE(text.starts_with("┌────────────────────────────┐\n"
                               "│ a-rather-long-placement    │\n"
                               "│ name -                     │\n"))
      << text;
}

// A line right after a top border is taken as that box's title. The resources title names the
// selected pod. The rows for the error, the down source and the GPU gauge come from fullView's
// metrics and lastErr.
TEST(PlacementShowTest, BoxesInOrderAt100) {
  cli::statusView v = fullView();
  Lines lines = term::SplitLines(cli::renderPlacementShow(100, v));
  std::vector<std::string> titles;
  for (size_t i = 1; i < lines.size(); ++i) {
    if (lines[i - 1].starts_with("┌")) titles.push_back(lines[i]);
  }
  ASSERT_EQ(titles.size(), 4u);
  EXPECT_TRUE(titles[0].starts_with("│ llama  Live "));
  EXPECT_TRUE(titles[1].starts_with("│ WARNINGS "));
  EXPECT_TRUE(titles[2].starts_with("│ ENGINE "));
  EXPECT_TRUE(titles[3].starts_with("│ RESOURCES · used / booked · llama-7f9c-xk2p "));
  std::string text = term::JoinLines(lines);
  EXPECT_NE(text.find("│ - größere Änderungen "), std::string::npos);
  EXPECT_NE(text.find("│ GPU gpu-a · compute ▲ 30% · memory ▼ 0.0 GiB · last 15m "), std::string::npos);
  EXPECT_NE(text.find("│ Unavailable: metrics: slow "), std::string::npos);
  EXPECT_NE(text.find("│ dcgm: down no exporter "), std::string::npos);
  EXPECT_NE(text.find("│ gpu0 mem  ["), std::string::npos);

  // With no pods and no metrics, the title loses its pod suffix and the body reads "no pods yet".
  v.pods.clear();
  v.metrics.reset();
  v.graphs = false;
  text = cli::renderPlacementShow(160, v);
  EXPECT_NE(text.find("│ RESOURCES · used / booked "), std::string::npos);
  EXPECT_EQ(text.find("RESOURCES · used / booked ·"), std::string::npos);
  EXPECT_NE(text.find("│ no pods yet "), std::string::npos);
}

// With colour on, the title's name and phase get the palette's prefixes and the output opens with
// the subtle border colour. fullView without the colour flag emits no escape byte at all.
TEST(PlacementShowTest, ColouredView) {
  static const cli::Palette palette = cli::Palette::Build(true);
  cli::statusView v = fullView();
  v.color = true;
  v.palette = &palette;
  std::string text = cli::renderPlacementShow(100, v);
  EXPECT_NE(text.find(palette.accentBoldStyle.Prefix() + "llama  " + palette.okStyle.Prefix() + "Live"),
            std::string::npos);
  term::Style border;
  border.foreground = palette.subtleColor;
  EXPECT_TRUE(text.starts_with(border.Prefix() + "┌")) << text.substr(0, 40);
  EXPECT_EQ(cli::renderPlacementShow(100, fullView()).find('\x1b'), std::string::npos);
}

}  // namespace
