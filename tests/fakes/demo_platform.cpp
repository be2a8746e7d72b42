#include "tests/fakes/demo_platform.h"

// Implementation details: one handler per HTTP method takes every path
// below /v1/ and dispatches on the path's segments. Records are the
// client's own wire records, so what the demo answers is what the program
// reads. Phases move with the demo's clock when a record is read (refresh),
// not on a timer, so a test with a fixed clock sees fixed phases.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apitypes/catalog.h"
#include "apitypes/error.h"
#include "apitypes/example.h"
#include "apitypes/patch.h"
#include "apitypes/placement.h"
#include "apitypes/platform.h"
#include "apitypes/pod.h"
#include "apitypes/room.h"
#include "apitypes/secret.h"
#include "apitypes/serving.h"
#include "core/digest.h"
#include "core/url.h"
#include "wire/json.h"


namespace fakes {

using apitypes::Placement;
using apitypes::Pod;
using apitypes::Reservation;

namespace {

// A new placement pulls its image and loads its model for this long.
constexpr auto kStartup = std::chrono::seconds(10);

std::vector<std::string> Segments(std::string_view path) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    if (j > i) {
      auto seg = core::PathUnescape(path.substr(i, j - i));
      out.push_back(seg ? *seg : std::string(path.substr(i, j - i)));
    }
    i = j + 1;
  }
  return out;
}

core::QueryValues ParseQuery(std::string_view query) {
  core::QueryValues values;
  size_t i = 0;
  while (i < query.size()) {
    size_t j = query.find('&', i);
    if (j == std::string_view::npos) j = query.size();
    std::string_view pair = query.substr(i, j - i);
    size_t eq = pair.find('=');
    auto key = core::QueryUnescape(pair.substr(0, eq));
    auto value = core::QueryUnescape(eq == std::string_view::npos ? "" : pair.substr(eq + 1));
    if (key && value && !key->empty()) values[*key].push_back(*value);
    i = j + 1;
  }
  return values;
}

std::string First(const core::QueryValues& q, const std::string& key) {
  auto it = q.find(key);
  return it == q.end() || it->second.empty() ? "" : it->second.front();
}

int IntOr(const std::string& text, int fallback) {
  if (text.empty()) return fallback;
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  return (end != nullptr && *end == '\0') ? static_cast<int>(v) : fallback;
}

template <class T>
Answer Json(int status, const T& value) {
  Answer a;
  a.status = status;
  auto body = wire::ToJSON(value);
  a.body = body ? *body : std::string("{}");
  return a;
}

Answer NoContent() {
  Answer a;
  a.status = 204;
  return a;
}

std::string Money(double eur) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", eur);
  return buf;
}

// One page of `items` by the query's limit (default 100) and cursor (the
// index to go on from).
template <class T>
apitypes::Page<T> PageOf(const std::vector<T>& items, const core::QueryValues& q) {
  int limit = std::clamp(IntOr(First(q, "limit"), 100), 1, 500);
  size_t start = static_cast<size_t>(std::max(0, IntOr(First(q, "cursor"), 0)));
  apitypes::Page<T> page;
  for (size_t i = start; i < items.size() && page.Items.size() < static_cast<size_t>(limit); ++i) {
    page.Items.push_back(items[i]);
  }
  size_t next = start + page.Items.size();
  if (next < items.size()) {
    page.NextCursor = std::to_string(next);
    page.HasMore = true;
  }
  return page;
}

// ---- the catalog ------------------------------------------------------------------

std::vector<apitypes::Flavor> SeedFlavors() {
  return {
      {.Name = "h100-80g", .GPUClass = "h100", .GPUs = "1x H100 80GB", .CardCount = 1, .MemoryGiB = 80,
       .ComputeShare = 100, .ChargeFraction = "1", .EURPerHour = 2.49, .Visibility = "",
       .Description = "one whole H100", .Available = true},
      {.Name = "h100-80g-x2", .GPUClass = "h100", .GPUs = "2x H100 80GB", .CardCount = 2, .MemoryGiB = 160,
       .ComputeShare = 100, .ChargeFraction = "2", .EURPerHour = 4.98, .Visibility = "",
       .Description = "two whole H100 on one fabric", .Available = true},
      {.Name = "h100-40g", .GPUClass = "h100", .GPUs = "", .CardCount = 1, .MemoryGiB = 40, .ComputeShare = 50,
       .ChargeFraction = "0.5", .EURPerHour = 1.29, .Visibility = "", .Description = "half an H100, shared card",
       .Available = true},
      {.Name = "l4-24g", .GPUClass = "l4", .GPUs = "1x L4 24GB", .CardCount = 1, .MemoryGiB = 24,
       .ComputeShare = 100, .ChargeFraction = "1", .EURPerHour = 0.69, .Visibility = "",
       .Description = "one whole L4", .Available = false},
      {.Name = "a100-80g-lab", .GPUClass = "a100", .GPUs = "1x A100 80GB", .CardCount = 1, .MemoryGiB = 80,
       .ComputeShare = 100, .ChargeFraction = "1", .EURPerHour = 0, .Visibility = "team",
       .Description = "the research team's own card", .Available = std::nullopt},
  };
}

