/*
 * Builds the boxed detail view of one placement. placementShowView fills a statusView by listing
 * the placement's pods and fetching metrics for one of them through a statusAPI;
 * renderPlacementShow then turns that view into titled boxes of order, warning, engine and
 * resource lines. Each line starts with a 12-column label, which wrapUnderLabel keeps when it
 * folds a long value, and box draws the frame or, in very narrow terminals, a plain title and
 * body. A failed fetch does not fail the view: it stops the fetching and shows up as an
 * "Unavailable" line. statusAPIOf wraps a client::Client in the statusAPI interface.
 */
#include "internal/cli/views/detail_view.h"

#include <fmt/format.h>

#include <algorithm>

#include "apitypes/gateway.h"
#include "client/client.h"
#include "core/text.h"
#include "internal/cli/frame/palette.h"
#include "internal/cli/views/sparkline.h"
#include "internal/cli/views/status_render.h"
#include "internal/cli/frame/output.h"
#include "internal/cli/views/cells.h"
#include "internal/term/layout.h"
#include "internal/term/width.h"

namespace cli {

namespace {

// The width of the padded labels such as "Model       ": 11 characters of text plus a space before
// the value.
constexpr size_t kLabelWidth = 12;

// Forwards each statusAPI call unchanged to the client it holds by reference, so the client must
// outlive the object that statusAPIOf returns.
class clientStatusAPI final : public statusAPI {
 public:
  explicit clientStatusAPI(const client::Client& c) : c_(c) {}
  core::Result<apitypes::Placement> GetPlacement(const core::Context& ctx, std::string_view name) const override {
    return c_.GetPlacement(ctx, name);
  }
  core::Result<std::vector<apitypes::Pod>> ListPods(const core::Context& ctx,
                                                    const client::PodListOptions& filter) const override {
    return c_.ListPods(ctx, filter);
  }
  core::Result<apitypes::PodMetrics> PodMetrics(const core::Context& ctx, std::string_view pod) const override {
    return c_.PodMetrics(ctx, pod);
  }
  core::Result<apitypes::PodMetrics> PodMetricsWindow(const core::Context& ctx, std::string_view pod,
                                                      core::Duration window) const override {
    return c_.PodMetricsWindow(ctx, pod, window);
  }
  core::Result<client::LogStream> StreamPodLogs(const core::Context& ctx, std::string_view pod,
                                                const client::PodLogOptions& options) const override {
    return c_.StreamPodLogs(ctx, pod, options);
  }

