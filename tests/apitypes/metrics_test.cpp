/*
 * Tests Find, which picks a metric series out of a pod metrics history by its key, and the pod
 * metrics records through JSON and YAML. HistoryOf builds histories for the Find cases. Those
 * cases compare addresses, so a match must point into the stored series and not into a copy. The
 * record tests read one full measured answer, kPodMetrics, and check that it round-trips and that
 * absent values stay absent while zeros stay zero. They also check how an absent or empty sources
 * list and a missing sample are written.
 */
#include "apitypes/metrics.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/apitypes/record_codec.h"

namespace {

using apitypes::MetricSeries;
using apitypes::PodMetricsHistory;

// Keys are taken by value and moved into the series in the given order, so a case's index into
// keys is also its index into Series.
PodMetricsHistory HistoryOf(std::vector<std::string> keys) {
  PodMetricsHistory history;
  history.StepSeconds = 15;
  for (std::string& key : keys) history.Series.push_back(MetricSeries{.Key = std::move(key), .Unit = "percent"});
  return history;
}

TEST(FindTest, FirstSeriesWithExactlyTheKeyInsideTheHistory) {
  struct Case {
    std::string name;
    std::vector<std::string> keys;
    std::string key;
    int want;  // index into the series, -1 for none
  };
  // Matching is by whole string: case differences and prefixes never match, an empty key only
  // matches an empty key, and with duplicate keys the lower index wins.
  const Case cases[] = {
      {"match", {"gpu_util", "gpu_mem"}, "gpu_mem", 1},
      {"first of two equal keys", {"cpu", "gpu_util", "gpu_util"}, "gpu_util", 1},
      {"no series", {}, "gpu_util", -1},
      {"no such key", {"cpu", "memory"}, "gpu_util", -1},
      {"case counts", {"GPU_UTIL"}, "gpu_util", -1},
      {"prefix is no match", {"gpu_util_avg"}, "gpu_util", -1},
      {"empty key matches an empty key only", {"cpu", ""}, "", 1},
  };
  for (const Case& c : cases) {
    const PodMetricsHistory history = HistoryOf(c.keys);
    const MetricSeries* got = apitypes::Find(&history, c.key);
    // A negative want means no series may match, so the result must be nullptr.
    if (c.want < 0) {
      EXPECT_EQ(got, nullptr) << c.name;
    } else {
      // The result refers to the series in the history, not to a copy.
      EXPECT_EQ(got, &history.Series[c.want]) << c.name;
    }
  }
}

// Both overloads are covered: a null history pointer and an empty optional each give nullptr
// instead of being dereferenced.
TEST(FindTest, AbsentHistoryFindsNothing) {
  EXPECT_EQ(apitypes::Find(static_cast<const PodMetricsHistory*>(nullptr), "cpu"), nullptr);
  const std::optional<PodMetricsHistory> absent;
  EXPECT_EQ(apitypes::Find(absent, "cpu"), nullptr);
}

// The optional overload must point into the history held inside the PodMetrics, so its result is
// compared with the address of Series[1] there.
TEST(FindTest, OptionalHistoryOfPodMetricsPointsIntoIt) {
  apitypes::PodMetrics metrics;
  metrics.History = HistoryOf({"cpu", "memory"});
  const MetricSeries* got = apitypes::Find(metrics.History, "memory");
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got, &metrics.History->Series[1]);
}

// ---- the records through JSON and YAML --------------------------------------

using apitypes::MetricSource;
using apitypes::PodMetrics;
using recordtest::JSON;

// A full measured answer. It has a CPU use of exactly zero, a scratch volume sent with only its
// claim, series with a null sample and numbers from 1e-7 to 1e+21, a history start with a +01:00
// offset, and two sources, one in error with a message.
constexpr std::string_view kPodMetrics =
    R"({"pod":"qwen-chat-7d9f-0","owner":{"kind":"placement","name":"qwen-chat"},"phase":"Running",)"
    R"("takenAt":"2026-03-01T10:00:05.5Z",)"
    R"("gpus":[{"card":"gpu-0","bookedMemoryMiB":40960,"usedMemoryMiB":39012,"cardMemoryMiB":81920,"computePercent":73}],)"
    R"("cpu":{"usedMilliCores":0,"requestMilliCores":8000,"limitMilliCores":16000},)"
    R"("memory":{"usedMiB":31744,"requestMiB":49152,"limitMiB":98304},)"
    R"("network":{"rxBytesPerSecond":12582912,"txBytesPerSecond":0,"windowSeconds":60},)"
    R"("volumes":[{"claim":"vol-qwen","mountPath":"/workspace","usedBytes":21474836480,)"
    R"("capacityBytes":53687091200,"requestedBytes":53687091200,"sharedFilesystem":true},{"claim":"scratch"}],)"
    R"("history":{"start":"2026-03-01T09:00:00+01:00","windowSeconds":3600,"stepSeconds":60,)"
    R"("series":[{"key":"gpu_util","unit":"percent","values":[71.5,null,0,100]},)"
    R"({"key":"rx_bytes","unit":"B/s","values":[1e+21,1e-7,0.000001,123456789012]}]},)"
    R"("sources":[{"name":"dcgm","state":"ok","takenAt":"2026-03-01T10:00:05Z"},)"
    R"({"name":"kubelet","state":"error","message":"timeout after 2s"}]})";