std::vector<apitypes::GPUClass> SeedGPUClasses() {
  return {
      {.Name = "h100", .Supply = 16, .SellableFree = 5, .SurplusFree = 2, .EURPerHour = 2.49},
      {.Name = "l4", .Supply = 8, .SellableFree = 0, .SurplusFree = 0, .EURPerHour = 0.69},
      {.Name = "a100", .Supply = 2, .SellableFree = 1, .SurplusFree = 0, .EURPerHour = 0},
  };
}

constexpr std::string_view kVllmDigest = "sha256:6f1c3b2a9d8e7f60514a3b2c1d0e9f8a7b6c5d4e3f2a1b0c9d8e7f6a5b4c3d2e";

apitypes::EngineList SeedEngines() {
  apitypes::EngineList list;
  list.Items = {
      {.Name = "vllm", .Image = "vllm/vllm-openai:v0.11.0@" + std::string(kVllmDigest),
       .Digest = std::string(kVllmDigest), .Pinned = true, .Port = 8000, .Command = {},
       .DefaultArgs = {"--model", "/mnt/models"}, .Env = {}, .ModelMountPath = "/mnt/models",
       .HealthPath = "/health", .AdapterProtocol = "vllm-lora", .GPUVendors = {"nvidia"},
       .Formats = {"safetensors"}, .Notes = ""},
      {.Name = "llamacpp", .Image = "ghcr.io/ggml-org/llama.cpp:server-cuda", .Digest = "", .Pinned = false,
       .Port = 8080, .Command = {}, .DefaultArgs = {}, .Env = {}, .ModelMountPath = "/mnt/models",
       .HealthPath = "/health", .AdapterProtocol = "", .GPUVendors = {}, .Formats = {"gguf"}, .Notes = ""},
      {.Name = "sglang", .Image = "lmsysorg/sglang:v0.5.3", .Digest = "sha256:0a1b2c3d4e5f", .Pinned = true,
       .Port = 30000, .Command = {}, .DefaultArgs = {}, .Env = {}, .ModelMountPath = "/mnt/models",
       .HealthPath = "/health", .AdapterProtocol = "", .GPUVendors = {"nvidia"},
       .Formats = {"safetensors", "fp8"}, .Notes = ""},
  };
  list.Custom = {
      .PortField = "serving.endpoint.port",
      .DefaultPort = 8000,
      .ModelMountPath = "/mnt/models",
      .HealthPathField = "serving.health.path",
      .DefaultHealthPath = "/health",
      .Env = {"MODEL_PATH", "SERVED_MODEL_NAME", "PORT"},
      .Registries = "docker.io, ghcr.io, quay.io and nvcr.io",
      .Notes = "",
  };
  return list;
}

std::vector<apitypes::Example> SeedExamples() {
  apitypes::Example qwen;
  qwen.Name = "qwen3-32b-h100";
  qwen.Description = "Qwen3 32B on one H100, 32k context, for chat and tools.";
  qwen.Model = "Qwen/Qwen3-32B";
  qwen.Flavor = "h100-80g";
  qwen.Replicas = 1;
  qwen.Serving.Image = "vllm/vllm-openai:v0.11.0@" + std::string(kVllmDigest);
  qwen.Serving.Args = {"--max-model-len", "32768", "--enable-auto-tool-choice"};
  qwen.Serving.Endpoint = apitypes::Endpoint{.Port = 8000};
  qwen.Provenance = {.Kind = "measured", .MeasuredAt = "2026-05-12", .Method = "closed-loop load",
                     .Hardware = "H100 80GB SXM", .Cards = 1, .Engine = "vllm", .EngineVersion = "v0.11.0",
                     .ModelRevision = "9a2f1c0", .Path = "gateway", .Replicas = 1, .LoadProfile = "chat",
                     .Source = "placement bench qwen3-32b", .Notes = "",
                     .Measurements = {{.ContextTokens = 2048, .Concurrency = 1, .DecodeTokensPerSecond = 41.3,
                                       .TTFTMilliseconds = 180},
                                      {.ContextTokens = 32768, .Concurrency = 8, .DecodeTokensPerSecond = 27.9,
                                       .TTFTMilliseconds = 1420}}};

  apitypes::Example llama;
  llama.Name = "llama31-8b-l4";
  llama.Description = "Llama 3.1 8B on one L4, GGUF Q4.";
  llama.Model = "meta-llama/Llama-3.1-8B-Instruct";
  llama.Flavor = "l4-24g";
  llama.Replicas = 0;
  llama.Serving.Image = "ghcr.io/ggml-org/llama.cpp:server-cuda";
  llama.Serving.Args = {"--ctx-size", "8192"};
  llama.Provenance = {.Kind = "transferred", .MeasuredAt = "2026-04-30", .Method = "closed-loop load",
                      .Hardware = "L4 24GB", .Cards = 1, .Engine = "llamacpp", .EngineVersion = "b6100",
                      .ModelRevision = "", .Path = "direct", .Replicas = 1, .LoadProfile = "chat",
                      .Source = "placement bench llama31-8b",
                      .Notes = "measured with Q5 weights; Q4 decodes a little faster",
                      .Measurements = {{.ContextTokens = 4096, .Concurrency = 1, .DecodeTokensPerSecond = 38,
                                        .TTFTMilliseconds = 0}}};
  return {qwen, llama};
}

}  // namespace

