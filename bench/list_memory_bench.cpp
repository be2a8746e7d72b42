// The memory of a whole list: `halvon-ai placement list -o json` of 10,000
// filled placements in pages of 100 (about 15.8 MB of page bodies), its peak
// resident set beside the size of the bodies it read. The program before a
// change can run beside the one built here ($HALVON_AI_BEFORE), round by
// round, so that both see the same load.
// Run by hand in a Release build:
//   cmake -S . -B build-bench -G Ninja -DHALVON_BUILD_BENCH=ON
//   ninja -C build-bench halvon-ai list_memory_bench
//   HALVON_AI_BEFORE=/path/to/old/halvon-ai build-bench/bench/list_memory_bench [ROUNDS [ITEMS]]
// The peak comes from GNU time (/usr/bin/time, Debian package time), as in
// startup_bench; the fake control plane runs in a child forked before any
// thread starts.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "bench/placement_pages.h"
#include "bench/program_support.h"

namespace {

// The peak resident set in KiB of one run under GNU time; -1 on failure.
long PeakKiB(const std::string& program, const std::string& url, const std::string& home) {
  const std::string out = home + "/peak";
  std::vector<std::string> args = bench::UnderTime(out);
  args.insert(args.end(), {program, "placement", "list", "-o", "json", "--server", url, "--token", "t"});
  const auto run = bench::RunQuiet(std::move(args), {"HOME=" + home, "XDG_CONFIG_HOME=" + home + "/config",
                                                     "PATH=/usr/bin:/bin", "HALVON_UPDATE_CHECK=off"});
  if (!run || !run->Succeeded()) return -1;
  return bench::PeakKiB(out);
}

long Median(std::vector<long> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const int items = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10000;
  if (access("/usr/bin/time", X_OK) != 0) {
    std::fprintf(stderr, "list_memory_bench: needs GNU time at /usr/bin/time\n");
    return 1;
  }
  const std::vector<std::string> pages = bench::PlacementPages(items);
  const size_t bodies = bench::TotalBytes(pages);

  pid_t fake = -1;
  const std::string url = bench::ServePlacementPages(pages, &fake);
  if (url.empty()) return 1;
  const std::string home = (std::filesystem::temp_directory_path() / ("list_memory_bench." + std::to_string(getpid()))).string();
  std::filesystem::create_directories(home);

  struct Program {
    std::string name, path;
    std::vector<long> peaks;
  };
  std::vector<Program> programs;
  if (const char* before = std::getenv("HALVON_AI_BEFORE"); before != nullptr && *before != '\0') {
    programs.push_back({"before", before, {}});
  }
  programs.push_back({"this build", bench::ProgramPath(), {}});

  const std::string loadBefore = bench::LoadAverage();
  for (int r = 0; r < rounds; ++r) {
    for (auto& p : programs) {
      const long kib = PeakKiB(p.path, url, home);
      if (kib < 0) {
        std::fprintf(stderr, "list_memory_bench: %s failed\n", p.path.c_str());
      } else {
        p.peaks.push_back(kib);
      }
    }
  }
  const std::string loadAfter = bench::LoadAverage();
  kill(fake, SIGKILL);
  waitpid(fake, nullptr, 0);
  std::filesystem::remove_all(home);

  std::printf("placement list -o json: %d placements in %zu pages, %.1f MB of page bodies\n", items, pages.size(),
              static_cast<double>(bodies) / 1e6);
  std::printf("load average (1 and 5 min) %s before, %s after; %d rounds\n\n", loadBefore.c_str(), loadAfter.c_str(),
              rounds);
  std::printf("%-12s %14s %14s %10s\n", "program", "median peak MB", "lowest peak MB", "÷ bodies");
  for (const auto& p : programs) {
    if (p.peaks.empty()) continue;
    const double median = static_cast<double>(Median(p.peaks)) * 1024 / 1e6;
    const double lowest = static_cast<double>(*std::min_element(p.peaks.begin(), p.peaks.end())) * 1024 / 1e6;
    std::printf("%-12s %14.1f %14.1f %10.2f\n", p.name.c_str(), median, lowest, median * 1e6 / static_cast<double>(bodies));
  }
  return 0;
}
