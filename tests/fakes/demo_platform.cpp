/*
 * Fakes the platform's control-plane HTTP API in memory, so client code can run end to end against
 * a server that keeps state. The constructor seeds one shared State and registers handlers on the
 * ControlPlane, and every handler calls State::Serve under a single mutex. Serve passes each
 * request to Route. Route answers the download, identity-provider and batch-cancel paths itself,
 * and for other requests it replays or refuses idempotent POSTs and then lets the demo::Tenant
 * answer before the per-method handlers for catalog, rooms, placements, pods, metrics and logs.
 * Writes that succeed and are not dry runs are then recorded with the tenant through Note.
 */
#include "tests/fakes/demo_platform.h"

// Implementation details: one handler per HTTP method takes every path
// below /v1/ and dispatches on the path's segments. Records are the
// client's own wire records, so what the demo answers is what the program
// reads. Phases move with the demo's clock when a record is read (refresh),
// not on a timer, so a test with a fixed clock sees fixed phases.

#include <algorithm>
#include <cctype>
#include <cmath>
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
#include "apitypes/metrics.h"
#include "core/digest.h"
#include "core/url.h"
#include "tests/fakes/demo_common.h"
#include "tests/fakes/demo_tenant.h"
#include "wire/json.h"


namespace fakes {

using apitypes::Placement;
using apitypes::Pod;
using apitypes::Reservation;

namespace {

using demo::First;
using demo::IntOr;
using demo::Json;
using demo::NoContent;
using demo::PageOf;

// A new placement pulls its image and loads its model for this long.
constexpr auto kStartup = std::chrono::seconds(10);

// Formats euros with two decimals for the wire's string money fields. For example, 26 hours at
// 4.98 per hour is 129.48, which becomes the string "129.48".
std::string Money(double eur) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", eur);
  return buf;
}

// ---- the catalog ------------------------------------------------------------------

std::vector<apitypes::Flavor> SeedFlavors() {
  // An Available of false makes orders fail with no_capacity unless they wait for capacity.
  // std::nullopt, as on the team card, counts as available because every reader uses
  // value_or(true). A ComputeShare below 100 marks a slice of one card: rooms refuse it and
  // CardsOf reports it as shared.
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

// Supply is the bound that a class slots query checks the asked units against. A zero hourly price
// makes Pricing note the class as the team's own cards.
std::vector<apitypes::GPUClass> SeedGPUClasses() {
  return {
      {.Name = "h100", .Supply = 16, .SellableFree = 5, .SurplusFree = 2, .EURPerHour = 2.49},
      {.Name = "l4", .Supply = 8, .SellableFree = 0, .SurplusFree = 0, .EURPerHour = 0.69},
      {.Name = "a100", .Supply = 2, .SellableFree = 1, .SurplusFree = 0, .EURPerHour = 0},
  };
}

// One pinned digest shared by the first engine's image and the first example's image, so both
// spell out exactly the same reference.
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
  // Settings a custom image falls back to. The field names say where a placement overrides the
  // port and health path, and the default values apply when it does not.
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

// Each call builds fresh copies. Seed reuses the first example's Serving block for the "chat"
// placement, so changing it here also changes the seeded state.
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
                     .Source = "placement create qwen3-32b --from-example qwen3-32b-h100", .Notes = "",
                     .Measurements = {{.ContextTokens = 2048, .Concurrency = 1, .DecodeTokensPerSecond = 41.3,
                                       .TTFTMilliseconds = 180},
                                      {.ContextTokens = 32768, .Concurrency = 8, .DecodeTokensPerSecond = 27.9,
                                       .TTFTMilliseconds = 1420}}};

  apitypes::Example llama;
  llama.Name = "llama31-8b-l4";
  llama.Description = "Llama 3.1 8B on one L4, GGUF Q4.";
  llama.Model = "meta-llama/Llama-3.1-8B-Instruct";
  llama.Flavor = "l4-24g";
  // Stored as given. PodsOf and the placement logs route treat any replica count below one as a
  // single replica.
  llama.Replicas = 0;
  llama.Serving.Image = "ghcr.io/ggml-org/llama.cpp:server-cuda";
  llama.Serving.Args = {"--ctx-size", "8192"};
  llama.Provenance = {.Kind = "transferred", .MeasuredAt = "2026-04-30", .Method = "closed-loop load",
                      .Hardware = "L4 24GB", .Cards = 1, .Engine = "llamacpp", .EngineVersion = "b6100",
                      .ModelRevision = "", .Path = "direct", .Replicas = 1, .LoadProfile = "chat",
                      .Source = "placement create llama31-8b --from-example llama31-8b-l4",
                      .Notes = "measured with Q5 weights; Q4 decodes a little faster",
                      .Measurements = {{.ContextTokens = 4096, .Concurrency = 1, .DecodeTokensPerSecond = 38,
                                        .TTFTMilliseconds = 0}}};
  return {qwen, llama};
}

}  // namespace

// ---- state ----------------------------------------------------------------------------

struct DemoPlatform::State {
  // Guards every other member. Serve and PodPhase hold it for a whole call, so the helpers below
  // assume it is already held and take no lock of their own.
  std::mutex mu;
  // The demo's clock. Every timestamp, phase change, cost and metric curve reads it, so a test
  // that fixes it gets fixed answers.
  std::function<core::Time()> now;
  std::vector<apitypes::Flavor> flavors = SeedFlavors();
  std::vector<apitypes::GPUClass> classes = SeedGPUClasses();
  apitypes::EngineList engines = SeedEngines();
  std::vector<apitypes::Example> examples = SeedExamples();
  // Kept in creation order. Lookups scan them by name, and pointers into them stay valid only
  // until the vector is next grown or erased from.
  std::vector<Reservation> rooms;
  std::vector<Placement> placements;
  DemoPlatform::Options options;
  std::unique_ptr<demo::Tenant> tenant;
  // Creates by idempotency key: the request (target and body) and its answer.
  struct Remembered {
    std::string request;
    Answer answer;
  };
  // Keyed by Idempotency-Key. Because a std::map is ordered by key, the eviction in Route drops
  // the smallest key, which is not necessarily the oldest entry.
  std::map<std::string, Remembered> idempotent;
  // Device codes of the browser login and when they were handed out.
  std::map<std::string, core::Time> deviceCodes;
  // One counter shared by capacity-refusal request IDs, device codes, user codes and the history
  // IDs passed to the tenant. Each use pre-increments it, so no two of them get the same number.
  int serial = 0;

  // ---- errors

  Answer Error(int status, std::string message, std::string code = "",
               std::vector<apitypes::ErrorDetail> details = {}) {
    // Every error answer goes through demo::ErrorAnswer, so status, message, machine code and
    // per-field details share one wire shape.
    return demo::ErrorAnswer(status, std::move(message), std::move(code), std::move(details));
  }
  Answer NotFound(std::string_view what, std::string_view name) {
    // Quotes the name in the message, e.g. placement "chat" not found, with code not_found.
    return Error(404, std::string(what) + " \"" + std::string(name) + "\" not found", "not_found");
  }

