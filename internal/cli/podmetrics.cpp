// `pod metrics` and the unit and card cells that the pod list and the status
// screen share.

#include <fmt/format.h>

#include "internal/cli/workloads.h"

namespace cli {
namespace {

// Binary units: byteRate compares against these, so its kB/s, MB/s and GB/s are 1024-based.
constexpr int64_t kKiB = 1024;
constexpr int64_t kMiB = 1024 * kKiB;
constexpr int64_t kGiB = 1024 * kMiB;

// used * 100 / booked, as the integer percentage of the cells.
int64_t Percent(int64_t used, int64_t booked) { return used * 100 / booked; }

// Unknown use prints "- / 24.0 GiB". The percentage is added only when booked > 0, which also
// keeps Percent from dividing by zero; used 12288 of 24576 MiB gives "12.0 GiB / 24.0 GiB (50%)".
std::string UsedOfBooked(const std::optional<int64_t>& used, int64_t booked) {
  if (!used) return "- / " + mibToGiB(booked);
  std::string cell = mibToGiB(*used) + " / " + mibToGiB(booked);
  if (booked > 0) cell += fmt::format(" ({}%)", Percent(*used, booked));
  return cell;
}

}  // namespace

// One decimal below 100 GiB, none from there up: 81920 MiB gives "80.0 GiB", 163840 MiB gives "160
// GiB".
std::string mibToGiB(int64_t mib) {
  const double gib = static_cast<double>(mib) / 1024.0;
  if (gib < 100) return fmt::format("{:.1f} GiB", gib);
  return fmt::format("{:.0f} GiB", gib);
}

// 1500 gives "1.50 cores"; anything under 1000 stays in millicores, so 250 gives "250m".
std::string cores(int64_t milliCores) {
  if (milliCores >= 1000) return fmt::format("{:.2f} cores", static_cast<double>(milliCores) / 1000.0);
  return fmt::format("{}m", milliCores);
}

// Checked from the largest unit down, with bytes before kB: 512 gives "512 B/s", 2048 gives "2
// kB/s".
std::string byteRate(int64_t bytesPerSecond) {
  const double v = static_cast<double>(bytesPerSecond);
  if (bytesPerSecond >= kGiB) return fmt::format("{:.1f} GB/s", v / static_cast<double>(kGiB));
  if (bytesPerSecond >= kMiB) return fmt::format("{:.1f} MB/s", v / static_cast<double>(kMiB));
  if (bytesPerSecond < kKiB) return fmt::format("{} B/s", bytesPerSecond);
  return fmt::format("{:.0f} kB/s", v / static_cast<double>(kKiB));
}

// Zero means the request or limit is not set, so it prints "-" rather than "0m".
std::string coresOrDash(int64_t milliCores) { return milliCores == 0 ? "-" : cores(milliCores); }
std::string mibOrDash(int64_t mib) { return mib == 0 ? "-" : mibToGiB(mib); }
std::string milliCoreCell(const std::optional<int64_t>& milliCores) {
  return milliCores ? cores(*milliCores) : "-";
}
std::string mibCell(const std::optional<int64_t>& mib) { return mib ? mibToGiB(*mib) : "-"; }
std::string rateCell(const std::optional<int64_t>& bytesPerSecond) {
  return bytesPerSecond ? byteRate(*bytesPerSecond) : "-";
}
std::string milliCoreLimit(int64_t request, int64_t limit) {
  return coresOrDash(request) + " / " + coresOrDash(limit);
}
std::string mibLimit(int64_t request, int64_t limit) { return mibOrDash(request) + " / " + mibOrDash(limit); }

std::string gpuMemCell(const apitypes::PodGPU& gpu) {
  std::optional<int64_t> used;
  if (gpu.UsedMemoryMiB) used = *gpu.UsedMemoryMiB;
  return UsedOfBooked(used, gpu.BookedMemoryMiB);
}

// A card size of 0 or less means it is unknown, so only the booked amount is shown. A booking at
// or above the card size counts as the whole card.
std::string bookedShareCell(const apitypes::PodGPU& gpu) {
  if (gpu.CardMemoryMiB <= 0) return mibToGiB(gpu.BookedMemoryMiB) + " booked";
  if (gpu.BookedMemoryMiB < gpu.CardMemoryMiB) {
    return "slice of " + mibToGiB(gpu.CardMemoryMiB) + (gpu.Shared ? ", shared" : ", sole tenant");
  }
  return "whole card (" + mibToGiB(gpu.CardMemoryMiB) + ")";
}

// Shared is tested first, so a measured percentage on a shared card is never shown.
std::string computeCell(const apitypes::PodGPU& gpu) {
  if (gpu.Shared) return "- (card shared)";
  if (gpu.ComputePercent) return fmt::format("{}%", *gpu.ComputePercent);
  return "-";
}

// Booked memory is summed over every card, but used memory only over the cards that reported. When
// none reported, used shows "-". Two cards booked at 40960 MiB each, with one reporting 20480,
// give "20.0 GiB / 80.0 GiB (25%)".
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

}  // namespace cli
