#pragma once
// The placement detail view: what `placement show NAME` prints at a
// terminal. A column of bordered boxes (the order, WARNINGS, ENGINE,
// RESOURCES) tells one placement's order, engine and resource use in words,
// each line a 12-column label and its value.
//
//   auto api = statusAPIOf(client);
//   statusView view = placementShowView(ctx, *api, placement, window);
//   view.color = ...;  view.palette = &opts.palette();
//   out << renderPlacementShow(width, view) << '\n';
//
// Building the snapshot makes the API calls; rendering makes none.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "apitypes/metrics.h"
#include "apitypes/placement.h"
#include "apitypes/pod.h"
#include "client/endpoint_options.h"
#include "client/logs.h"
#include "core/context.h"
#include "core/duration.h"
#include "core/error.h"
#include "internal/cli/views/status_record.h"

namespace client {
class Client;  // client/client.h
}

namespace cli {

/// The API operations the placement views use; the API client provides
/// them (statusAPIOf), tests hand in fakes.
class statusAPI {
 public:
  virtual ~statusAPI() = default;
  virtual core::Result<apitypes::Placement> GetPlacement(const core::Context& ctx, std::string_view name) const = 0;
  /// Every pod the filter lets through (all pages).
  virtual core::Result<std::vector<apitypes::Pod>> ListPods(const core::Context& ctx,
                                                            const client::PodListOptions& filter) const = 0;
  virtual core::Result<apitypes::PodMetrics> PodMetrics(const core::Context& ctx, std::string_view pod) const = 0;
  /// The metrics with their history over `window`.
  virtual core::Result<apitypes::PodMetrics> PodMetricsWindow(const core::Context& ctx, std::string_view pod,
                                                              core::Duration window) const = 0;
  /// The log of `pod` as a stream (the live screen's engine log).
  virtual core::Result<client::LogStream> StreamPodLogs(const core::Context& ctx, std::string_view pod,
                                                        const client::PodLogOptions& options) const = 0;
};

/// `client` as a statusAPI; the client must outlive the result.
std::unique_ptr<statusAPI> statusAPIOf(const client::Client& client);

/// A pod is live when it is not terminating and neither "Succeeded" nor
/// "Failed".
bool podIsLive(const apitypes::Pod& pod);
/// The index of the first live pod, else 0 (also for no pods).
int defaultPodIndex(const std::vector<apitypes::Pod>& pods);

/// The snapshot of `placement` for the detail view: its pods, the metrics of
/// the default pod and, with a `window` above 0, their history. Failures are
/// carried in `lastErr` ("pods: ..." or "metrics: ..."), never returned.
statusView placementShowView(const core::Context& ctx, const statusAPI& api, const apitypes::Placement& placement,
                             core::Duration window);

/// A fresh series ring seeded from `history` (null: an empty map).
seriesMap seriesFromHistory(const apitypes::PodMetricsHistory* history);

/// The boxes joined by newlines, without a final newline; every line is
/// exactly `width` columns wide from a width of 8 on (no borders below).
std::string renderPlacementShow(int width, const statusView& view);

/// Fits label lines to `width`: a line too wide keeps its first 12 columns
/// as the label (when they are printable ASCII) and folds its value under
/// it from a width of 20 on; otherwise it is hard-wrapped whole.
std::string wrapUnderLabel(const std::vector<std::string>& lines, int width);

/// The words of `value` filled into lines of at most `width` columns; at
/// least one line.
std::vector<std::string> foldValue(std::string_view value, int width);

/// The set times of the status timeline, one labelled line each, in UTC.
std::vector<std::string> timelineLines(const apitypes::Placement& placement);

/// The image lines of the ENGINE box: tag, tag check, running digests, a
/// failed pull and the previous image. For a placement with a serving block.
std::vector<std::string> imageLines(const apitypes::Placement& placement);

}  // namespace cli