  // ---- lookups

  const apitypes::Flavor* FindFlavor(std::string_view name) const {
    // Scans for an exact name match. The create routes refuse a name that is already taken, so the
    // first match is the only stored one.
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
    // Leaves the status untouched when the room's flavor is unknown or the room has no status yet.
    // Otherwise it rebuilds cards, payloads and budget from scratch, so calling it repeatedly
    // gives the same result.
    const apitypes::Flavor* f = FindFlavor(room.Flavor);
    if (f == nullptr || !room.Status) return;
    apitypes::ReservationStatus& s = *room.Status;
    // max(1, …) keeps the per-card split from dividing by zero. Example: h100-80g-x2 has 160 GiB
    // on 2 cards, so perCard is 80.
    const int cards = std::max(1, f->CardCount);
    const int perCard = f->MemoryGiB / cards;
    s.Cards.clear();
    for (int i = 0; i < cards; ++i) {
      // Device IDs are made up from the card index: card 0 gets letter 'a', card 1 'b', and each
      // is followed by the same suffix.
      s.Cards.push_back({.Index = i, .Device = "GPU-" + std::string(1, static_cast<char>('a' + i)) + "7c1e"});
    }
    int usedMem = 0, usedCompute = 0;
    s.Payloads.clear();
    for (const Placement& p : placements) {
      if (p.Reservation != room.Name) continue;
      // A placement without sizes takes one whole card's memory. Without a given share, compute
      // follows from memory: 40 GiB of an 80 GiB card gives 40*100/80 = 50, and no sizes at all
      // gives 100.
      const int mem = p.Sizes ? p.Sizes->GPUMemoryGiB : perCard;
      const int compute = p.Sizes && p.Sizes->GPUComputeShare > 0 ? p.Sizes->GPUComputeShare
                                                                   : (perCard > 0 ? mem * 100 / perCard : 100);
      apitypes::RoomPayload payload{.Kind = "placement", .Name = p.Name, .Admitted = true, .Cards = {},
                                    .MemoryGiB = mem, .ComputeShare = compute, .CPU = "", .Memory = "",
                                    .Message = ""};
      // Payloads are laid onto cards in list order by cumulative memory. With 80 GiB cards, the
      // seeded notebook (40 GiB, starting at 0) covers card 0 only: first is 0/80 = 0 and last is
      // 39/80 = 0. A following 80 GiB payload would start at 40 and cover cards 0 and 1. The c <
      // cards bound keeps an over-full room from naming a card it lacks.
      const int first = perCard > 0 ? usedMem / perCard : 0;
      const int last = perCard > 0 ? (usedMem + std::max(1, mem) - 1) / perCard : 0;
      for (int c = first; c <= last && c < cards; ++c) payload.Cards.push_back(c);
      usedMem += mem;
      usedCompute += compute;
      s.Payloads.push_back(std::move(payload));
    }
    // CPU and memory totals are fixed per card (16 and 120 Gi), and their use is scaled by the
    // share of GPU memory booked. For the seeded lab, 40 of 160 GiB gives 32*40/160 = 8 CPUs and
    // 240*40/160 = 60 Gi used.
    const int cpuTotal = 16 * cards, memTotal = 120 * cards;
    const int cpuUsed = f->MemoryGiB > 0 ? cpuTotal * usedMem / f->MemoryGiB : 0;
    const int memUsed = f->MemoryGiB > 0 ? memTotal * usedMem / f->MemoryGiB : 0;
    auto dim = [](int total, int used, std::string_view unit) {
      return apitypes::RoomDimension{.Total = std::to_string(total) + std::string(unit),
                                     .Used = std::to_string(used) + std::string(unit),
                                     .Free = std::to_string(total - used) + std::string(unit)};
    };
    // Each dimension is a set of strings. Admit later reads the GPU memory Free value back with
    // IntOr, so that dimension is built with an empty unit.
    s.Budget = apitypes::RoomBudget{.GPUMemoryGiB = dim(f->MemoryGiB, usedMem, ""),
                                    .ComputeShare = dim(100 * cards, usedCompute, ""),
                                    .CPU = dim(cpuTotal, cpuUsed, ""),
                                    .Memory = dim(memTotal, memUsed, "Gi")};
    s.EURPerHour = Money(f->EURPerHour);
    // Cost accrues only from ReservedAt, which a scheduled room lacks. A clock reading earlier
    // than ReservedAt is clamped to zero cost. The seeded lab, reserved 26 hours ago at 4.98 per
    // hour, shows 129.48.
    if (s.ReservedAt) {
      const double hoursSoFar =
          std::chrono::duration<double, std::ratio<3600>>(now().Sub(*s.ReservedAt)).count();
      s.CostSoFarEUR = Money(std::max(0.0, hoursSoFar) * f->EURPerHour);
    }
  }

  // A room as it would be booked; its phase waits for the window.
  Reservation Book(const Reservation& asked) {
    // Sets the creation time and a fresh status. A room whose schedule starts after now is
    // Scheduled with no ReservedAt; any other room is Reserved from now. The caller recounts the
    // room and stores it.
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
    // A placement in a room books a single entry "gpu0", sized by its own Sizes, whichever card
    // Recount laid it on. Without a known room flavor or sizes it books nothing.
    if (!p.Reservation.empty()) {
      Reservation* room = FindRoom(p.Reservation);
      const apitypes::Flavor* f = room != nullptr ? FindFlavor(room->Flavor) : nullptr;
      if (f == nullptr || !p.Sizes) return gpus;
      // Example: the lab's 160 GiB on 2 cards gives 81920 MiB per card, so the 40 GiB notebook
      // (40960 MiB) is marked Shared.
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
    // A slice books its part of a card, and the card size is scaled back up from that part. For
    // h100-40g, 40 GiB at share 50 books 40960 MiB of an 81920 MiB card. Whole-card flavors report
    // share 0, and their card size equals the booking.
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
    // A Suspended placement, or one without a status, has no pods. Any other phase gives one pod
    // per replica, Running only when the placement is Live and Pending otherwise.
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
      // Pods date from the last restart when there was one, so a restart shows up as fresh pods.
      pod.CreatedAt = p.Status->Timeline && p.Status->Timeline->RestartedAt ? p.Status->Timeline->RestartedAt
                                                                           : p.CreatedAt;
      pod.Containers = {{.Name = "main", .Kind = "engine", .State = live ? "running" : "waiting",
                         .Reason = live ? "" : "ContainerCreating", .Restarts = 0}};
      pod.GPU = CardsOf(p);
      // Live pods report memory and compute from the same Wave curves that Figures uses, so the
      // pod list and the metrics route agree at the same clock time.
      if (live) {
        const double at = static_cast<double>(now().Unix());
        for (auto& g : pod.GPU) {
          const double booked = g.BookedMemoryMiB > 0 ? g.BookedMemoryMiB : g.CardMemoryMiB;
          g.UsedMemoryMiB = static_cast<int32_t>(std::round(Wave(pod.Name, g.Card + ".memory", at, 0.62, 0.93) * booked));
          g.ComputePercent = static_cast<int32_t>(std::round(Wave(pod.Name, g.Card + ".compute", at, 8, 96)));
        }
      }
      pods.push_back(std::move(pod));
    }
    return pods;
  }