 private:
  const client::Client& c_;
};

// Each item goes through screenText on its own; the separator is added unscreened between items,
// and an empty list gives "".
std::string joined(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += sep;
    out += screenText(items[i]);
  }
  return out;
}

// The time is formatted as stored, without the UTC conversion that timelineLines applies.
std::string timestampOrDash(const std::optional<core::Time>& t) { return t ? t->FormatRFC3339() : "-"; }

// Any desired state other than exactly "Suspended", including an empty one, reads as Running.
std::string desiredStateLine(const apitypes::Placement& p) {
  if (p.DesiredState != "Suspended") return "Running - the flavor is booked and billed by the hour";
  std::string out = "Suspended - no capacity held, no GPU hours";
  if (p.Serving && p.Serving->Workspace) out += "; the workspace volume is kept (storage only)";
  return out;
}

// Only the "suspend" action is described. The empty result tells orderLines to leave out the Idle
// row.
std::string idleLine(const apitypes::Placement& p) {
  if (!p.IdlePolicy || p.IdlePolicy->Action != "suspend") return "";
  std::string out = "suspend after " + screenText(p.IdlePolicy->After) + " without activity";
  if (p.Status && p.Status->Idle && !p.Status->Idle->Message.empty()) out += " - " + screenText(p.Status->Idle->Message);
  return out;
}

std::string externalText(const apitypes::ExternalRef& ref) {
  const std::string all = ref.System + "/" + ref.ID + "/" + ref.Owner;
  return screenText(core::TrimSlashes(all));
}

// A disabled liveness probe is reported in place of its threshold. Readiness is mentioned only
// when it has a threshold, so an empty result drops the Probes row.
std::vector<std::string> probeTexts(const apitypes::HealthCheck& health) {
  std::vector<std::string> out;
  if (health.Liveness) {
    if (health.Liveness->Disabled) {
      out.emplace_back("liveness off (no restart on failed health checks)");
    } else if (health.Liveness->FailureThreshold) {
      out.push_back(fmt::format("restart after {} failed checks", *health.Liveness->FailureThreshold));
    }
  }
  if (health.Readiness && health.Readiness->FailureThreshold) {
    out.push_back(fmt::format("out of the router after {} failed checks", *health.Readiness->FailureThreshold));
  }
  return out;
}

// Rows that depend on the status (gateway, exposure, reservation, service, message, download)
// appear only when the placement has one. Other rows are always present, with "-" when empty.
std::vector<std::string> orderLines(const statusView& view, const apitypes::Placement& p) {
  const apitypes::PlacementStatus* st = p.Status ? &*p.Status : nullptr;
  std::vector<std::string> out;
  out.push_back("Model       " + orDash(screenText(p.Model)));
  out.push_back("Alias       " + orDash(screenText(p.ServedName)));
  if (st && !st->GatewayURL.empty()) out.push_back("Gateway     " + screenText(st->GatewayURL));
  // A placement with zero replicas still reads "1 replica(s)".
  out.push_back(fmt::format("Capacity    {} · {} replica(s)", screenText(p.Flavor), std::max(p.Replicas, 1)));
  if (!p.Model.empty() || p.GatewayModel) out.push_back("Mode        " + screenText(apitypes::EffectiveMode(p.GatewayModel)));
  out.push_back("Profile     " + screenText(apitypes::EffectiveProfile(p)));
  out.push_back("Desired     " + desiredStateLine(p));
  if (st && !st->ExposeURL.empty()) out.push_back("Exposed     " + screenText(st->ExposeURL) + " (password gate)");
  if (std::string idle = idleLine(p); !idle.empty()) out.push_back("Idle        " + idle);
  if (p.ExternalRef) out.push_back("External    " + externalText(*p.ExternalRef));
  if (p.Resources) out.push_back("Per replica " + bookedPerReplica(*p.Resources));
  if (st) {
    out.push_back("Reservation " + orDash(screenText(st->Reservation)));
    out.push_back("Service     " + orDash(screenText(st->InferenceService)));
    out.push_back("Status      " + orDash(screenText(st->Message)));
    if (std::string dl = downloadLine(st->Download, view.now); !dl.empty()) out.push_back("Download    " + dl);
  }
  if (p.CreatedAt) out.push_back("Created     " + p.CreatedAt->FormatRFC3339());
  for (auto& l : timelineLines(p)) out.push_back(std::move(l));
  out.push_back("Teams       " + orDash(joined(p.Teams, ", ")));
  // "standing" when there is no schedule or it has neither time. When only one end is set, the
  // other shows as "-", e.g. "2024-…Z → -".
  std::string schedule = "standing";
  if (p.Schedule && (p.Schedule->StartTime || p.Schedule->EndTime)) {
    schedule = timestampOrDash(p.Schedule->StartTime) + " → " + timestampOrDash(p.Schedule->EndTime);
  }
  out.push_back("Schedule    " + schedule);
  return out;
}

// Without a serving block only the Runtime row can appear. An empty result makes
// renderPlacementShow skip the ENGINE box.
std::vector<std::string> engineLines(const apitypes::Placement& p) {
  std::vector<std::string> out;
  if (!p.Serving) {
    if (!p.Runtime.empty()) out.push_back("Runtime     " + screenText(p.Runtime));
    return out;
  }
  const apitypes::Serving& s = *p.Serving;
  out.push_back("Image       " + screenText(s.Image));
  // imageLines reads *p.Serving, which is set at this point.
  for (auto& l : imageLines(p)) out.push_back(std::move(l));
  out.push_back("Command     " + orDash(joined(s.Command, " ")));
  out.push_back("Arguments   " + orDash(joined(s.Args, " ")));
  out.push_back(s.Endpoint ? fmt::format("Endpoint    port {}", s.Endpoint->Port) : "Endpoint    none (no model)");
  if (s.Workspace) {
    out.push_back(fmt::format("Workspace   {} at {} (kept across suspend, deleted with the placement)",
                              screenText(s.Workspace->Size), screenText(orDefault(s.Workspace->MountPath, "/workspace"))));
  }
  if (s.Metrics) {
    int32_t port = s.Metrics->Port;
    // A metrics port of 0 falls back to the endpoint port. For example, endpoint 8000 with metrics
    // port 0 and no path gives "Metrics     port 8000 · /metrics".
    if (port == 0 && s.Endpoint) port = s.Endpoint->Port;
    out.push_back(fmt::format("Metrics     port {} · {}", port, screenText(orDefault(s.Metrics->Path, "/metrics"))));
  }
  if (s.Routing && s.Routing->MaxConcurrency) {
    out.push_back(fmt::format("Admission   {} parallel per replica (router refuses with 429 beyond it)",
                              *s.Routing->MaxConcurrency));
  }
  if (s.Routing && s.Routing->RequestTimeoutSeconds) {
    out.push_back(fmt::format("Timeout     {} s per request at the gateways", *s.Routing->RequestTimeoutSeconds));
  }
  if (s.Health) {
    if (auto probes = probeTexts(*s.Health); !probes.empty()) out.push_back("Probes      " + joined(probes, " · "));
  }
  if (!s.Spread.empty()) out.push_back("Spread      " + screenText(s.Spread));
  if (s.Adapters) out.push_back("Adapters    " + screenText(s.Adapters->Protocol));
  if (!s.ModelMountPath.empty()) out.push_back("Model mount " + screenText(s.ModelMountPath));
  return out;
}

// GPU graph lines (only when view.graphs) come first, then the resource rows, then notes on
// missing pods, the last fetch error and every metrics source whose state is not "ok".
std::vector<std::string> resourceBoxLines(int content, const statusView& view) {
  std::vector<std::string> out;
  if (view.graphs) out = gpuBand(content, view);
  for (auto& l : resourceLines(content, view)) out.push_back(std::move(l));
  if (view.pods.empty()) out.emplace_back("no pods yet");
  if (!view.lastErr.empty()) out.push_back("Unavailable: " + screenText(view.lastErr));
  if (view.metrics) {
    for (const auto& s : view.metrics->Sources) {
      if (s.State != "ok") out.push_back(screenText(s.Name + ": " + s.State + " " + s.Message));
    }
  }
  return out;
}

// The first 12 bytes of a line serve as its label only when they are plain
// printable ASCII: a gauge, a coloured text or a non-ASCII value there would
// otherwise be cut inside a character or an escape sequence.
bool hasTextLabel(std::string_view line) {
  // A line of 12 bytes or fewer has no value after the label to fold.
  if (line.size() <= kLabelWidth) return false;
  for (size_t i = 0; i < kLabelWidth; ++i) {
    unsigned char c = static_cast<unsigned char>(line[i]);
    if (c < 0x20 || c > 0x7e) return false;
  }
  return true;
}

std::string box(const statusView& view, std::string title, const std::vector<std::string>& lines, int width) {
  const Palette& palette = paletteOf(view);
  // The body is four columns narrower than the box; an 80-column box leaves 76 for text. Widths
  // below 5 are clamped to 1.
  const int content = std::max(width - 4, 1);
  const std::string body = wrapUnderLabel(lines, content);
  // Below 8 columns no frame is drawn: the title, styled when colour is on, and the body are
  // hard-wrapped together to the width, with at least 1 column.
  if (width < 8) {
    if (view.color) title = palette.accentBoldStyle.Render(title);
    return term::JoinLines(term::HardWrap(title + "\n" + body, static_cast<size_t>(std::max(width, 1))));
  }
  term::BoxOptions options{.width = static_cast<size_t>(width)};
  if (view.color) {
    options.border.foreground = palette.subtleColor;
    options.text.foreground = palette.mutedColor;
    options.title = palette.accentBoldStyle;
  }
  return term::Box(title, term::SplitLines(body), options);
}

}  // namespace