// ---- state ----------------------------------------------------------------------------

struct DemoPlatform::State {
  std::mutex mu;
  std::function<core::Time()> now;
  std::vector<apitypes::Flavor> flavors = SeedFlavors();
  std::vector<apitypes::GPUClass> classes = SeedGPUClasses();
  apitypes::EngineList engines = SeedEngines();
  std::vector<apitypes::Example> examples = SeedExamples();
  std::vector<Reservation> rooms;
  std::vector<Placement> placements;
  std::vector<apitypes::WorkspaceSecret> secrets;  // names and key names only; values are dropped
  int requestCount = 0;

  // ---- errors

  Answer Error(int status, std::string message, std::string code = "",
               std::vector<apitypes::ErrorDetail> details = {}) {
    apitypes::APIError e;
    e.Error = std::move(message);
    e.Code = std::move(code);
    e.RequestID = "demo-" + std::to_string(++requestCount);
    e.Details = std::move(details);
    return Json(status, e);
  }
  Answer NotFound(std::string_view what, std::string_view name) {
    return Error(404, std::string(what) + " \"" + std::string(name) + "\" not found", "not_found");
  }

  // ---- lookups

  const apitypes::Flavor* FindFlavor(std::string_view name) const {
    for (const auto& f : flavors) {
      if (f.Name == name) return &f;
    }
    return nullptr;
  }
  Reservation* FindRoom(std::string_view name) {
    for (auto& r : rooms) {
      if (r.Name == name) return &r;
    }
    return nullptr;
  }
  Placement* FindPlacement(std::string_view name) {
    for (auto& p : placements) {
      if (p.Name == name) return &p;
    }
    return nullptr;
  }

  // ---- rooms

  // The room's cards, budget and payloads from its flavor and the
  // placements that run in it.
  void Recount(Reservation& room) {
    const apitypes::Flavor* f = FindFlavor(room.Flavor);
    if (f == nullptr || !room.Status) return;
    apitypes::ReservationStatus& s = *room.Status;
    const int cards = std::max(1, f->CardCount);
    const int perCard = f->MemoryGiB / cards;
    s.Cards.clear();
    for (int i = 0; i < cards; ++i) {
      s.Cards.push_back({.Index = i, .Device = "GPU-" + std::string(1, static_cast<char>('a' + i)) + "7c1e"});
    }
    int usedMem = 0, usedCompute = 0;
    s.Payloads.clear();
    for (const Placement& p : placements) {
      if (p.Reservation != room.Name) continue;
      const int mem = p.Sizes ? p.Sizes->GPUMemoryGiB : perCard;
      const int compute = p.Sizes && p.Sizes->GPUComputeShare > 0 ? p.Sizes->GPUComputeShare
                                                                   : (perCard > 0 ? mem * 100 / perCard : 100);
      apitypes::RoomPayload payload{.Kind = "placement", .Name = p.Name, .Admitted = true, .Cards = {},
                                    .MemoryGiB = mem, .ComputeShare = compute, .CPU = "", .Memory = "",
                                    .Message = ""};
      const int first = perCard > 0 ? usedMem / perCard : 0;
      const int last = perCard > 0 ? (usedMem + std::max(1, mem) - 1) / perCard : 0;
      for (int c = first; c <= last && c < cards; ++c) payload.Cards.push_back(c);
      usedMem += mem;
      usedCompute += compute;
      s.Payloads.push_back(std::move(payload));
    }
    const int cpuTotal = 16 * cards, memTotal = 120 * cards;
    const int cpuUsed = f->MemoryGiB > 0 ? cpuTotal * usedMem / f->MemoryGiB : 0;
    const int memUsed = f->MemoryGiB > 0 ? memTotal * usedMem / f->MemoryGiB : 0;
    auto dim = [](int total, int used, std::string_view unit) {
      return apitypes::RoomDimension{.Total = std::to_string(total) + std::string(unit),
                                     .Used = std::to_string(used) + std::string(unit),
                                     .Free = std::to_string(total - used) + std::string(unit)};
    };
    s.Budget = apitypes::RoomBudget{.GPUMemoryGiB = dim(f->MemoryGiB, usedMem, ""),
                                    .ComputeShare = dim(100 * cards, usedCompute, ""),
                                    .CPU = dim(cpuTotal, cpuUsed, ""),
                                    .Memory = dim(memTotal, memUsed, "Gi")};
    s.EURPerHour = Money(f->EURPerHour);
    if (s.ReservedAt) {
      const double hoursSoFar =
          std::chrono::duration<double, std::ratio<3600>>(now().Sub(*s.ReservedAt)).count();
      s.CostSoFarEUR = Money(std::max(0.0, hoursSoFar) * f->EURPerHour);
    }
  }