  // Moves a starting placement on once its start-up time has passed (an
  // order queued for a flavor without capacity stays where it is).
  void Refresh(Placement& p) {
    // Only Pending moves. Live, Suspended and phase-less placements stay as they are, and nothing
    // here leads back from Live.
    if (!p.Status || p.Status->Phase != "Pending") return;
    // A flavor marked unavailable holds a queued order in Pending however long it waits. A room
    // placement has no flavor of its own and is not held here.
    if (const apitypes::Flavor* f = FindFlavor(p.Flavor); f != nullptr && !f->Available.value_or(true)) return;
    // The start-up time counts from the last restart, or else from creation. Example: the seeded
    // embed placement, created 12 minutes ago, is well past the 10 seconds and turns Live on its
    // first refresh.
    const std::optional<core::Time>& since = p.Status->Timeline && p.Status->Timeline->RestartedAt
                                                 ? p.Status->Timeline->RestartedAt
                                                 : p.CreatedAt;
    // A placement with neither time stays Pending.
    if (since && now().Sub(*since) >= kStartup) {
      p.Status->Phase = "Live";
      p.Status->Message = "";
      if (!p.Status->Timeline) p.Status->Timeline = apitypes::PlacementTimeline{};
      p.Status->Timeline->RunningAt = now();
    }
  }

  // Creates the status and timeline when missing, because callers set RestartedAt or ReservedAt on
  // the timeline right after this.
  void Start(Placement& p, std::string message) {
    if (!p.Status) p.Status = apitypes::PlacementStatus{};
    p.Status->Phase = "Pending";
    p.Status->Message = std::move(message);
    if (!p.Status->Timeline) p.Status->Timeline = apitypes::PlacementTimeline{};
  }

  // The refusal of an order for a flavor that has no capacity now.
  Answer NoCapacity(const apitypes::Flavor& f, int replicas) {
    apitypes::APIError e;
    e.Error = "no capacity for " + std::to_string(replicas) + " x " + f.Name +
              " now - see halvon-ai flavor list, or order with --wait-for-capacity";
    e.Code = "no_capacity";
    // Takes the next shared serial, so two refusals never carry the same request ID.
    e.RequestID = "demo-" + std::to_string(++serial);
    e.NoCapacity = apitypes::NoCapacity{.Flavor = f.Name, .Replicas = replicas, .Reason = "the flavor is sold out",
                                        .NextStart = std::nullopt, .SlotsPath = "/v1/compute/flavors/" + f.Name + "/slots"};
    return Json(409, e);
  }

  // An order's name becomes a host name label: lower-case letters, digits
  // and "-", at most 63 characters, a letter or digit at both ends.
  static bool IsDNSLabel(std::string_view name) {
    auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
    // Checks the length and both ends first, then every character. "a-1" passes; "-a", "Chat"
    // (upper case) and any 64-character name fail.
    if (name.empty() || name.size() > 63 || !alnum(name.front()) || !alnum(name.back())) return false;
    return std::all_of(name.begin(), name.end(), [&](char c) { return alnum(c) || c == '-'; });
  }

