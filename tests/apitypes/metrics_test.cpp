#include "apitypes/metrics.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using apitypes::MetricSeries;
using apitypes::PodMetricsHistory;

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
    if (c.want < 0) {
      EXPECT_EQ(got, nullptr) << c.name;
    } else {
      // The result refers to the series in the history, not to a copy.
      EXPECT_EQ(got, &history.Series[c.want]) << c.name;
    }
  }
}

TEST(FindTest, AbsentHistoryFindsNothing) {
  EXPECT_EQ(apitypes::Find(static_cast<const PodMetricsHistory*>(nullptr), "cpu"), nullptr);
  const std::optional<PodMetricsHistory> absent;
  EXPECT_EQ(apitypes::Find(absent, "cpu"), nullptr);
}

TEST(FindTest, OptionalHistoryOfPodMetricsPointsIntoIt) {
  apitypes::PodMetrics metrics;
  metrics.History = HistoryOf({"cpu", "memory"});
  const MetricSeries* got = apitypes::Find(metrics.History, "memory");
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got, &metrics.History->Series[1]);
}

}  // namespace