  // A room as it would be booked; its phase waits for the window.
  Reservation Book(const Reservation& asked) {
    Reservation room = asked;
    room.CreatedAt = now();
    room.Status = apitypes::ReservationStatus{};
    const bool later = room.Schedule && room.Schedule->StartTime && *room.Schedule->StartTime > now();
    room.Status->Phase = later ? "Scheduled" : "Reserved";
    if (!later) room.Status->ReservedAt = now();
    return room;
  }

  // ---- placements

  // The cards a pod of `p` books: those of its flavor, or its share of
  // one card of its room.
  std::vector<apitypes::PodGPU> CardsOf(const Placement& p) {
    std::vector<apitypes::PodGPU> gpus;
    if (!p.Reservation.empty()) {
      Reservation* room = FindRoom(p.Reservation);
      const apitypes::Flavor* f = room != nullptr ? FindFlavor(room->Flavor) : nullptr;
      if (f == nullptr || !p.Sizes) return gpus;
      const int cardMiB = f->MemoryGiB / std::max(1, f->CardCount) * 1024;
      gpus.push_back({.Card = "gpu0", .BookedMemoryMiB = p.Sizes->GPUMemoryGiB * 1024,
                      .BookedComputeShare = p.Sizes->GPUComputeShare, .UsedMemoryMiB = std::nullopt,
                      .CardMemoryMiB = cardMiB, .Shared = p.Sizes->GPUMemoryGiB * 1024 < cardMiB,
                      .ComputePercent = std::nullopt});
      return gpus;
    }
    const apitypes::Flavor* f = FindFlavor(p.Flavor);
    if (f == nullptr) return gpus;
    const int cards = std::max(1, f->CardCount);
    const bool slice = f->ComputeShare < 100;
    for (int c = 0; c < cards; ++c) {
      const int bookedMiB = f->MemoryGiB / cards * 1024;
      gpus.push_back({.Card = "gpu" + std::to_string(c), .BookedMemoryMiB = bookedMiB,
                      .BookedComputeShare = slice ? f->ComputeShare : 0, .UsedMemoryMiB = std::nullopt,
                      .CardMemoryMiB = slice ? bookedMiB * 100 / f->ComputeShare : bookedMiB, .Shared = slice,
                      .ComputePercent = std::nullopt});
    }
    return gpus;
  }

  std::vector<Pod> PodsOf(const Placement& p) {
    std::vector<Pod> pods;
    if (!p.Status || p.Status->Phase == "Suspended") return pods;
    const bool live = p.Status->Phase == "Live";
    const int replicas = std::max(1, p.Replicas);
    for (int i = 0; i < replicas; ++i) {
      Pod pod;
      pod.Name = p.Name + "-" + std::to_string(i);
      pod.Owner = {.Kind = "placement", .Name = p.Name};
      pod.Role = "engine";
      pod.Phase = live ? "Running" : "Pending";
      pod.Ready = live ? "1/1" : "0/1";
      pod.CreatedAt = p.Status->Timeline && p.Status->Timeline->RestartedAt ? p.Status->Timeline->RestartedAt
                                                                           : p.CreatedAt;
      pod.Containers = {{.Name = "main", .Kind = "engine", .State = live ? "running" : "waiting",
                         .Reason = live ? "" : "ContainerCreating", .Restarts = 0}};
      pod.GPU = CardsOf(p);
      pods.push_back(std::move(pod));
    }
    return pods;
  }

  // Moves a starting placement on once its start-up time has passed.
  void Refresh(Placement& p) {
    if (!p.Status || p.Status->Phase != "Pending") return;
    const std::optional<core::Time>& since = p.Status->Timeline && p.Status->Timeline->RestartedAt
                                                 ? p.Status->Timeline->RestartedAt
                                                 : p.CreatedAt;
    if (since && now().Sub(*since) >= kStartup) {
      p.Status->Phase = "Live";
      p.Status->Message = "";
      if (!p.Status->Timeline) p.Status->Timeline = apitypes::PlacementTimeline{};
      p.Status->Timeline->RunningAt = now();
    }
  }

  void Start(Placement& p, std::string message) {
    if (!p.Status) p.Status = apitypes::PlacementStatus{};
    p.Status->Phase = "Pending";
    p.Status->Message = std::move(message);
    if (!p.Status->Timeline) p.Status->Timeline = apitypes::PlacementTimeline{};
  }