std::unique_ptr<statusAPI> statusAPIOf(const client::Client& client) {
  return std::make_unique<clientStatusAPI>(client);
}

// A pod is live unless it is terminating or has finished with phase Succeeded or Failed.
bool podIsLive(const apitypes::Pod& pod) {
  return !pod.Terminating && pod.Phase != "Succeeded" && pod.Phase != "Failed";
}

// Picks the first live pod. It falls back to 0 when none is live, including for an empty list, so
// callers must check for pods before indexing.
int defaultPodIndex(const std::vector<apitypes::Pod>& pods) {
  for (size_t i = 0; i < pods.size(); ++i) {
    if (podIsLive(pods[i])) return static_cast<int>(i);
  }
  return 0;
}

// Seeds a fresh, unnamed series ring from the history (which may be null) and returns only its
// data.
seriesMap seriesFromHistory(const apitypes::PodMetricsHistory* history) {
  seriesRing ring = newSeriesRing("");
  ring.seed(history);
  return ring.data;
}

// The clock is read once here, so every age and download line of the view uses the same "now".
// Fetching stops at the first error, recorded as "pods: …" or "metrics: …". A positive window asks
// for windowed metrics with history and turns graphs on only when GPUs are reported. A zero or
// negative window fetches the current metrics without graphs.
statusView placementShowView(const core::Context& ctx, const statusAPI& api, const apitypes::Placement& placement,
                             core::Duration window) {
  statusView view;
  view.now = core::Time::Now();
  view.placement = placement;
  view.plain = true;

  auto pods = api.ListPods(ctx, client::PodListOptions{.Placement = placement.Name});
  if (!pods) {
    view.lastErr = "pods: " + pods.error().message();
    return view;
  }
  view.pods = std::move(*pods);
  if (view.pods.empty()) return view;
  view.selected = defaultPodIndex(view.pods);

  const std::string& pod = view.pods[static_cast<size_t>(view.selected)].Name;
  auto metrics = window > core::Duration::zero() ? api.PodMetricsWindow(ctx, pod, window) : api.PodMetrics(ctx, pod);
  if (!metrics) {
    view.lastErr = "metrics: " + metrics.error().message();
    return view;
  }
  view.metrics = std::move(*metrics);
  if (window > core::Duration::zero()) {
    view.history = seriesFromHistory(view.metrics->History ? &*view.metrics->History : nullptr);
    view.historyLabel = "last " + shortDuration(window);
    view.graphs = !view.metrics->GPUs.empty();
  }
  return view;
}

