#pragma once
// Pod metrics: what a pod uses against what it booked, with an optional time
// series over a window. A value that was not measured is an absent optional,
// never 0.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apitypes/pod.h"
#include "core/time.h"
#include "wire/types.h"

namespace apitypes {

/// Host CPU in thousandths of a core.
struct PodCPU {
  std::optional<int64_t> UsedMilliCores;
  int64_t RequestMilliCores = 0;
  int64_t LimitMilliCores = 0;
};
WIRE_RECORD(PodCPU);

/// Host memory in MiB.
struct PodMemory {
  std::optional<int64_t> UsedMiB;
  int64_t RequestMiB = 0;
  int64_t LimitMiB = 0;
};
WIRE_RECORD(PodMemory);

/// Network rates in bytes per second, averaged over `WindowSeconds`.
struct PodNetwork {
  std::optional<int64_t> RxBytesPerSecond;
  std::optional<int64_t> TxBytesPerSecond;
  int32_t WindowSeconds = 0;
};
WIRE_RECORD(PodNetwork);

/// One volume of a pod; the byte figures are absent when the volume has no
/// statistics.
struct PodVolume {
  std::string Claim;
  std::string MountPath;
  std::optional<int64_t> UsedBytes;
  std::optional<int64_t> CapacityBytes;
  int64_t RequestedBytes = 0;
  bool SharedFilesystem = false;  // the figures are the node's shared filesystem
};
WIRE_RECORD(PodVolume);

/// One measured quantity: a sample per step from the history's start; an
/// absent sample was not measured (null on the wire).
struct MetricSeries {
  std::string Key;
  std::string Unit;
  wire::NullableList<std::optional<double>> Values;
};
WIRE_RECORD(MetricSeries);

struct PodMetricsHistory {
  core::Time Start;  // time of the first sample
  int32_t WindowSeconds = 0;
  int32_t StepSeconds = 0;
  wire::NullableList<MetricSeries> Series;
};
WIRE_RECORD(PodMetricsHistory);

/// The state of one measurement source; "ok" when the source answered.
struct MetricSource {
  std::string Name;
  std::string State;
  std::string Message;
  std::optional<core::Time> TakenAt;
};
WIRE_RECORD(MetricSource);

/// The answer of the pod metrics endpoint.
struct PodMetrics {
  std::string Pod;
  PodOwner Owner;
  std::string Phase;
  std::optional<core::Time> TakenAt;
  std::vector<PodGPU> GPUs;
  std::optional<PodCPU> CPU;
  std::optional<PodMemory> Memory;
  std::optional<PodNetwork> Network;
  std::vector<PodVolume> Volumes;
  std::optional<PodMetricsHistory> History;  // only when a window was asked for
  /// Always written: null when absent, [] when present and empty.
  wire::NullableList<MetricSource> Sources;
};
WIRE_RECORD(PodMetrics);

/// The first series of `history` whose key is exactly `key`, or nullptr when
/// `history` is null or has no such series. The result points into `history`.
const MetricSeries* Find(const PodMetricsHistory* history, std::string_view key);
/// Like the pointer form, for the optional history of a `PodMetrics`.
const MetricSeries* Find(const std::optional<PodMetricsHistory>& history, std::string_view key);
// The result would point into a temporary.
const MetricSeries* Find(const std::optional<PodMetricsHistory>&& history, std::string_view key) = delete;

}  // namespace apitypes