  // The checks of an order and its resources; an error answer or nullopt.
  std::optional<Answer> Admit(Placement& p) {
    std::vector<apitypes::ErrorDetail> details;
    if (p.Name.empty()) details.push_back({.Field = "name", .Reason = "required", .Message = "name is required"});
    if (p.Flavor.empty() && p.Reservation.empty() && p.GPUClass.empty()) {
      details.push_back({.Field = "flavor", .Reason = "required", .Message = "name a flavor or a reservation"});
    }
    if (!details.empty()) return Error(400, "invalid placement", "invalid", std::move(details));
    if (!p.Reservation.empty()) {
      Reservation* room = FindRoom(p.Reservation);
      if (room == nullptr) return NotFound("reservation", p.Reservation);
      Recount(*room);
      const int free = room->Status && room->Status->Budget ? IntOr(room->Status->Budget->GPUMemoryGiB.Free, 0) : 0;
      const int asked = p.Sizes ? p.Sizes->GPUMemoryGiB : 0;
      if (asked > free) {
        return Error(409, "does not fit room \"" + p.Reservation + "\": " + std::to_string(free) + " GiB free",
                     "room_full");
      }
      p.Resources = apitypes::PlacementResources{.AllocationMode = "room", .Flavor = room->Flavor};
      return std::nullopt;
    }
    if (!p.Flavor.empty()) {
      const apitypes::Flavor* f = FindFlavor(p.Flavor);
      if (f == nullptr) {
        return Error(400, "unknown flavor \"" + p.Flavor + "\" - see halvon-ai flavor list", "unknown_flavor",
                     {{.Field = "flavor", .Reason = "unknown", .Message = "no such flavor"}});
      }
      p.Resources = apitypes::PlacementResources{.AllocationMode = "flavor", .Flavor = f->Name,
                                                 .GPUClass = f->GPUClass, .GPUs = f->GPUs,
                                                 .CardCount = f->CardCount, .MemoryGiB = f->MemoryGiB,
                                                 .ComputeShare = f->ComputeShare,
                                                 .ChargeFraction = f->ChargeFraction, .CPU = "8", .Memory = "64Gi"};
    }
    return std::nullopt;
  }

  void RecountRooms() {
    for (auto& room : rooms) Recount(room);
  }

  // The digest a tag names in the demo's registry: a hash of the reference,
  // so the same tag always names the same image.
  static std::string DigestOf(std::string_view reference) {
    return "sha256:" + core::HexLower(core::Sha256(reference));
  }

  // Resolves an image ordered by tag to its digest once, remembering the tag;
  // an image ordered by digest is taken as it is.
  static void ResolveImage(apitypes::Serving& s) {
    if (s.Image.empty() || apitypes::ImageIsDigestPinned(s.Image)) {
      s.ImageTag.clear();
      return;
    }
    s.ImageTag = s.Image;
    s.Image = apitypes::ImageRepository(s.Image) + "@" + DigestOf(s.ImageTag);
  }

  // The placement with the answer of a tag check: the demo's tags never move.
  Answer CheckImage(Placement p) {
    if (p.Serving && !p.Serving->ImageTag.empty()) {
      if (!p.Status) p.Status = apitypes::PlacementStatus{};
      const std::string digest = DigestOf(p.Serving->ImageTag);
      p.Status->ImageUpdate = apitypes::ImageUpdate{
          .Tag = p.Serving->ImageTag, .Current = digest, .Latest = digest, .Available = false, .CheckedAt = now()};
    }
    return Json(200, p);
  }

  // PUT /v1/secrets/NAME: creates or replaces a workspace secret.
  Answer PutSecret(const std::vector<std::string>& seg, const std::string& body) {
    if (seg.size() != 3 || seg[1] != "secrets") return Error(404, "no such resource", "not_found");
    apitypes::WorkspaceSecret asked;
    if (auto st = wire::FromJSON(body, asked); !st) return Error(400, st.error().message(), "invalid");
    if (asked.Name != seg[2]) return Error(400, "the name in the path and the body differ", "invalid");
    apitypes::WorkspaceSecret stored{.Name = asked.Name, .Kind = asked.Kind.empty() ? "generic" : asked.Kind};
    for (const auto& entry : asked.Data) stored.Keys.push_back(entry.first);
    stored.UpdatedAt = now();
    auto it = std::find_if(secrets.begin(), secrets.end(), [&](const auto& x) { return x.Name == stored.Name; });
    if (it == secrets.end()) {
      stored.CreatedAt = now();
      secrets.push_back(stored);
    } else {
      stored.CreatedAt = it->CreatedAt;
      *it = stored;
    }
    return Json(200, stored);
  }

  // ---- the routes

