// Process start to exit of `halvon-ai --help` and of an unknown command,
// against /bin/true as the floor of any process start on the machine. Each
// iteration spawns the program with its output on /dev/null and waits for
// it; the time is wall time, "peak_rss_KiB" the largest resident set of a
// child. Run by hand in a Release build:
//   cmake -S . -B build-bench -G Ninja -DHALVON_BUILD_BENCH=ON && ninja -C build-bench halvon-ai startup_bench
//   build-bench/bench/startup_bench
// The program is looked up as ../halvon-ai beside this benchmark's folder,
// or at $HALVON_AI_BINARY.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

std::string ProgramPath() {
  if (const char* path = std::getenv("HALVON_AI_BINARY"); path != nullptr && *path != '\0') return path;
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return (self.parent_path().parent_path() / "halvon-ai").string();
}

// Spawns `argv` with an environment that names an empty home and waits for
// it; returns false when it could not be started.
bool RunOnce(const std::vector<std::string>& args, double* seconds, long* maxRssKiB) {
  static const std::string home = [] {
    std::string dir = (std::filesystem::temp_directory_path() / "startup_bench_XXXXXX").string();
    return mkdtemp(dir.data()) != nullptr ? dir : std::string("/nonexistent");
  }();
  std::vector<std::string> envStrings{"HOME=" + home, "XDG_CONFIG_HOME=" + home + "/config", "PATH=/usr/bin:/bin"};
  std::vector<char*> envp;
  for (auto& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argStrings = args;
  std::vector<char*> argv;
  for (auto& a : argStrings) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  *maxRssKiB = std::max(*maxRssKiB, usage.ru_maxrss);
  return true;
}

void Spawn(benchmark::State& state, const std::vector<std::string>& args) {
  long maxRss = 0;
  double fastest = 1e9;
  for (auto _ : state) {
    double seconds = 0;
    if (!RunOnce(args, &seconds, &maxRss)) {
      state.SkipWithError(("cannot start " + args[0]).c_str());
      return;
    }
    fastest = std::min(fastest, seconds);
    state.SetIterationTime(seconds);
  }
  state.counters["peak_rss_KiB"] = static_cast<double>(maxRss);
  state.counters["fastest_ms"] = fastest * 1e3;
}

void BM_Floor(benchmark::State& state) { Spawn(state, {"/bin/true"}); }
void BM_Help(benchmark::State& state) { Spawn(state, {ProgramPath(), "--help"}); }
void BM_UnknownCommand(benchmark::State& state) { Spawn(state, {ProgramPath(), "bogus"}); }

BENCHMARK(BM_Floor)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Help)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_UnknownCommand)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