// The width is clamped to at least 1 column before word-wrapping.
std::vector<std::string> foldValue(std::string_view value, int width) {
  return term::WordWrap(value, static_cast<size_t>(std::max(width, 1)));
}

// Lines that fit pass unchanged. A long line with a printable label, at a width of 20 or more,
// keeps its label and folds the value into width-12 columns, indenting continuation lines by 12
// spaces; at width 40, a 50-column value becomes rows of at most 28 columns. Any other long line
// is hard-wrapped at the width.
std::string wrapUnderLabel(const std::vector<std::string>& lines, int width) {
  std::vector<std::string> out;
  for (const auto& line : lines) {
    if (static_cast<int>(term::DisplayWidth(line)) <= width) {
      out.push_back(line);
      continue;
    }
    if (width >= 20 && hasTextLabel(line)) {
      std::vector<std::string> pieces = foldValue(std::string_view(line).substr(kLabelWidth), width - 12);
      out.push_back(line.substr(0, kLabelWidth) + pieces.front());
      for (size_t i = 1; i < pieces.size(); ++i) out.push_back(std::string(kLabelWidth, ' ') + pieces[i]);
      continue;
    }
    for (auto& piece : term::HardWrap(line, static_cast<size_t>(std::max(width, 1)))) out.push_back(std::move(piece));
  }
  return term::JoinLines(out);
}

// The entries are listed in a fixed order (restarted, reserved, running, failed, released) rather
// than by time. Each appears only when set and is converted to UTC.
std::vector<std::string> timelineLines(const apitypes::Placement& p) {
  std::vector<std::string> out;
  if (!p.Status || !p.Status->Timeline) return out;
  const apitypes::PlacementTimeline& t = *p.Status->Timeline;
  const std::pair<std::string_view, const std::optional<core::Time>*> entries[] = {
      {"Restarted   ", &t.RestartedAt}, {"Reserved    ", &t.ReservedAt}, {"Running     ", &t.RunningAt},
      {"Failed      ", &t.FailedAt},    {"Released    ", &t.ReleasedAt},
  };
  for (const auto& [label, time] : entries) {
    if (*time) out.push_back(std::string(label) + (*time)->UTC().FormatRFC3339());
  }
  return out;
}