  Answer Get(const std::vector<std::string>& seg, const core::QueryValues& q) {
    const size_t n = seg.size();
    if (n == 2 && seg[1] == "version") return Json(200, apitypes::VersionInfo{.Version = "v0.58.0", .APIVersion = "v1"});
    if (n >= 3 && seg[1] == "compute") return GetCompute(seg, q);
    if (n == 2 && seg[1] == "engines") return Json(200, engines);
    if (n == 2 && seg[1] == "examples") return Json(200, apitypes::ExampleList{.Items = examples});
    if (n == 3 && seg[1] == "examples") {
      for (const auto& ex : examples) {
        if (ex.Name == seg[2]) return Json(200, ex);
      }
      return NotFound("example", seg[2]);
    }
    if (n == 2 && seg[1] == "reservations") {
      RecountRooms();
      return Json(200, PageOf(rooms, q));
    }
    if (n == 3 && seg[1] == "reservations") {
      Reservation* room = FindRoom(seg[2]);
      if (room == nullptr) return NotFound("reservation", seg[2]);
      Recount(*room);
      return Json(200, *room);
    }
    if (n == 2 && seg[1] == "model-placements") {
      for (auto& p : placements) Refresh(p);
      return Json(200, PageOf(placements, q));
    }
    if (n == 3 && seg[1] == "model-placements") {
      Placement* p = FindPlacement(seg[2]);
      if (p == nullptr) return NotFound("placement", seg[2]);
      Refresh(*p);
      if (First(q, "checkImage") == "true") return CheckImage(*p);
      return Json(200, *p);
    }
    if (n == 2 && seg[1] == "pods") {
      const std::string placement = First(q, "placement");
      std::vector<Pod> pods;
      for (auto& p : placements) {
        Refresh(p);
        if (!placement.empty() && p.Name != placement) continue;
        for (auto& pod : PodsOf(p)) pods.push_back(std::move(pod));
      }
      // Pods of training jobs are none in the demo.
      if (!First(q, "training").empty()) pods.clear();
      return Json(200, PageOf(pods, q));
    }
    return Error(404, "no such resource", "not_found");
  }

  Answer GetCompute(const std::vector<std::string>& seg, const core::QueryValues& q) {
    const size_t n = seg.size();
    if (n == 3 && seg[2] == "flavors") return Json(200, apitypes::FlavorList{.Items = flavors, .TakenAt = now()});
    if (n == 3 && seg[2] == "gpu-classes") {
      return Json(200, apitypes::GPUClassList{.Items = classes, .TakenAt = now()});
    }
    if (n == 5 && seg[4] == "slots" && (seg[2] == "flavors" || seg[2] == "gpu-classes")) {
      const int hours = IntOr(First(q, "hours"), 0);
      const int units = IntOr(First(q, "units"), 0);
      apitypes::GPUSlotList slots;
      slots.Hours = hours;
      bool bookable = false;
      if (seg[2] == "flavors") {
        const apitypes::Flavor* f = FindFlavor(seg[3]);
        if (f == nullptr) return NotFound("flavor", seg[3]);
        slots.Flavor = f->Name;
        slots.Class = f->GPUClass;
        slots.Units = f->CardCount;
        bookable = f->Available.value_or(true);
      } else {
        const apitypes::GPUClass* c = nullptr;
        for (const auto& g : classes) {
          if (g.Name == seg[3]) c = &g;
        }
        if (c == nullptr) return NotFound("GPU class", seg[3]);
        if (units <= 0) return Error(400, "units must be positive", "invalid");
        slots.Class = c->Name;
        slots.Units = units;
        bookable = units <= c->Supply;
      }
      if (hours <= 0) return Error(400, "hours must be positive", "invalid");
      if (bookable && hours <= 28 * 24) {
        // The next two windows: from the next full hour plus two, and a day later.
        const int64_t hour = 3600;
        const int64_t start = (now().Unix() / hour + 3) * hour;
        for (int64_t s : {start, start + 24 * hour}) {
          slots.Items.push_back({.Start = core::Time::FromUnix(s), .End = core::Time::FromUnix(s + hours * hour)});
        }
      }
      return Json(200, slots);
    }
    return Error(404, "no such resource", "not_found");
  }

