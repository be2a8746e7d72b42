// `scripts/run --help` of the source tree on its built, unchanged tree,
// beside the program's own `build/halvon-ai --help` and /bin/true in the
// same rounds: what the set-up's check adds to a run of the program. The
// runs are interleaved round by round; each has its output on /dev/null and
// an empty home. The figures are wall time (median and fastest) and CPU time
// (median, the command and every process it waited for).
// Run by hand (any build folder; the tree's own build/ is what scripts/run
// runs, so build it first, with scripts/run itself or scripts/test):
//   cmake -S . -B build-bench -G Ninja -DHALVON_BUILD_BENCH=ON
//   ninja -C build-bench scripts_run_bench && build-bench/bench/scripts_run_bench [ROUNDS]
// The tree is the one this benchmark was built from, or $HALVON_SOURCE_ROOT.
// A few runs before the counted ones bring the set-up's stamp up to date.

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/program_support.h"

namespace {

using bench::LoadAverage;
using bench::Median;

struct Command {
  std::string name;
  std::vector<std::string> argv;
  std::vector<double> seconds, cpuSeconds;
  int failures = 0;
};

double ChildrenCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void RunOnce(Command& c, const std::string& home) {
  const double cpuBefore = ChildrenCpuSeconds();
  const auto run =
      bench::RunQuiet(c.argv, {"HOME=" + home, "XDG_CONFIG_HOME=" + home + "/config", "PATH=/usr/bin:/bin"});
  if (!run || !run->Succeeded()) {
    ++c.failures;
    return;
  }
  c.seconds.push_back(run->seconds);
  c.cpuSeconds.push_back(ChildrenCpuSeconds() - cpuBefore);
}

std::string SourceRoot() {
  if (const char* root = std::getenv("HALVON_SOURCE_ROOT"); root != nullptr && *root != '\0') return root;
  return HALVON_SOURCE_DIR;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
  const std::string root = SourceRoot();
  if (access((root + "/build/halvon-ai").c_str(), X_OK) != 0) {
    std::fprintf(stderr, "scripts_run_bench: %s/build/halvon-ai is not built (run %s/scripts/run --help once)\n",
                 root.c_str(), root.c_str());
    return 1;
  }
  std::string home = (std::filesystem::temp_directory_path() / "scripts_run_bench_XXXXXX").string();
  if (mkdtemp(home.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }

  std::vector<Command> commands = {
      {"/bin/true", {"/bin/true"}},
      {"build/halvon-ai --help", {root + "/build/halvon-ai", "--help"}},
      {"scripts/run --help", {root + "/scripts/run", "--help"}},
  };
  // The first run after a change sets up (and a set-up that began within
  // two seconds of the change sets up once more); these are not counted.
  for (int i = 0; i < 3; ++i) {
    for (auto& c : commands) RunOnce(c, home);
  }
  for (auto& c : commands) {
    c.seconds.clear();
    c.cpuSeconds.clear();
    c.failures = 0;
  }
  const std::string loadBefore = LoadAverage();
  for (int r = 0; r < rounds; ++r) {
    for (auto& c : commands) RunOnce(c, home);
  }
  const std::string loadAfter = LoadAverage();
  std::filesystem::remove_all(home);

  std::printf("%s: %d rounds, load average (1 and 5 min) %s before, %s after; %ld cores\n", root.c_str(), rounds,
              loadBefore.c_str(), loadAfter.c_str(), sysconf(_SC_NPROCESSORS_ONLN));
  std::printf("%-26s %10s %10s %12s\n", "command", "median ms", "fastest ms", "median CPU ms");
  for (const auto& c : commands) {
    const double fastest = c.seconds.empty() ? 0 : *std::min_element(c.seconds.begin(), c.seconds.end());
    std::printf("%-26s %10.1f %10.1f %12.1f%s\n", c.name.c_str(), Median(c.seconds) * 1e3, fastest * 1e3,
                Median(c.cpuSeconds) * 1e3, c.failures > 0 ? "  (some runs failed)" : "");
  }
  std::printf("aim: scripts/run --help within 300 ms\n");
  return 0;
}
