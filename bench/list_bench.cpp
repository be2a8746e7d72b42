// The time of a whole list: `halvon-ai placement list` (a table to a pipe,
// and `-o json`) of 1,000, 10,000 and 100,000 filled placements in pages of
// 100 (about 1.6 KB an item), beside curl fetching the same pages one after
// another over one kept-alive connection, with the program's peak resident
// set beside the size of the pages. The program before a change can run
// beside the one built here ($HALVON_AI_BEFORE), round by round, so that
// both see the same load.
// Run by hand in a Release build, pinned to two cores as the figures in
// bench/README.md were:
//   cmake -S . -B build-bench -G Ninja -DHALVON_BUILD_BENCH=ON
//   ninja -C build-bench halvon-ai list_bench
//   HALVON_AI_BEFORE=/path/to/old/halvon-ai taskset -c 0,1 build-bench/bench/list_bench [ROUNDS [ITEMS...]]
// Times, peaks, CPU time and page faults come from one run under GNU time (/usr/bin/time, Debian
// package time); the output of every command goes to a pipe that the
// benchmark reads and drops. The fake control plane runs in a child forked
// before any thread starts.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "bench/placement_pages.h"
#include "bench/program_support.h"

namespace {

struct Run {
  double seconds = 0;
  long peakKiB = -1;
  long faults = -1;    // minor page faults
  double cpu = 0;      // user and system seconds
};

// One run of `argv` under GNU time with its output on a pipe.
std::optional<Run> Timed(std::vector<std::string> argv, const std::string& home) {
  const std::string out = home + "/peak";
  std::vector<std::string> args = {"/usr/bin/time", "-q", "-f", "%M %R %U %S", "-o", out};
  args.insert(args.end(), argv.begin(), argv.end());
  const auto run = bench::RunPiped(std::move(args), {"HOME=" + home, "XDG_CONFIG_HOME=" + home + "/config",
                                                     "PATH=/usr/bin:/bin", "HALVON_UPDATE_CHECK=off"});
  if (!run || !run->Succeeded()) return std::nullopt;
  Run r{run->seconds};
  double user = 0, system = 0;
  std::ifstream in(out);
  if (!(in >> r.peakKiB >> r.faults >> user >> system)) return std::nullopt;
  r.cpu = user + system;
  return r;
}

struct Series {
  std::string name;
  std::vector<std::string> argv;
  std::vector<double> seconds, peaksMB, faults, cpu;
};

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  std::vector<int> sizes;
  for (int i = 2; i < argc; ++i) sizes.push_back(std::max(1, std::atoi(argv[i])));
  if (sizes.empty()) sizes = {1000, 10000, 100000};
  if (access("/usr/bin/time", X_OK) != 0) {
    std::fprintf(stderr, "list_bench: needs GNU time at /usr/bin/time\n");
    return 1;
  }
  std::vector<std::pair<std::string, std::string>> programs;
  if (const char* before = std::getenv("HALVON_AI_BEFORE"); before != nullptr && *before != '\0') {
    programs.emplace_back("before", before);
  }
  programs.emplace_back("this build", bench::ProgramPath());
  const std::string home = (std::filesystem::temp_directory_path() / ("list_bench." + std::to_string(getpid()))).string();
  std::filesystem::create_directories(home);

  // Microseconds per item by series name and size, for the growth line.
  std::map<std::string, std::map<int, double>> perItem;
  for (int items : sizes) {
    const std::vector<std::string> pages = bench::PlacementPages(items);
    const size_t bodies = bench::TotalBytes(pages);
    pid_t fake = -1;
    const std::string url = bench::ServePlacementPages(pages, &fake);
    if (url.empty()) return 1;

    // curl's own configuration: every page's URL, one after another over
    // the connection it keeps.
    const std::string config = home + "/curl.conf";
    {
      std::ofstream conf(config);
      conf << "silent\nheader = \"Authorization: Bearer t\"\n";
      for (size_t n = 0; n < pages.size(); ++n) conf << "url = \"" << bench::PlacementPageURL(url, n) << "\"\n";
    }
    std::vector<Series> series;
    series.push_back({"curl", {"curl", "-q", "-K", config}, {}, {}});
    for (const auto& [name, path] : programs) {
      const std::vector<std::string> list = {path, "placement", "list", "--server", url, "--token", "t"};
      series.push_back({name + ", table", list, {}, {}});
      std::vector<std::string> json = list;
      json.insert(json.end(), {"-o", "json"});
      series.push_back({name + ", -o json", json, {}, {}});
    }

    const std::string loadBefore = bench::LoadAverage();
    for (int r = 0; r < rounds; ++r) {
      for (Series& s : series) {
        const auto run = Timed(s.argv, home);
        if (!run) {
          std::fprintf(stderr, "list_bench: %s failed\n", s.name.c_str());
          continue;
        }
        s.seconds.push_back(run->seconds);
        s.peaksMB.push_back(static_cast<double>(run->peakKiB) * 1024 / 1e6);
        s.faults.push_back(static_cast<double>(run->faults));
        s.cpu.push_back(run->cpu);
      }
    }
    const std::string loadAfter = bench::LoadAverage();
    kill(fake, SIGKILL);
    waitpid(fake, nullptr, 0);

    std::printf("placement list: %d placements in %zu pages, %.1f MB of page bodies\n", items, pages.size(),
                static_cast<double>(bodies) / 1e6);
    std::printf("load average (1 and 5 min) %s before, %s after; %d rounds\n", loadBefore.c_str(), loadAfter.c_str(),
                rounds);
    std::printf("%-22s %9s %9s %8s %9s %8s %9s %8s %8s\n", "series", "median s", "fastest", "÷ curl", "µs/item",
                "peak MB", "÷ bodies", "CPU s", "faults");
    const double curl = bench::Median(series.front().seconds);
    for (const Series& s : series) {
      if (s.seconds.empty()) continue;
      const double median = bench::Median(s.seconds);
      const double peak = bench::Median(s.peaksMB);
      perItem[s.name][items] = median * 1e6 / items;
      std::printf("%-22s %9.3f %9.3f %8.2f %9.1f %8.1f %9.2f %8.3f %8.0f\n", s.name.c_str(), median,
                  *std::min_element(s.seconds.begin(), s.seconds.end()), curl > 0 ? median / curl : 0,
                  median * 1e6 / items, peak, peak * 1e6 / static_cast<double>(bodies), bench::Median(s.cpu),
                  bench::Median(s.faults));
    }
    std::printf("\n");
    std::fflush(stdout);
  }
  std::filesystem::remove_all(home);

  // How the time per item grows from one size to the next.
  if (sizes.size() > 1) {
    std::printf("time per item, each size ÷ the one before:\n");
    for (const auto& [name, bySize] : perItem) {
      std::printf("%-22s", name.c_str());
      for (size_t i = 1; i < sizes.size(); ++i) {
        auto a = bySize.find(sizes[i - 1]), b = bySize.find(sizes[i]);
        if (a != bySize.end() && b != bySize.end() && a->second > 0) {
          std::printf(" %d→%d: %.2f", sizes[i - 1], sizes[i], b->second / a->second);
        }
      }
      std::printf("\n");
    }
  }
  return 0;
}
