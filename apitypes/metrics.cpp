/*
 * Binds the pod-metrics records to JSON keys and adds a lookup of one series by key in a metrics
 * history. The unmeasured figures are optional members, and these tables flag them kOmitEmpty
 * alongside the request and limit figures. PodMetrics leaves Pod, Owner and Sources unflagged.
 * Find scans the history's series in order and returns a pointer into that history, so the caller
 * must keep the history alive while using the result.
 */
#include "apitypes/metrics.h"

namespace apitypes {

WIRE_TABLE(PodCPU,
    wire::F<&PodCPU::UsedMilliCores>("usedMilliCores", wire::kOmitEmpty),
    wire::F<&PodCPU::RequestMilliCores>("requestMilliCores", wire::kOmitEmpty),
    wire::F<&PodCPU::LimitMilliCores>("limitMilliCores", wire::kOmitEmpty))

WIRE_TABLE(PodMemory,
    wire::F<&PodMemory::UsedMiB>("usedMiB", wire::kOmitEmpty),
    wire::F<&PodMemory::RequestMiB>("requestMiB", wire::kOmitEmpty),
    wire::F<&PodMemory::LimitMiB>("limitMiB", wire::kOmitEmpty))

WIRE_TABLE(PodNetwork,
    wire::F<&PodNetwork::RxBytesPerSecond>("rxBytesPerSecond", wire::kOmitEmpty),
    wire::F<&PodNetwork::TxBytesPerSecond>("txBytesPerSecond", wire::kOmitEmpty),
    wire::F<&PodNetwork::WindowSeconds>("windowSeconds", wire::kOmitEmpty))

WIRE_TABLE(PodVolume,
    wire::F<&PodVolume::Claim>("claim"),
    wire::F<&PodVolume::MountPath>("mountPath", wire::kOmitEmpty),
    wire::F<&PodVolume::UsedBytes>("usedBytes", wire::kOmitEmpty),
    wire::F<&PodVolume::CapacityBytes>("capacityBytes", wire::kOmitEmpty),
    wire::F<&PodVolume::RequestedBytes>("requestedBytes", wire::kOmitEmpty),
    wire::F<&PodVolume::SharedFilesystem>("sharedFilesystem", wire::kOmitEmpty))

WIRE_TABLE(MetricSeries,
    wire::F<&MetricSeries::Key>("key"),
    wire::F<&MetricSeries::Unit>("unit"),
    wire::F<&MetricSeries::Values>("values"))

WIRE_TABLE(PodMetricsHistory,
    wire::F<&PodMetricsHistory::Start>("start"),
    wire::F<&PodMetricsHistory::WindowSeconds>("windowSeconds"),
    wire::F<&PodMetricsHistory::StepSeconds>("stepSeconds"),
    wire::F<&PodMetricsHistory::Series>("series"))

WIRE_TABLE(MetricSource,
    wire::F<&MetricSource::Name>("name"),
    wire::F<&MetricSource::State>("state"),
    wire::F<&MetricSource::Message>("message", wire::kOmitEmpty),
    wire::F<&MetricSource::TakenAt>("takenAt", wire::kOmitEmpty))

WIRE_TABLE(PodMetrics,
    wire::F<&PodMetrics::Pod>("pod"),
    wire::F<&PodMetrics::Owner>("owner"),
    wire::F<&PodMetrics::Phase>("phase", wire::kOmitEmpty),
    wire::F<&PodMetrics::TakenAt>("takenAt", wire::kOmitEmpty),
    wire::F<&PodMetrics::GPUs>("gpus", wire::kOmitEmpty),
    wire::F<&PodMetrics::CPU>("cpu", wire::kOmitEmpty),
    wire::F<&PodMetrics::Memory>("memory", wire::kOmitEmpty),
    wire::F<&PodMetrics::Network>("network", wire::kOmitEmpty),
    wire::F<&PodMetrics::Volumes>("volumes", wire::kOmitEmpty),
    wire::F<&PodMetrics::History>("history", wire::kOmitEmpty),
    wire::F<&PodMetrics::Sources>("sources"))

const MetricSeries* Find(const PodMetricsHistory* history, std::string_view key) {
  // A null history yields nullptr, the same result as a history that lacks the key.
  if (history == nullptr) return nullptr;
  for (const MetricSeries& series : history->Series) {
    // The comparison is exact and case-sensitive. With duplicate keys the first in Series order
    // wins: keys [cpu, gpu, cpu] give the series at index 0.
    if (series.Key == key) return &series;
  }
  return nullptr;
}

const MetricSeries* Find(const std::optional<PodMetricsHistory>& history, std::string_view key) {
  // An absent optional becomes a null pointer, so both forms share one search, and the deleted
  // rvalue overload refuses a temporary history.
  return Find(history ? &*history : nullptr, key);
}

}  // namespace apitypes
