#pragma once
// The metric history of one pod and the graphs drawn from it: a one-line
// sparkline beside each resource row, and the GPU band of two braille graphs
// (the first card's compute load growing upward to a middle line, its
// memory hanging down from it). A step that was not measured is NaN and
// draws as a gap, never as zero.
//
//   seriesRing ring = newSeriesRing("engine-0");
//   ring.seed(metrics.History ? &*metrics.History : nullptr);  // once, from the server
//   ring.sample(&metrics);                                      // every live answer
//   view.history = ring.snapshot();                             // each frame its own copy
//
// A ring is changed only by its owner; frames read a snapshot.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "apitypes/metrics.h"
#include "internal/cli/views/status_record.h"

namespace cli {

/// Values kept per series key; the oldest fall out first.
inline constexpr size_t kSeriesCapacity = 180;

struct seriesRing {
  std::string pod;      // the pod whose metrics the ring holds; empty: not bound
  seriesMap data;       // per key at most kSeriesCapacity values, oldest first
  bool seeded = false;  // seeded from a server history that named a series

  /// Appends `value` to `key`'s list (creating it), keeping the newest values.
  void push(std::string_view key, double value);
  /// Appends every value of every series of `history` under the series' own
  /// key, NaN for a null value; nothing for a null history.
  void seed(const apitypes::PodMetricsHistory* history);
  /// Appends one live sample: per card "CARD.memory" (MiB) and, unless the
  /// card is shared, "CARD.compute" (percent); "cpu" (millicores), "memory"
  /// (MiB), "network.rx" and "network.tx" (bytes/s), "volume.CLAIM" (bytes).
  /// A record missing as a whole adds nothing to its keys.
  void sample(const apitypes::PodMetrics* metrics);
  /// A copy of `data` for one frame.
  seriesMap snapshot() const;
};

/// A ring for `pod` with no data.
seriesRing newSeriesRing(std::string pod);

/// The values of `key` in the view's history; null when the view has no
/// history or it has no such series.
const std::vector<double>* findSeries(const statusView& view, const std::string& key);

/// How many of `values` were measured (are not NaN).
size_t countMeasured(const std::vector<double>& values);

/// The newest `width` values as eighth blocks (▁ to █), right-aligned in
/// exactly `width` columns, scaled to the larger of `floor` and the largest
/// measured value shown; NaN is a blank. Fewer than two measured values in
/// the whole list give `width` blanks.
std::string sparkline(const std::vector<double>& values, int width, double floor);

enum class GraphDirection { Upward, Hanging };

/// `rows` lines of `columns` braille cells (2 × 4 dots each) drawing the
/// newest 2 × columns values (fewer values, two or more, are stretched to
/// fill the width), scaled to the larger of `floor` and the largest measured
/// value. An upward graph lights each point's dots from the bottom, a hanging
/// one from the top. A cell without a lit dot is a blank.
std::vector<std::string> brailleGraph(const std::vector<double>& values, int columns, int rows,
                                      GraphDirection direction, double floor);

/// Exactly five lines: a header and the graphs of the first card of the
/// record's metrics, drawn from its history; the lines are not padded.
std::vector<std::string> gpuBand(int width, const statusView& view);

/// The newest measured value as "%.0f%%", "-" when there is none.
std::string lastPercent(const std::vector<double>& values);
/// The newest measured value, cut to whole MiB, as mibToGiB shows it; "-"
/// when there is none.
std::string lastMiB(const std::vector<double>& values);

}  // namespace cli