TEST(PodMetricsTest, MeasuredAnswerRoundTrips) { recordtest::ExpectRoundTrip<PodMetrics>(kPodMetrics); }

// Zero and absent are kept apart. usedMilliCores 0 reads as an engaged optional holding 0, while
// the scratch volume, sent without usedBytes, has an empty optional.
TEST(PodMetricsTest, UnmeasuredValuesStayAbsentAndZeroStaysZero) {
  const PodMetrics m = recordtest::FromJSON<PodMetrics>(kPodMetrics);
  ASSERT_TRUE(m.CPU.has_value());
  EXPECT_EQ(m.CPU->UsedMilliCores, std::optional<int64_t>(0));
  ASSERT_EQ(m.Volumes.size(), 2u);
  EXPECT_FALSE(m.Volumes[1].UsedBytes.has_value());
  EXPECT_EQ(m.Volumes[0].UsedBytes, std::optional<int64_t>(21474836480));
  ASSERT_TRUE(m.History.has_value());
  const auto* util = apitypes::Find(m.History, "gpu_util");
  ASSERT_NE(util, nullptr);
  // The null in the sent values becomes nullopt at the same position, so the later samples keep
  // their indices.
  const std::vector<std::optional<double>> want = {71.5, std::nullopt, 0.0, 100.0};
  EXPECT_EQ(util->Values, want);
  // The history's start keeps the offset it was sent with.
  EXPECT_EQ(m.History->Start.OffsetSeconds(), 3600);
}

// Sources is a NullableList. Absent is written as null and empty as [] in JSON, and reading the
// JSON back keeps the two apart.
TEST(PodMetricsTest, SourcesAreAlwaysWrittenNullWhenAbsent) {
  struct Case {
    std::string name;
    wire::NullableList<MetricSource> sources;
    std::string json;
    std::string yamlLine;  // YAML has no absent list: both are written empty
  };
  // The owner block is written with empty kind and name even when unset, which is why it appears
  // in both expected bodies.
  const Case cases[] = {
      {"absent", {}, R"({"pod":"p","owner":{"kind":"","name":""},"sources":null})", "sources: []"},
      {"empty", std::vector<MetricSource>{}, R"({"pod":"p","owner":{"kind":"","name":""},"sources":[]})",
       "sources: []"},
  };
  for (const Case& c : cases) {
    PodMetrics m;
    m.Pod = "p";
    m.Sources = c.sources;
    EXPECT_EQ(JSON(m), c.json) << c.name;
    const PodMetrics back = recordtest::FromJSON<PodMetrics>(c.json);
    // After the JSON read only nullness is compared. The YAML text is checked by searching for the
    // whole line including its newline, so a longer key cannot match by accident.
    EXPECT_EQ(back.Sources.IsNull(), c.sources.IsNull()) << c.name;
    const std::string yaml = recordtest::YAML(m);
    EXPECT_NE(yaml.find(c.yamlLine + "\n"), std::string::npos) << c.name << ":\n" << yaml;
  }
}

// A nullopt sample is written as null and 0.0 as 0. Both the JSON and the YAML readers bring the
// gap back as nullopt in place.
TEST(MetricSeriesTest, MissingSampleIsNullOnBothCodecs) {
  MetricSeries series{.Key = "cpu", .Unit = "cores", .Values = {1.5, std::nullopt, 0.0}};
  EXPECT_EQ(JSON(series), R"({"key":"cpu","unit":"cores","values":[1.5,null,0]})");
  const std::vector<std::optional<double>> want = {1.5, std::nullopt, 0.0};
  EXPECT_EQ(recordtest::FromJSON<MetricSeries>(JSON(series)).Values, want);
  EXPECT_EQ(recordtest::FromYAML<MetricSeries>(recordtest::YAML(series)).Values, want);
}

// A default Start is written as the zero instant, not left out, and an unset Series is written as
// null rather than as an empty array.
TEST(PodMetricsHistoryTest, UnsetStartIsTheZeroInstant) {
  PodMetricsHistory history;
  EXPECT_EQ(JSON(history), R"({"start":"0001-01-01T00:00:00Z","windowSeconds":0,"stepSeconds":0,"series":null})");
}

}  // namespace
