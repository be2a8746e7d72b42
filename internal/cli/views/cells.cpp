// The cells that order lists and the placement views share.

#include "internal/cli/views/cells.h"

#include <chrono>

#include <fmt/format.h>

#include "internal/cli/frame/constants.h"
#include "internal/cli/frame/output.h"
#include "core/sanitize.h"

namespace cli {

std::string phaseOf(const apitypes::Placement& placement) {
  if (!placement.Status) return "-";
  return core::SafeText(orDash(placement.Status->Phase));
}

std::string ageSince(core::Time now, const std::optional<core::Time>& instant) {
  using namespace std::chrono;
  if (!instant) return "-";
  const core::Duration d = now.Sub(*instant);
  // duration_cast cuts toward zero, so an instant a little in the future
  // reads as a negative count of seconds.
  if (d < minutes(1)) return fmt::format("{}s", duration_cast<seconds>(d).count());
  if (d < hours(1)) return fmt::format("{}m", duration_cast<minutes>(d).count());
  if (d < hours(48)) return fmt::format("{}h", duration_cast<hours>(d).count());
  return fmt::format("{}d", duration_cast<hours>(d).count() / 24);
}

std::string ageSince(const rootOptions& opts, const std::optional<core::Time>& instant) {
  const core::Time now = opts.runtime.now ? opts.runtime.now() : core::Time::Now();
  return ageSince(now, instant);
}

std::string ageOf(const rootOptions& opts, const std::optional<core::Time>& createdAt) {
  return ageSince(opts, createdAt);
}

std::string capacityOf(std::string_view flavor, std::string_view gpuClass, int32_t units) {
  if (!flavor.empty()) return std::string(flavor);
  if (!gpuClass.empty()) return fmt::format("{} x{}", gpuClass, units);
  return "-";
}

namespace {

// used * 100 / booked, as the integer percentage of the cells.
int64_t Percent(int64_t used, int64_t booked) { return used * 100 / booked; }

std::string UsedOfBooked(const std::optional<int64_t>& used, int64_t booked) {
  if (!used) return "- / " + mibToGiB(booked);
  std::string cell = mibToGiB(*used) + " / " + mibToGiB(booked);
  if (booked > 0) cell += fmt::format(" ({}%)", Percent(*used, booked));
  return cell;
}

}  // namespace

std::string mibToGiB(int64_t mib) {
  const double gib = static_cast<double>(mib) / 1024.0;
  if (gib < 100) return fmt::format("{:.1f} GiB", gib);
  return fmt::format("{:.0f} GiB", gib);
}

std::string cores(int64_t milliCores) {
  if (milliCores >= 1000) return fmt::format("{:.2f} cores", static_cast<double>(milliCores) / 1000.0);
  return fmt::format("{}m", milliCores);
}

std::string byteRate(int64_t bytesPerSecond) {
  const double v = static_cast<double>(bytesPerSecond);
  if (bytesPerSecond >= kGiB) return fmt::format("{:.1f} GB/s", v / static_cast<double>(kGiB));
  if (bytesPerSecond >= kMiB) return fmt::format("{:.1f} MB/s", v / static_cast<double>(kMiB));
  if (bytesPerSecond < kKiB) return fmt::format("{} B/s", bytesPerSecond);
  return fmt::format("{:.0f} kB/s", v / static_cast<double>(kKiB));
}

std::string gpuMemCell(const apitypes::PodGPU& gpu) {
  std::optional<int64_t> used;
  if (gpu.UsedMemoryMiB) used = *gpu.UsedMemoryMiB;
  return UsedOfBooked(used, gpu.BookedMemoryMiB);
}

std::string podGPUSummary(const std::vector<apitypes::PodGPU>& gpus) {
  if (gpus.empty()) return "-";
  int64_t booked = 0;
  int64_t usedSum = 0;
  bool reported = false;
  for (const apitypes::PodGPU& gpu : gpus) {
    booked += gpu.BookedMemoryMiB;
    if (gpu.UsedMemoryMiB) {
      usedSum += *gpu.UsedMemoryMiB;
      reported = true;
    }
  }
  std::optional<int64_t> used;
  if (reported) used = usedSum;
  return UsedOfBooked(used, booked);
}

std::string podPhase(const apitypes::Pod& pod) {
  if (pod.Terminating) return "Terminating";
  return orDash(pod.Phase);
}

}  // namespace cli