// Requires p.Serving to be set; engineLines checks this before calling.
std::vector<std::string> imageLines(const apitypes::Placement& p) {
  std::vector<std::string> out;
  const apitypes::Serving& s = *p.Serving;
  if (!s.ImageTag.empty()) {
    out.push_back("From tag    " + screenText(s.ImageTag) + " (" + screenText(orDefault(s.ImagePolicy, "pinned")) + ")");
  }
  if (!p.Status) return out;
  const apitypes::PlacementStatus& st = *p.Status;
  if (st.ImageUpdate) {
    const apitypes::ImageUpdate& u = *st.ImageUpdate;
    const std::string tag = screenText(orDefault(u.Tag, s.ImageTag));
    if (!u.Error.empty()) {
      out.push_back("Tag check   " + screenText(u.Error));
    } else if (u.Available) {
      out.push_back("Update      " + tag + " now names " + screenText(u.Latest) +
                    " - take it: halvon-ai placement update " + screenText(p.Name) + " --image-latest");
    } else {
      out.push_back("Update      none (" + tag + " unchanged)");
    }
  }
  std::vector<std::string> digests;
  // Digests are collected from the only container or from containers named "main"; a missing
  // digest shows as "pulling". Sorting and removing duplicates collapse replicas on one image into
  // a single digest, so more than one distinct digest is shown as a rollout.
  for (const auto& image : st.RunningImages) {
    if (st.RunningImages.size() == 1 || image.Container == "main") {
      digests.push_back(screenText(orDefault(image.Digest, "pulling")));
    }
  }
  std::sort(digests.begin(), digests.end());
  digests.erase(std::unique(digests.begin(), digests.end()), digests.end());
  if (digests.size() == 1) {
    out.push_back("Running     " + digests.front());
  } else if (digests.size() > 1) {
    std::string all;
    for (size_t i = 0; i < digests.size(); ++i) all += (i ? ", " : "") + digests[i];
    out.push_back("Running     (rollout) " + all);
  }
  if (st.ImagePullFailed) {
    out.push_back("PULL FAILED " + screenText(st.ImagePullFailed->Reason) + ": " + screenText(st.ImagePullFailed->Image));
  }
  if (!st.PreviousImage.empty()) {
    out.push_back("Previous    " + screenText(st.PreviousImage) + " (halvon-ai placement rollback " + screenText(p.Name) +
                  ")");
  }
  return out;
}

// Returns "" when the view holds no placement. The order box is always drawn, warnings and engine
// only when they have lines, and the resources box always comes last.
std::string renderPlacementShow(int width, const statusView& view) {
  if (!view.placement) return "";
  const apitypes::Placement& p = *view.placement;
  const Palette& palette = paletteOf(view);
  std::string phase = screenText(phaseOf(p));
  if (view.color) phase = stylePhase(palette, phase);

  std::vector<std::string> boxes;
  boxes.push_back(box(view, screenText(p.Name) + "  " + phase, orderLines(view, p), width));
  if (p.Status && !p.Status->Warnings.empty()) {
    std::vector<std::string> warnings;
    for (const auto& w : p.Status->Warnings) warnings.push_back("- " + screenText(w));
    boxes.push_back(box(view, "WARNINGS", warnings, width));
  }
  if (std::vector<std::string> engine = engineLines(p); !engine.empty()) boxes.push_back(box(view, "ENGINE", engine, width));
  std::string title = "RESOURCES · used / booked";
  // The pod name is added to the title only when the selected index is within the pod list.
  if (!view.pods.empty() && view.selected >= 0 && static_cast<size_t>(view.selected) < view.pods.size()) {
    title += " · " + screenText(view.pods[static_cast<size_t>(view.selected)].Name);
  }
  boxes.push_back(box(view, title, resourceBoxLines(std::max(width - 4, 1), view), width));
  return term::JoinLines(boxes);
}

}  // namespace cli