  Answer Post(const std::vector<std::string>& seg, const core::QueryValues& q, const std::string& body) {
    const size_t n = seg.size();
    const bool dryRun = First(q, "dryRun") == "true";
    if (n == 2 && seg[1] == "reservations") {
      Reservation asked;
      if (auto st = wire::FromJSON(body, asked); !st) return Error(400, st.error().message(), "invalid");
      if (asked.Name.empty()) {
        return Error(400, "invalid reservation", "invalid", {{.Field = "name", .Reason = "required", .Message = "name is required"}});
      }
      const apitypes::Flavor* f = FindFlavor(asked.Flavor);
      if (f == nullptr) return Error(400, "unknown flavor \"" + asked.Flavor + "\" - see halvon-ai flavor list", "unknown_flavor");
      if (f->ComputeShare < 100) {
        return Error(400, "a room takes whole cards - \"" + f->Name + "\" is a slice", "not_whole_card");
      }
      if (!dryRun && FindRoom(asked.Name) != nullptr) return Error(409, "reservation \"" + asked.Name + "\" exists", "exists");
      Reservation room = Book(asked);
      Recount(room);
      if (dryRun) {
        room.Status->Phase = "";
        room.Status->Message = "dry run - nothing booked";
        room.Status->ReservedAt.reset();
        room.Status->CostSoFarEUR.clear();
        return Json(200, room);
      }
      rooms.push_back(room);
      return Json(201, room);
    }
    if (n == 2 && seg[1] == "model-placements") {
      Placement p;
      if (auto st = wire::FromJSON(body, p); !st) return Error(400, st.error().message(), "invalid");
      if (!dryRun && !p.Name.empty() && FindPlacement(p.Name) != nullptr) {
        return Error(409, "placement \"" + p.Name + "\" exists", "exists");
      }
      if (auto refused = Admit(p)) return *refused;
      if (p.Serving) ResolveImage(*p.Serving);
      p.CreatedAt = now();
      Start(p, "pulling the image and loading the model");
      p.Status->Timeline->ReservedAt = now();
      if (dryRun) {
        p.Status.reset();
        p.CreatedAt.reset();
        return Json(200, apitypes::DryRunResult{.Placement = p, .Rendered = {}});
      }
      placements.push_back(p);
      RecountRooms();
      return Json(201, p);
    }
    if (n == 4 && seg[1] == "model-placements" && (seg[3] == "restart" || seg[3] == "rollback")) {
      Placement* p = FindPlacement(seg[2]);
      if (p == nullptr) return NotFound("placement", seg[2]);
      Refresh(*p);
      if (seg[3] == "rollback") {
        if (!p->Status || p->Status->PreviousImage.empty()) {
          return Error(409, "placement \"" + p->Name + "\" has no earlier image to roll back to", "nothing_to_roll_back");
        }
        if (!p->Serving) p->Serving = apitypes::Serving{};
        std::swap(p->Serving->Image, p->Status->PreviousImage);
        std::swap(p->Serving->ImageTag, p->Status->PreviousImageTag);
      }
      Start(*p, seg[3] == "restart" ? "restarting" : "rolling back");
      p->Status->Timeline->RestartedAt = now();
      return Json(200, *p);
    }
    return Error(404, "no such resource", "not_found");
  }

  Answer Patch(const std::vector<std::string>& seg, const std::string& body) {
    if (seg.size() != 3 || seg[1] != "model-placements") return Error(404, "no such resource", "not_found");
    Placement* p = FindPlacement(seg[2]);
    if (p == nullptr) return NotFound("placement", seg[2]);
    apitypes::PlacementPatch patch;
    if (auto st = wire::FromJSON(body, patch); !st) return Error(400, st.error().message(), "invalid");
    Refresh(*p);
    Placement changed = *p;
    bool restart = false;
    if (patch.Schedule) changed.Schedule = patch.Schedule;
    if (patch.Teams) changed.Teams = *patch.Teams;
    if (patch.Visibility) changed.Visibility = *patch.Visibility;
    if (patch.Labels) changed.Labels = *patch.Labels;
    if (patch.StartupDeadlineSeconds) changed.StartupDeadlineSeconds = *patch.StartupDeadlineSeconds;
    if (patch.IdlePolicy) changed.IdlePolicy = patch.IdlePolicy;
    if (patch.Replicas) changed.Replicas = *patch.Replicas;
    if (patch.Flavor && *patch.Flavor != changed.Flavor) {
      changed.Flavor = *patch.Flavor;
      if (auto refused = Admit(changed)) return *refused;
      restart = true;
    }
    if (patch.Serving) {
      if (!changed.Serving) changed.Serving = apitypes::Serving{};
      apitypes::Serving& s = *changed.Serving;
      const apitypes::ServingPatch& sp = *patch.Serving;
      if (sp.Image) {
        apitypes::Serving next = s;
        next.Image = *sp.Image;
        ResolveImage(next);
        if (next.Image != s.Image) {
          if (!changed.Status) changed.Status = apitypes::PlacementStatus{};
          changed.Status->PreviousImage = s.Image;
          changed.Status->PreviousImageTag = s.ImageTag;
          restart = true;
        }
        s.Image = next.Image;
        s.ImageTag = next.ImageTag;
      }
      if (sp.ImagePolicy) s.ImagePolicy = *sp.ImagePolicy;
      if (sp.Command) {
        s.Command = *sp.Command;
        restart = true;
      }
      if (sp.Args) {
        s.Args = *sp.Args;
        restart = true;
      }
      if (sp.Env) {
        s.Env = *sp.Env;
        restart = true;
      }
    }
    if (patch.DesiredState) {
      changed.DesiredState = *patch.DesiredState;
      if (*patch.DesiredState == "Suspended") {
        if (!changed.Status) changed.Status = apitypes::PlacementStatus{};
        changed.Status->Phase = "Suspended";
        changed.Status->Message = "suspended - the capacity is released";
        restart = false;
      } else if (*patch.DesiredState == "Running" && changed.Status && changed.Status->Phase == "Suspended") {
        restart = true;
      }
    }
    if (restart) {
      Start(changed, "restarting with the new settings");
      changed.Status->Timeline->RestartedAt = now();
    }
    *p = std::move(changed);
    RecountRooms();
    return Json(200, *p);
  }