  // The checks of an order and its resources; an error answer or nullopt.
  std::optional<Answer> Admit(Placement& p) {
    // Gathers field errors first so one answer lists all of them. With a single error, its message
    // is folded into the top-level text; with more, the text stays generic.
    std::vector<apitypes::ErrorDetail> details;
    if (p.Name.empty()) details.push_back({.Field = "name", .Reason = "required", .Message = "name is required"});
    if (!p.Name.empty() && !IsDNSLabel(p.Name)) {
      details.push_back({.Field = "name", .Reason = "invalid",
                         .Message = "\"" + p.Name + "\" is not a DNS label: lower-case letters, digits and \"-\", "
                                    "at most 63 characters, a letter or digit first and last"});
    }
    // An order needs a flavor, a reservation or a GPU class. An order naming only a GPU class
    // passes with no Resources filled in.
    if (p.Flavor.empty() && p.Reservation.empty() && p.GPUClass.empty()) {
      details.push_back({.Field = "flavor", .Reason = "required", .Message = "name a flavor or a reservation"});
    }
    if (!details.empty()) {
      const std::string message = details.size() == 1 ? "invalid placement: " + details[0].Message : "invalid placement";
      return Error(400, message, "invalid", std::move(details));
    }
    // A reservation wins when both it and a flavor are given. The room is recounted before its
    // free memory is read. An order without sizes asks for 0 GiB. Example: the lab holding the 40
    // GiB notebook has 120 GiB free, so an order for 121 GiB gets 409 room_full.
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
      // An unknown flavor is a 400 with a field detail. A sold-out flavor is a 409 from NoCapacity
      // unless the order waits for capacity.
      const apitypes::Flavor* f = FindFlavor(p.Flavor);
      if (f == nullptr) {
        return Error(400, "unknown flavor \"" + p.Flavor + "\" - see halvon-ai flavor list", "unknown_flavor",
                     {{.Field = "flavor", .Reason = "unknown", .Message = "no such flavor"}});
      }
      // A queued order waits (Pending) until the flavor has capacity again.
      if (!f->Available.value_or(true) && !p.WaitForCapacity) return NoCapacity(*f, std::max(1, p.Replicas));
      // Copies the flavor's card figures into Resources, together with fixed CPU and memory
      // requests.
      p.Resources = apitypes::PlacementResources{.AllocationMode = "flavor", .Flavor = f->Name,
                                                 .GPUClass = f->GPUClass, .GPUs = f->GPUs,
                                                 .CardCount = f->CardCount, .MemoryGiB = f->MemoryGiB,
                                                 .ComputeShare = f->ComputeShare,
                                                 .ChargeFraction = f->ChargeFraction, .CPU = "8", .Memory = "64Gi"};
    }
    // nullopt means admitted, and the caller goes on to store or update the placement.
    return std::nullopt;
  }

  void RecountRooms() {
    for (auto& room : rooms) Recount(room);
  }

  // The digest a tag names in the demo's registry: a hash of the reference,
  // so the same tag always names the same image.
  static std::string DigestOf(std::string_view reference) {
    // Derives the digest from the reference string itself, so a given tag resolves to the same
    // digest on every call and in every run.
    return "sha256:" + core::HexLower(core::Sha256(reference));
  }

  // Resolves an image ordered by tag to its digest once, remembering the tag;
  // an image ordered by digest is taken as it is.
  static void ResolveImage(apitypes::Serving& s) {
    // An empty image, or one already pinned by digest, is kept and its tag cleared. ImageTag is
    // therefore set only for images resolved here.
    if (s.Image.empty() || apitypes::ImageIsDigestPinned(s.Image)) {
      s.ImageTag.clear();
      return;
    }
    // Example: an image given as repo:tag becomes repo@sha256:<hash of "repo:tag">. "repo:tag" is
    // kept in ImageTag for tag checks and rollbacks.
    s.ImageTag = s.Image;
    s.Image = apitypes::ImageRepository(s.Image) + "@" + DigestOf(s.ImageTag);
  }

  // The placement with the answer of a tag check: the demo's tags never move.
  Answer CheckImage(Placement p) {
    // Works on a copy, so the ImageUpdate it adds is returned but not stored. Current and Latest
    // come from the same tag by the same hash, so they match and no update is ever offered.
    if (p.Serving && !p.Serving->ImageTag.empty()) {
      if (!p.Status) p.Status = apitypes::PlacementStatus{};
      const std::string digest = DigestOf(p.Serving->ImageTag);
      p.Status->ImageUpdate = apitypes::ImageUpdate{
          .Tag = p.Serving->ImageTag, .Current = digest, .Latest = digest, .Available = false, .CheckedAt = now()};
    }
    return Json(200, p);
  }

  // ---- the routes

  Answer Get(const std::vector<std::string>& seg, const core::QueryValues& q) {
    const size_t n = seg.size();
    // Routes match on the segment count first, then on the names; seg[0] is "v1" here. Anything
    // unmatched falls through to the 404 at the end.
    if (n == 2 && seg[1] == "version") {
      return Json(200, apitypes::VersionInfo{.Version = options.version, .APIVersion = "v1"});
    }
    if (n == 2 && seg[1] == "pricing") return Pricing();
    if (n == 3 && seg[1] == "auth" && seg[2] == "sso") return Json(200, SSO());
    if (n == 4 && seg[1] == "pods" && seg[3] == "metrics") return Metrics(seg[2], q);
    if (n == 4 && seg[1] == "pods" && seg[3] == "logs") return PodLogs(seg[2], q);
    // Logs by placement resolve to the pod named placement-replica. Example: a placement with 2
    // replicas accepts replica 0 or 1 and refuses replica 2 with a 400. The replica defaults to 0.
    if (n == 4 && seg[1] == "model-placements" && seg[3] == "logs") {
      Placement* p = FindPlacement(seg[2]);
      if (p == nullptr) return NotFound("placement", seg[2]);
      Refresh(*p);
      const int replica = IntOr(First(q, "replica"), 0);
      if (replica < 0 || replica >= std::max(1, p->Replicas)) {
        return Error(400, "placement \"" + p->Name + "\" has no replica " + std::to_string(replica), "invalid");
      }
      return PodLogs(p->Name + "-" + std::to_string(replica), q);
    }
    // Every path of three or more segments under compute goes to GetCompute, which answers its own
    // 404s.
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
      // Listing refreshes each placement first, so a listing can be the call that moves a
      // placement to Live.
      for (auto& p : placements) Refresh(p);
      return Json(200, PageOf(placements, q));
    }
    if (n == 3 && seg[1] == "model-placements") {
      Placement* p = FindPlacement(seg[2]);
      if (p == nullptr) return NotFound("placement", seg[2]);
      Refresh(*p);
      // With checkImage=true the answer includes the image check, which is not stored.
      if (First(q, "checkImage") == "true") return CheckImage(*p);
      return Json(200, *p);
    }
    // The optional placement filter matches an exact name. All placements are refreshed either
    // way.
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
    // Slots for a flavor or a GPU class. A flavor's units are its card count, and it is bookable
    // when available. A class needs positive units and is bookable when they fit its supply. Hours
    // are checked after the lookup, so an unknown name is reported ahead of bad hours.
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
      // A request for more than 28 days, or for capacity that cannot be booked, gets an empty slot
      // list rather than an error.
      if (bookable && hours <= 28 * 24) {
        // The next two windows: from the next full hour plus two, and a day later.
        const int64_t hour = 3600;
        // Example: at 10:20 the hour floor is 10:00, and adding 3 hours gives 13:00, the next full
        // hour (11:00) plus two. The second window starts at 13:00 the next day. Each window lasts
        // the asked hours.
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
    // Read for every POST, but only the two create routes act on it.
    const bool dryRun = First(q, "dryRun") == "true";
    if (n == 2 && seg[1] == "reservations") {
      Reservation asked;
      // A body that does not parse is a 400 carrying the parser's message.
      if (auto st = wire::FromJSON(body, asked); !st) return Error(400, st.error().message(), "invalid");
      if (asked.Name.empty()) {
        return Error(400, "invalid reservation", "invalid", {{.Field = "name", .Reason = "required", .Message = "name is required"}});
      }
      const apitypes::Flavor* f = FindFlavor(asked.Flavor);
      if (f == nullptr) return Error(400, "unknown flavor \"" + asked.Flavor + "\" - see halvon-ai flavor list", "unknown_flavor");
      if (!f->Available.value_or(true)) return NoCapacity(*f, 1);
      // Rooms are built from whole cards, so a slice flavor is refused. An unavailable flavor was
      // already refused above, as no capacity for one unit.
      if (f->ComputeShare < 100) {
        return Error(400, "a room takes whole cards - \"" + f->Name + "\" is a slice", "not_whole_card");
      }
      // A dry run skips the duplicate-name check, so it previews a booking even for a taken name.
      if (!dryRun && FindRoom(asked.Name) != nullptr) return Error(409, "reservation \"" + asked.Name + "\" exists", "exists");
      Reservation room = Book(asked);
      Recount(room);
      // The dry-run answer keeps the cards and budget from Recount but blanks phase, reservation
      // time and cost. Nothing is stored, and it answers 200 where a real booking answers 201.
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
      // Duplicate names are refused before validation. An empty name goes on to Admit, which
      // reports it as required.
      if (!dryRun && !p.Name.empty() && FindPlacement(p.Name) != nullptr) {
        return Error(409, "placement \"" + p.Name + "\" exists", "exists");
      }
      if (auto refused = Admit(p)) return *refused;
      // Images are resolved only after admission, so a refused order never gets a digest.
      if (p.Serving) ResolveImage(*p.Serving);
      p.CreatedAt = now();
      Start(p, "pulling the image and loading the model");
      // CreatedAt and ReservedAt are both now, so Refresh makes the placement Live 10 seconds
      // later on the demo clock, unless its flavor is sold out.
      p.Status->Timeline->ReservedAt = now();
      // The dry-run result drops the status and creation time but keeps the admitted Resources and
      // the resolved image.
      if (dryRun) {
        p.Status.reset();
        p.CreatedAt.reset();
        return Json(200, apitypes::DryRunResult{.Placement = p, .Rendered = {}});
      }
      placements.push_back(p);
      // Stored before the recount, so a room placement shows in its room's payloads and budget
      // right away.
      RecountRooms();
      return Json(201, p);
    }
    if (n == 3 && seg[1] == "auth" && seg[2] == "exchange") {
      apitypes::SSOExchangeRequest asked;
      // A parse error and an empty access token get the same 400.
      if (auto st = wire::FromJSON(body, asked); !st || asked.AccessToken.empty()) {
        return Error(400, "an identity provider's access token is required", "invalid");
      }
      // The platform token is derived from the identity provider's token, so exchanging the same
      // token again yields the same platform token. It expires 12 hours later on the demo clock.
      return Json(200, apitypes::SSOExchangeResponse{
                           .Token = "hal_" + core::HexLower(core::Sha256(asked.AccessToken)).substr(0, 40),
                           .Tenant = "acme", .Subject = "dana@acme.example",
                           .ExpiresAt = now().Add(std::chrono::hours(12))});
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
        // The swap keeps the image being left as the new previous one, so a second rollback
        // returns to where the first one started.
        std::swap(p->Serving->Image, p->Status->PreviousImage);
        std::swap(p->Serving->ImageTag, p->Status->PreviousImageTag);
      }
      // Both actions return the placement to Pending from now, so it is Live again 10 seconds
      // later.
      Start(*p, seg[3] == "restart" ? "restarting" : "rolling back");
      p->Status->Timeline->RestartedAt = now();
      return Json(200, *p);
    }
    return Error(404, "no such resource", "not_found");
  }

  Answer Patch(const std::vector<std::string>& seg, const std::string& body) {
    // Only a single placement can be patched here. Other PATCH paths end in a 404 unless the
    // tenant served them.
    if (seg.size() != 3 || seg[1] != "model-placements") return Error(404, "no such resource", "not_found");
    Placement* p = FindPlacement(seg[2]);
    if (p == nullptr) return NotFound("placement", seg[2]);
    apitypes::PlacementPatch patch;
    if (auto st = wire::FromJSON(body, patch); !st) return Error(400, st.error().message(), "invalid");
    Refresh(*p);
    // Changes are built on a copy and written back only at the end, so a refused flavor change
    // leaves the stored placement as it was.
    Placement changed = *p;
    bool restart = false;
    if (patch.Schedule) changed.Schedule = patch.Schedule;
    if (patch.Teams) changed.Teams = *patch.Teams;
    if (patch.Visibility) changed.Visibility = *patch.Visibility;
    // Rebuilt from the patch's entries, replacing the old labels entirely.
    if (patch.Labels) changed.Labels = {patch.Labels->begin(), patch.Labels->end()};
    if (patch.StartupDeadlineSeconds) changed.StartupDeadlineSeconds = *patch.StartupDeadlineSeconds;
    if (patch.IdlePolicy) changed.IdlePolicy = patch.IdlePolicy;
    if (patch.Replicas) changed.Replicas = *patch.Replicas;
    // Setting the flavor it already has is no change. A new flavor is admitted, together with the
    // fields patched above it, and restarts the placement.
    if (patch.Flavor && *patch.Flavor != changed.Flavor) {
      changed.Flavor = *patch.Flavor;
      if (auto refused = Admit(changed)) return *refused;
      restart = true;
    }
    if (patch.Serving) {
      if (!changed.Serving) changed.Serving = apitypes::Serving{};
      apitypes::Serving& s = *changed.Serving;
      const apitypes::ServingPatch& sp = *patch.Serving;
      // The new image is resolved the way a create would resolve it. Only a different result saves
      // the old image for rollback and restarts the placement. Patching in the same tag resolves
      // to the same digest and changes nothing.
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
      // Stored without a restart, unlike the command, args and env below.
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
    // Suspending overrides any restart in the same patch and sets the phase at once. Asking for
    // Running restarts only a placement that is Suspended.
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
    // Returns the placement to Pending with RestartedAt now, so its pods get a new creation time
    // and it turns Live after the start-up time.
    if (restart) {
      Start(changed, "restarting with the new settings");
      changed.Status->Timeline->RestartedAt = now();
    }
    *p = std::move(changed);
    // Recounts every room, since the patched placement's payload may have moved.
    RecountRooms();
    return Json(200, *p);
  }

  Answer Delete(const std::vector<std::string>& seg, const core::QueryValues& q) {
    if (seg.size() == 3 && seg[1] == "model-placements") {
      // Deleting a placement frees its share of any room through the recount.
      auto it = std::find_if(placements.begin(), placements.end(), [&](const Placement& p) { return p.Name == seg[2]; });
      if (it == placements.end()) return NotFound("placement", seg[2]);
      placements.erase(it);
      RecountRooms();
      return NoContent();
    }
    if (seg.size() == 3 && seg[1] == "reservations") {
      auto it = std::find_if(rooms.begin(), rooms.end(), [&](const Reservation& r) { return r.Name == seg[2]; });
      if (it == rooms.end()) return NotFound("reservation", seg[2]);
      // force=true removes the room's placements along with the room. Without it, any placement in
      // the room blocks the delete with a 409.
      const bool force = First(q, "force") == "true";
      const auto inRoom = [&](const Placement& p) { return p.Reservation == seg[2]; };
      const long running = std::count_if(placements.begin(), placements.end(), inRoom);
      if (running > 0 && !force) {
        return Error(409, "reservation \"" + seg[2] + "\" still has " + std::to_string(running) +
                              " order(s) - end them first or pass --force", "room_in_use");
      }
      // No recount follows, because the room that held these placements is removed with them.
      placements.erase(std::remove_if(placements.begin(), placements.end(), inRoom), placements.end());
      rooms.erase(it);
      return NoContent();
    }
    return Error(404, "no such resource", "not_found");
  }

  // ---- pod metrics and logs

  // The pod `name` of a placement, refreshed; nullopt when there is none.
  std::optional<std::pair<Pod, Placement*>> FindPod(const std::string& name) {
    // Refreshes every placement on the way, so looking up one pod can move any placement to Live.
    for (auto& p : placements) {
      Refresh(p);
      for (auto& pod : PodsOf(p)) {
        // The pointer points into placements and is valid only while the lock is held and the
        // vector is unchanged.
        if (pod.Name == name) return std::make_pair(std::move(pod), &p);
      }
    }
    return std::nullopt;
  }

  // A smooth, repeatable curve between lo and hi for one figure of one pod
  // at unix time t: the same moment always gives the same value, so a
  // history and the live samples after it join up.
  static double Wave(std::string_view pod, std::string_view key, double t, double lo, double hi) {
    // Divides the first byte of a hash of pod and key by 40, giving an offset from 0 to 6.375.
    // Each figure of each pod gets its own offset, and the same one every time.
    const double phase = static_cast<double>(core::Sha256(std::string(pod) + "/" + std::string(key))[0]) / 40.0;
    // Two sines with periods of about 9.4 and 1.8 minutes. Their sum runs from 0.13 to 0.97, so
    // the result lies within lo and hi. For lo 8 and hi 96, a v of 0.5 gives 52.
    const double v = 0.55 + 0.3 * std::sin(t / 90.0 + phase) + 0.12 * std::sin(t / 17.0 + 2 * phase);
    return lo + (hi - lo) * std::clamp(v, 0.0, 1.0);
  }

  // The figures of `pod` at unix time t, by series key.
  std::vector<std::pair<std::string, double>> Figures(const Pod& pod, double t) {
    std::vector<std::pair<std::string, double>> out;
    for (const auto& g : pod.GPU) {
      const double booked = g.BookedMemoryMiB > 0 ? g.BookedMemoryMiB : g.CardMemoryMiB;
      // GPU memory is a fraction between 0.62 and 0.93 of the booked memory, or of the card when
      // nothing is booked. Compute is a percent between 8 and 96.
      out.emplace_back(g.Card + ".memory", std::round(Wave(pod.Name, g.Card + ".memory", t, 0.62, 0.93) * booked));
      out.emplace_back(g.Card + ".compute", std::round(Wave(pod.Name, g.Card + ".compute", t, 8, 96)));
    }
    // Host figures use fixed ranges: 600 to 3600 millicores, 14000 to 31000 MiB, and network rates
    // in bytes per second. The cache volume drifts between 41e9 and 45e9 bytes on a curve twenty
    // times slower.
    out.emplace_back("cpu", std::round(Wave(pod.Name, "cpu", t, 600, 3600)));
    out.emplace_back("memory", std::round(Wave(pod.Name, "memory", t, 14000, 31000)));
    out.emplace_back("network.rx", std::round(Wave(pod.Name, "network.rx", t, 20e3, 900e3)));
    out.emplace_back("network.tx", std::round(Wave(pod.Name, "network.tx", t, 60e3, 2.4e6)));
    out.emplace_back("volume." + pod.Owner.Name + "-cache",
                     std::round(41e9 + 4e9 * Wave(pod.Name, "volume", t / 20, 0, 1)));
    return out;
  }

  Answer Metrics(const std::string& name, const core::QueryValues& q) {
    // FindPod refreshes first, so a placement that has just passed its start-up time reports a
    // Running pod here.
    auto found = FindPod(name);
    if (!found) return NotFound("pod", name);
    const Pod& pod = found->first;
    const core::Time t = now();
    const double at = static_cast<double>(t.Unix());
    apitypes::PodMetrics m;
    m.Pod = pod.Name;
    m.Owner = pod.Owner;
    m.Phase = pod.Phase;
    m.TakenAt = t;
    m.Sources = {{.Name = "gpu", .State = "ok", .Message = "", .TakenAt = t},
                 {.Name = "kubelet", .State = "ok", .Message = "", .TakenAt = t}};
    const bool running = pod.Phase == "Running";
    // Only a Running pod gets current figures. For other pods each used figure below stays empty,
    // while requests, limits and capacities are still reported. This local map shadows the clock
    // member inside the lambda below.
    std::map<std::string, double> now;
    if (running) {
      for (const auto& [key, value] : Figures(pod, at)) now[key] = value;
    }
    auto figure = [&](const std::string& key) -> std::optional<int64_t> {
      auto it = now.find(key);
      return it == now.end() ? std::nullopt : std::optional<int64_t>(static_cast<int64_t>(it->second));
    };
    // Each GPU entry is copied from the pod and overwritten with the current samples. At the same
    // instant these match what the pod list reports.
    for (apitypes::PodGPU g : pod.GPU) {
      if (auto v = figure(g.Card + ".memory")) g.UsedMemoryMiB = static_cast<int32_t>(*v);
      if (auto v = figure(g.Card + ".compute")) g.ComputePercent = static_cast<int32_t>(*v);
      m.GPUs.push_back(g);
    }
    m.CPU = apitypes::PodCPU{.UsedMilliCores = figure("cpu"), .RequestMilliCores = 4000, .LimitMilliCores = 8000};
    m.Memory = apitypes::PodMemory{.UsedMiB = figure("memory"), .RequestMiB = 32768, .LimitMiB = 65536};
    m.Network = apitypes::PodNetwork{.RxBytesPerSecond = figure("network.rx"),
                                     .TxBytesPerSecond = figure("network.tx"), .WindowSeconds = 60};
    const std::string claim = pod.Owner.Name + "-cache";
    m.Volumes = {{.Claim = claim, .MountPath = "/mnt/models", .UsedBytes = figure("volume." + claim),
                  .CapacityBytes = 107374182400, .RequestedBytes = 107374182400, .SharedFilesystem = false}};
    // The window comes from the query as a duration. A missing or zero window gives no history.
    const double window = demo::DurationSeconds(First(q, "window"));
    if (running && window > 0) {
      // 60 samples over the window (at least one every five seconds apart).
      const int step = std::max(5, static_cast<int>(window / 60));
      const int count = std::max(1, static_cast<int>(window) / step);
      // The last sample is aligned down to a multiple of the step, so two requests within one step
      // get the same sample times. Because Wave depends only on time, the history joins the
      // current figures.
      const int64_t last = t.Unix() / step * step;
      const int64_t first = last - static_cast<int64_t>(count - 1) * step;
      apitypes::PodMetricsHistory h;
      h.Start = core::Time::FromUnix(first);
      h.WindowSeconds = static_cast<int32_t>(window);
      h.StepSeconds = step;
      h.Series.MarkGiven();
      std::map<std::string, apitypes::MetricSeries> series;
      const std::map<std::string, std::string> units = {{"cpu", "millicores"}, {"memory", "MiB"},
                                                        {"network.rx", "bytes/s"}, {"network.tx", "bytes/s"}};
      for (int64_t s = first; s <= last; s += step) {
        for (const auto& [key, value] : Figures(pod, static_cast<double>(s))) {
          apitypes::MetricSeries& out = series[key];
          out.Key = key;
          auto u = units.find(key);
          // Host keys take their units from the table, and per-GPU keys take theirs by suffix (MiB
          // or percent). The one remaining key, the cache volume, is in bytes.
          out.Unit = u != units.end() ? u->second
                     : key.ends_with(".memory") ? "MiB"
                     : key.ends_with(".compute") ? "percent"
                                                 : "bytes";
          out.Values.push_back(value);
        }
      }
      // Series come out in the map's key order, not in the order Figures produced them.
      for (auto& [key, value] : series) h.Series.push_back(std::move(value));
      m.History = std::move(h);
    }
    return Json(200, m);
  }

  Answer PodLogs(const std::string& name, const core::QueryValues& q) {
    auto found = FindPod(name);
    if (!found) return NotFound("pod", name);
    const bool running = found->first.Phase == "Running";
    // The only container is "main". An empty query selects it, and any other name gets a 400.
    const std::string container = First(q, "container").empty() ? "main" : First(q, "container");
    if (container != "main") return Error(400, "pod \"" + name + "\" has no container \"" + container + "\"", "invalid");
    // A running pod gets a log body described as running since start; a starting pod gets only a
    // placeholder note. The stream is named pod/container.
    return demo::LogAnswer("engine", q, now(), name + "/" + container,
                           running ? "the container's log since it started" : "nothing yet - the pod is starting",
                           running ? 60 : 0, running);
  }

  // ---- platform

  std::string BaseURL() const { return options.publicURL; }

  // Endpoints are built from the public URL, so a client following them reaches this server's /idp
  // routes.
  apitypes::SSOInfo SSO() const {
    return {.Issuer = BaseURL() + "/idp", .ClientID = "halvon-cli",
            .DeviceAuthorizationEndpoint = BaseURL() + "/idp/device", .TokenEndpoint = BaseURL() + "/idp/token",
            .Tenant = "acme", .DisplayName = "Acme single sign-on (demo)", .Providers = {}};
  }

  Answer Pricing() const {
    apitypes::PricingInfo info;
    info.Currency = "EUR";
    info.Flavors = flavors;
    info.GPUClasses.MarkGiven();
    for (const auto& c : classes) {
      // Class memory is fixed here (24 GiB for l4, 80 GiB for the others) rather than read from
      // the catalog. A class with a zero price is noted as the team's own cards.
      info.GPUClasses.push_back({.Name = c.Name, .MemoryGiB = c.Name == "l4" ? 24 : 80, .EURPerHour = c.EURPerHour,
                                 .Note = c.EURPerHour == 0 ? "the team's own cards" : ""});
    }
    apitypes::Model qwen;
    qwen.Name = "Qwen/Qwen3-32B";
    qwen.Mode = "chat";
    qwen.Pricing = apitypes::ModelPricing{};
    qwen.Pricing->InputPer1MTokensEUR = 0.6;
    qwen.Pricing->OutputPer1MTokensEUR = 1.8;
    // Copied from the chat model, so only the name, mode and prices differ.
    apitypes::Model bge = qwen;
    bge.Name = "BAAI/bge-m3";
    bge.Mode = "embedding";
    bge.Pricing->InputPer1MTokensEUR = 0.02;
    bge.Pricing->OutputPer1MTokensEUR = 0;
    info.Models = {qwen, bge};
    info.BillingRule = "by the started minute while an order holds its cards";
    info.MinSliceGiB = 10;
    return Json(200, info);
  }

  // The release list: only the version the platform runs, so that a client
  // of that version is up to date and no other one is ever replaced.
  Answer Release() const {
    apitypes::CLIRelease release;
    release.Version = options.version;
    release.Artifacts.MarkGiven();
    return Json(200, release);
  }

  // The identity provider of the browser login: a device code that the
  // "user" approves three seconds after it was handed out.
  Answer Idp(const Request& r, const std::vector<std::string>& seg) {
    // OAuth errors are status 400 with a body of the form {"error":"<code>"}.
    auto oauthError = [](std::string code) {
      Answer a;
      a.status = 400;
      a.body = R"({"error":")" + code + R"("})";
      return a;
    };
    if (r.method == "POST" && seg.size() == 2 && seg[1] == "device") {
      // The code joins the next serial with a hash prefix of the current time, so two codes differ
      // even at the same instant.
      const std::string code = "dc-" + std::to_string(++serial) + "-" +
                               core::HexLower(core::Sha256(now().FormatRFC3339Nano())).substr(0, 12);
      deviceCodes[code] = now();
      // Keeps at most 100 codes. The one dropped is the smallest in key order, which need not be
      // the oldest.
      if (deviceCodes.size() > 100) deviceCodes.erase(deviceCodes.begin());
      // The user code follows the serial, from DEMO-1000 to DEMO-9999, and the activate page never
      // checks it.
      const std::string user = "DEMO-" + std::to_string(1000 + serial % 9000);
      Answer a;
      a.status = 200;
      a.body = R"({"device_code":")" + code + R"(","user_code":")" + user + R"(","verification_uri":")" +
               BaseURL() + R"(/idp/activate","verification_uri_complete":")" + BaseURL() +
               "/idp/activate?user_code=" + user + R"(","expires_in":600,"interval":1})";
      return a;
    }
    if (r.method == "POST" && seg.size() == 2 && seg[1] == "token") {
      // The token request is form-encoded in the body and is parsed like a query string.
      const std::string code = First(demo::ParseQuery(r.body), "device_code");
      auto it = deviceCodes.find(code);
      if (it == deviceCodes.end()) return oauthError("invalid_grant");
      // A poll within 3 seconds gets authorization_pending, and one after 10 minutes gets
      // expired_token. In between, the code is used up, so a second poll with it gets
      // invalid_grant.
      const auto age = now().Sub(it->second);
      if (age > std::chrono::minutes(10)) return oauthError("expired_token");
      if (age < std::chrono::seconds(3)) return oauthError("authorization_pending");
      deviceCodes.erase(it);
      Answer a;
      a.status = 200;
      a.body = R"({"access_token":"idp-)" + code + R"(","token_type":"Bearer","expires_in":3600})";
      return a;
    }
    if (r.method == "GET" && seg.size() == 2 && seg[1] == "activate") {
      Answer a;
      a.status = 200;
      a.headers = {{"Content-Type", "text/html; charset=utf-8"}};
      a.body = "<!doctype html><title>Demo sign-in</title><p>The demo approves every code by itself - "
               "go back to your terminal.</p>\n";
      return a;
    }
    return Error(404, "no such resource", "not_found");
  }

  // ---- the history

  static std::string KindOf(const std::string& family) {
    // Maps a path family to the record kind used in the tenant's history. A family not listed
    // here, such as pods or compute, is not recorded.
    static const std::map<std::string, std::string> kinds = {
        {"model-placements", "ModelPlacement"}, {"reservations", "Reservation"}, {"training-jobs", "TrainingRun"},
        {"models", "Model"}, {"model-stores", "ModelStore"}, {"credentials", "StorageCredential"},
        {"adapters", "Adapter"}, {"agents", "Agent"}, {"keys", "ApiKey"}, {"control-tokens", "ControlToken"},
        {"secrets", "WorkspaceSecret"}, {"domains", "Domain"}, {"workspace", "WorkspaceAccess"}};
    auto it = kinds.find(family);
    return it == kinds.end() ? "" : it->second;
  }

  // Notes a change that went through: what it did to which order.
  void Note(const std::string& method, const std::vector<std::string>& seg, const Answer& a, const std::string& id) {
    const std::string kind = seg.size() >= 2 ? KindOf(seg[1]) : "";
    if (kind.empty()) return;
    std::string name;
    // Takes the name from the path where the path has one: models/own/<name>, or the third segment
    // for other families. Collection-level writes, and other writes under models, take the "name"
    // field of the answer body.
    if (seg.size() >= 4 && seg[1] == "models" && seg[2] == "own") {
      name = seg[3];
    } else if (seg.size() >= 3 && seg[1] != "models") {
      name = seg[2];
    } else if (auto v = wire::ParseValue(a.body); v && v->isObject()) {
      auto it = v->asObject().find("name");
      if (it != v->asObject().end() && it->second.isString()) name = it->second.asString();
    }
    // A PUT that made a new record (201) created it.
    std::string verb = method == "DELETE"                    ? "delete"
                       : method == "POST" || a.status == 201 ? "create"
                                                             : "update";
    // Actions on a record, such as restart or rollback, are recorded under the action's own name.
    if (method == "POST" && seg.size() >= 4) verb = seg.back();
    std::string phase;
    // The entry carries the phase when the answer body has status.phase; an answer without a body
    // records none.
    if (auto v = wire::ParseValue(a.body); v && v->isObject()) {
      auto status = v->asObject().find("status");
      if (status != v->asObject().end() && status->second.isObject()) {
        auto p = status->second.asObject().find("phase");
        if (p != status->second.asObject().end() && p->second.isString()) phase = p->second.asString();
      }
    }
    tenant->Record(std::move(verb), kind, std::move(name), std::move(phase), id);
  }

  // ---- the routes of every family

  Answer Dispatch(const std::string& method, const std::vector<std::string>& seg, const core::QueryValues& q,
                  const std::string& body) {
    // The tenant gets the first look at every route and its answer wins. Only what it declines
    // reaches the handlers here.
    if (auto answer = tenant->Serve(method, seg, q, body)) return *answer;
    if (method == "GET") return Get(seg, q);
    if (method == "POST") return Post(seg, q, body);
    if (method == "PATCH") return Patch(seg, body);
    if (method == "DELETE") return Delete(seg, q);
    return Error(404, "no such resource", "not_found");
  }

  Answer Route(const Request& r) {
    // Splits the path into segments; seg[0] must be "v1" for the API routes matched below.
    const std::vector<std::string> seg = demo::Segments(r.path);
    const core::QueryValues q = demo::ParseQuery(r.query);
    if (seg.empty()) return Error(404, "no such resource", "not_found");
    // Only a GET of exactly /download returns the release list.
    if (seg[0] == "download" && seg.size() == 1 && r.method == "GET") return Release();
    if (seg[0] == "idp") return Idp(r, seg);
    // The only gateway route served here is batch cancel. It goes straight to the tenant, without
    // idempotency handling or a history entry.
    if (seg[0] == "gateway" && r.method == "POST" && seg.size() == 5 && seg[1] == "v1" && seg[2] == "batches" &&
        seg[4] == "cancel") {
      return tenant->CancelBatch(seg[3]);
    }
    if (seg[0] != "v1") return Error(404, "no such resource", "not_found");

    // A create sent again with the same key and body answers as the first
    // time, without doing it again; the same key with another body is refused.
    const std::string key = r.method == "POST" ? r.Header("Idempotency-Key") : "";
    // The remembered request is the target plus the body, so reusing a key for another target or
    // body is refused with a 422.
    const std::string request = r.target + "\n" + r.body;
    if (!key.empty()) {
      auto it = idempotent.find(key);
      if (it != idempotent.end()) {
        if (it->second.request == request) return it->second.answer;
        return Error(422, "idempotency key \"" + key + "\" was used for another request", "idempotency_key_reused");
      }
    }
    Answer a = Dispatch(r.method, seg, q, r.body);
    // Remembers answers below 500, refusals included, so a retry of a refused create gets the same
    // refusal.
    if (!key.empty() && a.status < 500) {
      // At most 1000 keys are kept, and the smallest key goes first.
      if (idempotent.size() >= 1000) idempotent.erase(idempotent.begin());
      idempotent[key] = {request, a};
    }
    // Notes only writes that succeeded and were not dry runs. A replayed answer returned earlier,
    // so it is never noted twice.
    if (r.method != "GET" && a.status < 300 && First(q, "dryRun") != "true") {
      Note(r.method, seg, a, "demo-" + std::to_string(++serial));
    }
    return a;
  }

  Answer Serve(const Request& r) {
    // One lock covers the whole request, so no handler sees another's half-done changes.
    std::lock_guard lock(mu);
    Answer a = Route(r);
    // Added to every answer, replayed ones included.
    a.headers.emplace_back("X-Halvon-Version", options.version);
    return a;
  }
  // A room with two cards and one placement in it, two placements of their
  // own, so that every list has something to show from the start.
  void Seed() {
    // Counts every seeded time back from a single reading of the clock.
    const core::Time t = now();
    auto ago = [&](int minutes) { return t.Add(-std::chrono::minutes(minutes)); };

    // Booked now and then backdated by 26 hours, so the room shows a cost from the start.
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
    // Shares the first example's serving block, including its digest-pinned image.
    chat.Serving = SeedExamples()[0].Serving;
    chat.CreatedAt = ago(3 * 24 * 60);
    Start(chat, "");
    // Backdates the booking together with the creation time.
    chat.Status->Timeline->ReservedAt = chat.CreatedAt;
    (void)Admit(chat);

    Placement notebook;
    notebook.Name = "notebook";
    // The lab is already in rooms, so Admit finds it. placements is still empty at that point, so
    // all 160 GiB count as free.
    notebook.Reservation = "lab";
    // 40 GiB at share 50 takes half of one of the lab's two 80 GiB cards.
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

    // Assigned in one step after all three are admitted, then refreshed. Each is past its 10
    // seconds on available capacity, so all three start Live.
    placements = {chat, notebook, embed};
    for (auto& p : placements) Refresh(p);
    // The recount lays the notebook into the lab's budget.
    RecountRooms();
  }
};

