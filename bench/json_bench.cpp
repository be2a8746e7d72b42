// JSON reading and writing of a page of placements of about 4 MiB, the size
// of a large list answer. Run by hand in a Release build:
//   cmake -S . -B build-bench -G Ninja -DHALVON_BUILD_BENCH=ON && ninja -C build-bench json_bench
//   build-bench/bench/json_bench

#include <benchmark/benchmark.h>

#include <string>

#include "apitypes/placement.h"
#include "wire/json.h"
#include "wire/json_document.h"

namespace {

using apitypes::Placement;
using apitypes::PlacementList;

Placement MakePlacement(int i) {
  std::string n = std::to_string(i);
  Placement p;
  p.Name = "llama-" + n;
  p.Model = "meta-llama/Llama-3.1-8B-Instruct";
  p.ServedName = "llama-8b-" + n;
  p.Replicas = 1 + i % 3;
  p.Flavor = "h100-1x";
  p.Teams = {"ml-platform", "research"};
  p.Visibility = i % 2 ? "tenant" : "private";
  p.Owner = "user" + n + "@example.com";
  p.StartupDeadlineSeconds = 1800;
  p.Labels = {{"team", "ml"}, {"env", i % 2 ? "prod" : "dev"}, {"cost-center", "cc-" + n}};
  p.CreatedAt = core::Time::FromUnix(1767225600 + i * 61, (i % 1000) * 1000000);

  apitypes::Serving& s = p.Serving.emplace();
  s.Image = "registry.example.com/engines/vllm@sha256:2f6a8e0b1c9d4e7f3a5b6c8d9e0f1a2b3c4d5e6f7a8b9c0d1e2f3a4b5c6d7e8f";
  s.ImageTag = "v0.6.3";
  s.ImagePolicy = "track";
  s.Args = {"--max-model-len", "8192", "--gpu-memory-utilization", "0.92", "--enable-prefix-caching"};
  s.Env = {{"HF_HUB_OFFLINE", "1"}, {"VLLM_LOGGING_LEVEL", "INFO"}};
  s.Endpoint = apitypes::Endpoint{8000};
  s.Health.emplace().Path = "/health";
  s.Health->TimeoutSeconds = 5;
  s.Routing.emplace().MaxConcurrency = 16;

  apitypes::PlacementResources& r = p.Resources.emplace();
  r.Flavor = "h100-1x";
  r.GPUClass = "h100";
  r.CardCount = 1;
  r.MemoryGiB = 80;
  r.ComputeShare = 100;
  r.ChargeFraction = "1";
  r.CPU = "16";
  r.Memory = "128Gi";

  apitypes::PlacementStatus& st = p.Status.emplace();
  st.Phase = "Ready";
  st.Reservation = "rsv-" + n;
  st.InferenceService = "isvc-llama-" + n;
  st.Message = "serving <ok> & healthy";
  st.GatewayURL = "https://gateway.example.com/v1";
  apitypes::PlacementTimeline& t = st.Timeline.emplace();
  t.ReservedAt = core::Time::FromUnix(1767225660 + i * 61);
  t.RunningAt = core::Time::FromUnix(1767225900 + i * 61, 250000000);
  st.RunningImages = {{"llama-" + n + "-0-abcde", "main", s.Image, "sha256:2f6a8e0b1c9d4e7f"}};
  st.ImageUpdate = apitypes::ImageUpdate{"v0.6.3", "sha256:2f6a8e0b", "sha256:2f6a8e0b", false,
                                         core::Time::FromUnix(1767229200 + i), ""};
  return p;
}

// Placements until the compact JSON reaches 4 MiB.
const std::string& PageText() {
  static const std::string text = [] {
    PlacementList page;
    page.NextCursor = "c2VxPTEwMDA=";
    page.HasMore = true;
    size_t approx = 0;
    for (int i = 0; approx < (4u << 20); ++i) {
      page.Items.push_back(MakePlacement(i));
      approx += wire::ToJSON(page.Items.back())->size() + 1;
    }
    return *wire::ToJSON(page);
  }();
  return text;
}

void BM_DecodePlacementPage(benchmark::State& state) {
  const std::string& text = PageText();
  for (auto _ : state) {
    PlacementList page;
    auto st = wire::FromJSON(text, page);
    if (!st) state.SkipWithError(st.error().message().c_str());
    benchmark::DoNotOptimize(page);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  PlacementList page;
  (void)wire::FromJSON(text, page);
  state.SetLabel(std::to_string(text.size()) + " bytes, " + std::to_string(page.Items.size()) + " placements");
}
BENCHMARK(BM_DecodePlacementPage)->Unit(benchmark::kMillisecond);

void BM_DecodePlacementPageStrict(benchmark::State& state) {
  const std::string& text = PageText();
  for (auto _ : state) {
    PlacementList page;
    auto st = wire::FromJSON(text, page, wire::Strictness::Strict);
    if (!st) state.SkipWithError(st.error().message().c_str());
    benchmark::DoNotOptimize(page);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_DecodePlacementPageStrict)->Unit(benchmark::kMillisecond);

void BM_EncodePlacementPage(benchmark::State& state) {
  const std::string& text = PageText();
  PlacementList page;
  (void)wire::FromJSON(text, page);
  for (auto _ : state) {
    auto out = wire::ToJSON(page);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_EncodePlacementPage)->Unit(benchmark::kMillisecond);

void BM_EncodePlacementPageIndented(benchmark::State& state) {
  const std::string& text = PageText();
  PlacementList page;
  (void)wire::FromJSON(text, page);
  size_t size = wire::ToJSON(page, wire::Indent::TwoSpaces)->size();
  for (auto _ : state) {
    auto out = wire::ToJSON(page, wire::Indent::TwoSpaces);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_EncodePlacementPageIndented)->Unit(benchmark::kMillisecond);

// Validation and tokens only: the floor under the record decoder.
void BM_ParseDocument(benchmark::State& state) {
  const std::string& text = PageText();
  for (auto _ : state) {
    auto doc = wire::JsonDocument::Parse(text);
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseDocument)->Unit(benchmark::kMillisecond);

void BM_ParseValue(benchmark::State& state) {
  const std::string& text = PageText();
  for (auto _ : state) {
    auto v = wire::ParseValue(text);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseValue)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
