// The pod records through JSON and YAML: keys, order and the measured
// values that must stay apart from a measured 0.

#include "apitypes/pod.h"

#include <string>

#include <gtest/gtest.h>

#include "tests/apitypes/record_codec.h"

namespace {

using namespace apitypes;
using recordtest::JSON;

constexpr std::string_view kPodPage =
    R"({"items":[{"name":"qwen-chat-7d9f-0","owner":{"kind":"placement","name":"qwen-chat"},"role":"engine",)"
    R"("phase":"Running","ready":"2/2","restarts":3,"message":"back-off \u003e 5m","terminating":true,)"
    R"("createdAt":"2026-03-01T10:00:00.25+01:00",)"
    R"("containers":[{"name":"main","kind":"engine","state":"running","restarts":3},)"
    R"({"name":"storage-initializer","kind":"init","state":"terminated","reason":"Completed"}],)"
    R"("gpu":[{"card":"gpu-0","bookedMemoryMiB":40960,"bookedComputeShare":50,"usedMemoryMiB":0,)"
    R"("cardMemoryMiB":81920,"shared":true,"computePercent":0},{"card":"gpu-1","bookedMemoryMiB":81920}]},)"
    R"({"name":"lora-run-worker-1","owner":{"kind":"trainingJob","name":"lora-run"}}],)"
    R"("nextCursor":"c2","hasMore":true})";

TEST(PodTest, PageOfPodsRoundTrips) { recordtest::ExpectRoundTrip<PodList>(kPodPage); }

// The owner is always written, even with empty kind and name.
TEST(PodTest, MinimalPodWritesNameAndOwner) {
  Pod pod;
  pod.Name = "p";
  EXPECT_EQ(JSON(pod), R"({"name":"p","owner":{"kind":"","name":""}})");
}

// The optional fields keep "not measured" apart from a measured 0. nullopt leaves the key out,
// while 0 writes it, and both JSON and YAML must give back the same optional.
TEST(PodGPUTest, UnmeasuredIsAbsentAndMeasuredZeroIsWritten) {
  struct Case {
    std::string name;
    std::optional<int32_t> used;
    std::optional<int32_t> compute;
    std::string want;
  };
  const Case cases[] = {
      {"not measured", std::nullopt, std::nullopt, R"({"card":"c","bookedMemoryMiB":0})"},
      {"measured at 0", 0, 0, R"({"card":"c","bookedMemoryMiB":0,"usedMemoryMiB":0,"computePercent":0})"},
      {"measured", 1024, 87, R"({"card":"c","bookedMemoryMiB":0,"usedMemoryMiB":1024,"computePercent":87})"},
  };
  for (const Case& c : cases) {
    // bookedMemoryMiB is not optional, so it is written at 0 in every case.
    PodGPU gpu{.Card = "c", .UsedMemoryMiB = c.used, .ComputePercent = c.compute};
    const std::string json = JSON(gpu);
    EXPECT_EQ(json, c.want) << c.name;
    const PodGPU back = recordtest::FromJSON<PodGPU>(json);
    EXPECT_EQ(back.UsedMemoryMiB, c.used) << c.name;
    EXPECT_EQ(back.ComputePercent, c.compute) << c.name;
    const PodGPU viaYAML = recordtest::FromYAML<PodGPU>(recordtest::YAML(gpu));
    EXPECT_EQ(viaYAML.UsedMemoryMiB, c.used) << c.name;
    EXPECT_EQ(viaYAML.ComputePercent, c.compute) << c.name;
  }
}

// 2147483648 is one more than the largest int32, so reading must fail. The page must be left as it
// was: NextCursor keeps "keep" and Items stays empty, with no partly read pod.
TEST(PodTest, RestartsBeyondThirtyTwoBitsFailTheWholeBody) {
  PodList page;
  page.NextCursor = "keep";
  const core::Status st = wire::FromJSON(
      R"({"items":[{"name":"p","owner":{"kind":"placement","name":"x"},"restarts":2147483648}]})", page);
  EXPECT_FALSE(st.has_value());
  EXPECT_EQ(page.NextCursor, "keep");
  EXPECT_TRUE(page.Items.empty());
}

}  // namespace
