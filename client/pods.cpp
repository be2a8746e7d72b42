// Pods and their metrics. Log streams and exec sessions live elsewhere.

#include "client/client.h"
#include "client/paging.h"
#include "client/segment.h"
#include "core/duration.h"

namespace client {
namespace {

constexpr std::string_view kPods = "/v1/pods";

core::Result<std::string> metricsPath(std::string_view pod) {
  // itemPath's error for the pod name is passed on, so no request is sent.
  return TRY(itemPath(kPods, "pod name", pod)) + "/metrics";
}

}  // namespace

core::QueryValues query(const PodListOptions& filter) {
  core::QueryValues values;
  // Each filter is sent only when it is non-empty, and as a single value.
  putText(values, "placement", filter.Placement);
  putText(values, "training", filter.Training);
  return values;
}

core::Result<std::vector<apitypes::Pod>> Client::ListPods(const core::Context& ctx,
                                                          const PodListOptions& filter) const {
  // The same filter goes out on every page of the walk.
  return listAll<apitypes::Pod>(ctx, *this, kPods, query(filter));
}

core::Result<apitypes::PodList> Client::ListPodsPage(const core::Context& ctx, const PodListOptions& filter,
                                                     const ListOptions& options) const {
  // A key in both carries the pod filter's value first.
  ListOptions merged{.Limit = options.Limit, .Cursor = options.Cursor, .Filters = query(filter)};
  // Extra filter values are appended after the pod filter's value. Example: Placement "a" with
  // Filters {"placement": ["b"]} sends placement=a and placement=b.
  for (const auto& [key, texts] : options.Filters) {
    auto& list = merged.Filters[key];
    list.insert(list.end(), texts.begin(), texts.end());
  }
  // Limit and cursor come from the caller's options unchanged.
  return listPage<apitypes::Pod>(ctx, *this, kPods, merged);
}

core::Result<apitypes::PodMetrics> Client::PodMetrics(const core::Context& ctx, std::string_view pod) const {
  const std::string path = TRY(metricsPath(pod));
  return DoAs<apitypes::PodMetrics>(ctx, "GET", path);
}

core::Result<apitypes::PodMetrics> Client::PodMetricsWindow(const core::Context& ctx, std::string_view pod,
                                                            core::Duration window) const {
  // A window of zero or less means no window, which is the plain metrics request.
  if (window <= core::Duration::zero()) return PodMetrics(ctx, pod);
  // The formatted duration is query-escaped before it is appended as the only query key.
  const std::string path = TRY(metricsPath(pod)) + "?window=" + core::QueryEscape(core::FormatDuration(window));
  return DoAs<apitypes::PodMetrics>(ctx, "GET", path);
}

}  // namespace client
