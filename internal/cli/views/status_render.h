#pragma once
// Drawing one frame of the live status screen and of its plain snapshot from
// a statusView, and the resource lines, gauges and small text functions the
// placement detail view draws too. Everything here is a pure function of its
// arguments: no API calls, no clock reads (the reference time is the
// record's `now`).
//
// The live frame always fills the screen it is built for: exactly `height`
// lines of exactly `width` display columns (when the screen is at least 30
// by 12), so that the panels keep their place whether or not a value is
// there. A value that was not measured shows as "-" or a dotted gauge with
// the reason, never as 0. Server texts and log lines are made safe for the
// frame first (no line breaks, tabs or cursor movements from outside).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apitypes/metrics.h"
#include "apitypes/placement.h"
#include "apitypes/pod.h"
#include "core/duration.h"
#include "core/time.h"
#include "internal/cli/views/status_record.h"

namespace cli {

/// One row of the resource panel.
struct resourceRow {
  std::string label;   // the first column
  std::string text;    // the value after the gauge and the graph
  int64_t used = -1;   // the gauge's measured amount; below 0: not measured
  int64_t total = 0;   // the gauge's full amount; 0 or less: no gauge
  std::string series;  // key of the row's history; empty: none
  double ceiling = 0;  // the least top of the row's sparkline scale
};

/// One frame: lines joined by line feeds, no final line feed.
std::string renderStatus(int width, int height, statusView view);

/// "PAUSED", "loading" or "refreshed 5s ago[ (stale)]", the silent sources
/// and (unless plain) the key help, joined by " · ".
std::string statusLine(const statusView& view);

/// The resource panel: GPU rows, cpu, memory, pv, network; not padded.
std::vector<std::string> resourceLines(int width, const statusView& view);

/// A gauge of exactly `width` columns (at least 3) in eighth blocks between
/// brackets; dotted when not measured (used < 0 or total <= 0).
std::string bar(int64_t used, int64_t total, int width);

/// " (42%)", " (<1%)", " (>99%)", or "" when used < 0 or total <= 0.
std::string gaugePercent(int64_t used, int64_t total);

struct gauge {
  int64_t used = -1;
  int64_t total = 0;
  std::string text;
};
/// A card's compute load against the share the pod booked (100 when none
/// is stated); not measured for a shared card or without a reading.
gauge computeGauge(const apitypes::PodGPU& gpu);

struct volumeGauge {
  std::string text;
  int64_t used = -1;  // MiB
  int64_t total = 0;  // MiB
  std::string series;
};
/// The pv row of the first volume; `present` tells whether the record had
/// metrics at all (only then can a volume be "not applicable").
volumeGauge volumeRow(const apitypes::PodMetrics& metrics, bool present);

/// "2 GPU · 48.0 GiB[ · 50% compute]".
std::string bookedPerReplica(const apitypes::PlacementResources& resources);

/// The model download's progress, rate and ETA, with a stall note when the
/// record is more than 2 minutes older than `now`; "" without a record.
std::string downloadLine(const std::optional<apitypes::DownloadStatus>& download, core::Time now);

/// Names of the metric sources that are not "ok", joined by ",".
std::string silentSources(const apitypes::PodMetrics& metrics);

/// "…" and the part after the last "-" (when that is neither the first nor
/// the last character); otherwise the name.
std::string shortPodName(std::string_view name);

/// `text` cut to `width` columns with the tail "…" and padded with blanks
/// to exactly `width`; "" for a width of 0 or less.
std::string pad(std::string_view text, int width);

/// Whole seconds below a minute ("59s"), whole minutes below an hour
/// ("59m"), else whole hours ("2h"); cut toward zero.
std::string shortDuration(core::Duration d);

/// The record's palette, or the one of a dark background when it has none.
const Palette& paletteOf(const statusView& view);

/// A server text made fit for one line of a view: controls shown as
/// visible escapes, tabs expanded.
std::string screenText(std::string_view text);

}  // namespace cli