DemoPlatform::DemoPlatform(ControlPlane& plane, std::function<core::Time()> now)
    : DemoPlatform(plane, Options{}, std::move(now)) {}

DemoPlatform::DemoPlatform(ControlPlane& plane, Options options, std::function<core::Time()> now)
    : state_(std::make_shared<State>()) {
  // An empty public URL falls back to the control plane's own URL, which the SSO endpoints and the
  // tenant then use.
  if (options.publicURL.empty()) options.publicURL = plane.URL();
  state_->now = std::move(now);
  // The tenant gets the same clock function, so both parts of the demo agree on time.
  state_->tenant = std::make_unique<demo::Tenant>(
      state_->now, demo::TenantSettings{.publicURL = options.publicURL, .datastore = options.datastore});
  state_->options = std::move(options);
  // Seeds before any handler is registered, so no request can see a half-seeded state.
  state_->Seed();
  // Each handler holds its own shared pointer, so the state lives as long as any handler that
  // captured it.
  std::shared_ptr<State> state = state_;
  // Registers the five methods for every path under /v1/. Route splits them by method, and a PUT
  // is answered only if the tenant serves it.
  for (const char* method : {"GET", "POST", "PATCH", "DELETE", "PUT"}) {
    plane.On(method, "/v1/*").Handle([state](const Request& r) { return state->Serve(r); });
  }
  // The download, identity-provider and gateway prefixes share the same Serve entry, which tells
  // them apart by the first segment.
  plane.On("GET", "/download/").Handle([state](const Request& r) { return state->Serve(r); });
  plane.On("GET", "/idp/*").Handle([state](const Request& r) { return state->Serve(r); });
  plane.On("POST", "/idp/*").Handle([state](const Request& r) { return state->Serve(r); });
  plane.On("POST", "/gateway/*").Handle([state](const Request& r) { return state->Serve(r); });
}

DemoPlatform::~DemoPlatform() = default;

// Takes the lock as a request does. The lookup refreshes placements, so asking for a phase can
// itself move a placement to Live.
std::optional<std::string> DemoPlatform::PodPhase(const std::string& name) const {
  std::lock_guard lock(state_->mu);
  auto found = state_->FindPod(name);
  if (!found) return std::nullopt;
  return found->first.Phase;
}

}  // namespace fakes