  Answer Delete(const std::vector<std::string>& seg, const core::QueryValues& q) {
    if (seg.size() == 3 && seg[1] == "model-placements") {
      auto it = std::find_if(placements.begin(), placements.end(), [&](const Placement& p) { return p.Name == seg[2]; });
      if (it == placements.end()) return NotFound("placement", seg[2]);
      placements.erase(it);
      RecountRooms();
      return NoContent();
    }
    if (seg.size() == 3 && seg[1] == "reservations") {
      auto it = std::find_if(rooms.begin(), rooms.end(), [&](const Reservation& r) { return r.Name == seg[2]; });
      if (it == rooms.end()) return NotFound("reservation", seg[2]);
      const bool force = First(q, "force") == "true";
      const auto inRoom = [&](const Placement& p) { return p.Reservation == seg[2]; };
      const long running = std::count_if(placements.begin(), placements.end(), inRoom);
      if (running > 0 && !force) {
        return Error(409, "reservation \"" + seg[2] + "\" still has " + std::to_string(running) +
                              " order(s) - end them first or pass --force", "room_in_use");
      }
      placements.erase(std::remove_if(placements.begin(), placements.end(), inRoom), placements.end());
      rooms.erase(it);
      return NoContent();
    }
    return Error(404, "no such resource", "not_found");
  }

  Answer Serve(const Request& r) {
    std::lock_guard lock(mu);
    const std::vector<std::string> seg = Segments(r.path);
    const core::QueryValues q = ParseQuery(r.query);
    if (seg.empty() || seg[0] != "v1") return Error(404, "no such resource", "not_found");
    if (r.method == "GET") return Get(seg, q);
    if (r.method == "POST") return Post(seg, q, r.body);
    if (r.method == "PATCH") return Patch(seg, r.body);
    if (r.method == "DELETE") return Delete(seg, q);
    if (r.method == "PUT") return PutSecret(seg, r.body);
    return Error(405, "method not allowed", "method_not_allowed");
  }

  // A room with two cards and one placement in it, two placements of their
  // own, so that every list has something to show from the start.
  void Seed() {
    const core::Time t = now();
    auto ago = [&](int minutes) { return t.Add(-std::chrono::minutes(minutes)); };

    Reservation lab = Book({.Name = "lab", .Flavor = "h100-80g-x2"});
    lab.CreatedAt = ago(26 * 60);
    lab.Status->ReservedAt = ago(26 * 60);
    rooms.push_back(lab);

    Placement chat;
    chat.Name = "chat";
    chat.Model = "Qwen/Qwen3-32B";
    chat.ServedName = "qwen3-32b";
    chat.Flavor = "h100-80g";
    chat.Replicas = 2;
    chat.Serving = SeedExamples()[0].Serving;
    chat.CreatedAt = ago(3 * 24 * 60);
    Start(chat, "");
    chat.Status->Timeline->ReservedAt = chat.CreatedAt;
    (void)Admit(chat);

    Placement notebook;
    notebook.Name = "notebook";
    notebook.Reservation = "lab";
    notebook.Sizes = apitypes::RoomSizes{.GPUMemoryGiB = 40, .GPUComputeShare = 50, .CPU = "", .Memory = ""};
    notebook.Serving = apitypes::Serving{};
    notebook.Serving->Image = "jupyter/pytorch-notebook:cuda12-latest";
    notebook.Serving->Workspace = apitypes::Workspace{.Size = "50Gi", .MountPath = ""};
    notebook.CreatedAt = ago(95);
    Start(notebook, "");
    (void)Admit(notebook);

    Placement embed;
    embed.Name = "embed";
    embed.Model = "BAAI/bge-m3";
    embed.Flavor = "h100-40g";
    embed.Serving = apitypes::Serving{};
    embed.Serving->Image = "ghcr.io/huggingface/text-embeddings-inference:1.8";
    embed.CreatedAt = ago(12);
    Start(embed, "");
    (void)Admit(embed);

    placements = {chat, notebook, embed};
    for (auto& p : placements) Refresh(p);
    RecountRooms();
  }
};

DemoPlatform::DemoPlatform(ControlPlane& plane, std::function<core::Time()> now)
    : state_(std::make_shared<State>()) {
  state_->now = std::move(now);
  state_->Seed();
  std::shared_ptr<State> state = state_;
  for (const char* method : {"GET", "POST", "PATCH", "DELETE", "PUT"}) {
    plane.On(method, "/v1/*").Handle([state](const Request& r) { return state->Serve(r); });
  }
}

DemoPlatform::~DemoPlatform() = default;

}  // namespace fakes
