#pragma once
// The snapshot both terminal views of a placement are drawn from: the
// detail view of `placement show` (views/detail_view.h) and every frame of the
// live status screen (views/status_render.h). It holds what a frame shows and the
// switches that change the drawing; the renderers are pure functions of a
// width, a height and one such record.
//
// The record travels by value: a renderer may change its own copy (the
// status renderer sets `compact` when the screen is short) without effect on
// the caller, and the history is the record's own copy.
//
// Invariants: with pods, 0 <= selected < pods.size(); without pods,
// selected is 0.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "apitypes/metrics.h"
#include "apitypes/placement.h"
#include "apitypes/pod.h"
#include "core/time.h"

namespace cli {

struct Palette;  // frame/palette.h

/// Series key to its values, oldest first; NaN marks a step not measured.
using seriesMap = std::map<std::string, std::vector<double>>;

struct statusView {
  std::optional<apitypes::Placement> placement;  // absent only before a screen's first fetch
  std::vector<apitypes::Pod> pods;               // in the order the server lists them
  int selected = 0;                              // index into pods: resources, metrics and log
  std::optional<apitypes::PodMetrics> metrics;   // the selected pod's latest metrics
  core::Time now;                                // reference time (download progress, data age)
  core::Time fetchedAt;                          // last successful fetch; zero = never
  std::string lastErr;                           // message of the last failed fetch
  std::string logSource;                         // where the engine log comes from
  std::string logWindow;                         // the span the log stream can cover
  std::vector<std::string> lines;                // engine log lines, oldest first
  bool follow = false;                           // the log section follows new lines
  bool paused = false;                           // automatic refreshing is paused
  bool plain = false;                            // one-shot snapshot, not an interactive screen
  bool color = false;                            // styles and colours are applied
  std::optional<seriesMap> history;              // metric history per series key; absent: no graphs column
  std::string historyLabel;                      // the span the history covers
  bool graphs = false;                           // the GPU band is drawn
  bool compact = false;                          // one resource line per card

  /// The colours applied when `color` is set; null means the palette of a
  /// dark background. Points at the run's palette, which outlives a frame.
  const Palette* palette = nullptr;
};

}  // namespace cli
