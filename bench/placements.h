/*
 * Turns an index into one placement record whose names, counts, labels, visibility and times vary
 * with it, so that a list built from successive indexes holds distinct, mixed records; each call
 * builds its record afresh and shares no state with other calls.
 */
#pragma once
// A filled placement (serving block, resources, status with timeline and
// running images, labels, times) of about 1.6 KB as compact JSON: the record
// of the benchmarks that decode, encode or list placements.

#include <string>

#include "apitypes/placement.h"

namespace bench {

inline apitypes::Placement MakePlacement(int i) {
  using apitypes::Placement;

  std::string n = std::to_string(i);
  Placement p;
  p.Name = "llama-" + n;
  p.Model = "meta-llama/Llama-3.1-8B-Instruct";
  p.ServedName = "llama-8b-" + n;
  // Replicas cycle 1, 2, 3: i = 4 gives 1 + 4 % 3 = 2.
  p.Replicas = 1 + i % 3;
  p.Flavor = "h100-1x";
  p.Teams = {"ml-platform", "research"};
  // Odd i gives "tenant" here and "prod" in the labels below; even i gives "private" and "dev".
  p.Visibility = i % 2 ? "tenant" : "private";
  p.Owner = "user" + n + "@example.com";
  p.StartupDeadlineSeconds = 1800;
  p.Labels = {{"team", "ml"}, {"env", i % 2 ? "prod" : "dev"}, {"cost-center", "cc-" + n}};
  // Each index moves the creation time on by 61 seconds, and the fraction cycles over whole
  // milliseconds: i = 1001 is 61061 s later with 1 ms.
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
  // Reserved 60 s and running 300.25 s after creation, with the same 61 s step per index, so the
  // timeline never precedes the creation time.
  t.ReservedAt = core::Time::FromUnix(1767225660 + i * 61);
  t.RunningAt = core::Time::FromUnix(1767225900 + i * 61, 250000000);
  // Reuses the serving image, so the serving block must be filled before this line.
  st.RunningImages = {{"llama-" + n + "-0-abcde", "main", s.Image, "sha256:2f6a8e0b1c9d4e7f"}};
  st.ImageUpdate = apitypes::ImageUpdate{"v0.6.3", "sha256:2f6a8e0b", "sha256:2f6a8e0b", false,
                                         core::Time::FromUnix(1767229200 + i), ""};
  return p;
}

}  // namespace bench
