// What the live status screen (`halvon-ai placement status NAME`) costs on a
// real pseudo-terminal of 100 by 30 cells, against the fake control plane on
// 127.0.0.1:
//   idle: nothing changes between the 5-second refreshes; the bytes written
//       to the terminal per refresh and the CPU share of a core;
//   log: the selected pod's log grows by 100 lines a second; the CPU share
//       of a core and the bytes per second.
// The program before a change can run beside the one built here
// ($HALVON_AI_BEFORE), scenario by scenario, so that both see the same load.
// Run by hand in a Release build:
//   cmake -S . -B build-bench -G Ninja -DHALVON_BUILD_BENCH=ON
//   ninja -C build-bench halvon-ai status_screen_bench
//   HALVON_AI_BEFORE=/path/to/old/halvon-ai build-bench/bench/status_screen_bench [IDLE_S [LOG_S]]

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/program_support.h"
#include "tests/fakes/control_plane.h"

namespace {

using namespace std::chrono_literals;

struct Result {
  double seconds = 0;     // measured wall time
  double cpu = 0;         // the program's user and system time over the whole run
  double wall = 0;        // the whole run
  size_t bytes = 0;       // written to the terminal within the measured time
  size_t refreshes = 0;   // fetches of the placement within it
  bool ok = false;
};

// Runs `program` in a new pseudo-terminal for `warmup` + `measure`, counting
// what it writes during `measure` and the fetches of the placement then.
Result RunScreen(const std::string& program, const std::string& url, const fakes::ControlPlane& cp,
                 std::chrono::seconds warmup, std::chrono::seconds measure, const std::string& home) {
  Result r;
  winsize ws{};
  ws.ws_col = 100;
  ws.ws_row = 30;
  int master = -1;
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
  if (pid < 0) return r;
  if (pid == 0) {
    std::vector<std::string> args = {program, "placement", "status", "chat", "--window", "0",
                                     "--server", url, "--token", "t"};
    std::vector<std::string> env = {"HOME=" + home, "XDG_CONFIG_HOME=" + home + "/config", "PATH=/usr/bin:/bin",
                                    "TERM=xterm-256color", "HALVON_UPDATE_CHECK=off"};
    std::vector<char*> argv = bench::CStrings(args), envp = bench::CStrings(env);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  size_t counted = 0;
  size_t fetchesAtStart = 0;
  bool measuring = false;
  const auto begin = start + warmup, end = begin + measure;
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (!measuring && now >= begin) {
      measuring = true;
      fetchesAtStart = cp.Count("GET", "/v1/model-placements/chat");
    }
    if (now >= end) break;
    pollfd p{master, POLLIN, 0};
    const int wait = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          (measuring ? end : begin) - now).count()) + 1;
    if (poll(&p, 1, wait) > 0 && (p.revents & POLLIN)) {
      char buf[65536];
      const ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) break;
      if (measuring) counted += static_cast<size_t>(n);
    }
  }
  r.refreshes = cp.Count("GET", "/v1/model-placements/chat") - fetchesAtStart;
  r.bytes = counted;
  r.seconds = std::chrono::duration<double>(measure).count();
  (void)!write(master, "q", 1);
  // Keep reading until the program is gone, so that it never blocks on a full terminal.
  std::thread drain([master] {
    char buf[65536];
    while (read(master, buf, sizeof buf) > 0) {
    }
  });
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  r.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  close(master);
  drain.join();
  r.cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
          static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return r;
}

std::string Pods() {
  return R"({"items":[{"name":"chat-0","phase":"Running","ready":"1/1","owner":{"kind":"placement","name":"chat"}},)"
         R"({"name":"chat-1","phase":"Running","ready":"1/1","owner":{"kind":"placement","name":"chat"}}]})";
}

std::string Metrics() {
  return R"({"pod":"chat-0","cpu":{"usedMilliCores":3500,"requestMilliCores":8000,"limitMilliCores":16000},)"
         R"("memory":{"usedMiB":20480,"requestMiB":65536,"limitMiB":131072},)"
         R"("gpus":[{"index":0,"card":"GPU-0","usedMemoryMiB":61440,"bookedMemoryMiB":81920,"computePercent":87}]})";
}

}  // namespace

int main(int argc, char** argv) {
  const int idleSeconds = argc > 1 ? std::max(10, std::atoi(argv[1])) : 30;
  const int logSeconds = argc > 2 ? std::max(5, std::atoi(argv[2])) : 20;
  const std::string home =
      (std::filesystem::temp_directory_path() / ("status_screen_bench." + std::to_string(getpid()))).string();
  std::filesystem::create_directories(home);

  struct Program {
    std::string name, path;
    Result idle, log;
  };
  std::vector<Program> programs;
  if (const char* before = std::getenv("HALVON_AI_BEFORE"); before != nullptr && *before != '\0') {
    programs.push_back({"before", before, {}, {}});
  }
  programs.push_back({"this build", bench::ProgramPath(), {}, {}});

  const std::string loadBefore = bench::LoadAverage();
  for (bool withLog : {false, true}) {
    for (auto& p : programs) {
      // A fake of its own per run: counts and streams start afresh.
      fakes::ControlPlane cp;
      cp.On("GET", "/v1/model-placements/chat")
          .Reply(200, R"({"name":"chat","model":"Qwen/Qwen3-32B","flavor":"h100-80g","replicas":2,)"
                      R"("status":{"phase":"Live","message":"serving"}})");
      cp.On("GET", "/v1/pods").Reply(200, Pods());
      cp.On("GET", "/v1/pods/chat-0/metrics").Reply(200, Metrics());
      std::vector<fakes::Chunk> chunks;
      if (withLog) {
        // 100 lines a second for the whole run, warm-up and end included.
        const int lines = (logSeconds + 10) * 100;
        for (int i = 0; i < lines; ++i) {
          char line[160];
          std::snprintf(line, sizeof line,
                        "2026-01-10T09:%02d:%02d.%03dZ I srv  update_slots: id  0 | task %d | prompt processing "
                        "progress, n_past = 2048\n",
                        (i / 6000) % 60, (i / 100) % 60, (i % 100) * 10, i);
          chunks.push_back({10ms, line});
        }
      } else {
        chunks.push_back({0ms, "2026-01-10T09:00:00Z I srv  ready\n"});
      }
      cp.On("GET", "/v1/pods/chat-0/logs").Stream(200, chunks, /*holdOpen=*/true, {{"Content-Type", "text/plain"}});
      const auto warmup = std::chrono::seconds(withLog ? 3 : 6);
      const auto measure = std::chrono::seconds(withLog ? logSeconds : idleSeconds);
      Result r = RunScreen(p.path, cp.URL(), cp, warmup, measure, home);
      cp.Release();
      if (!r.ok) std::fprintf(stderr, "status_screen_bench: %s did not end cleanly\n", p.path.c_str());
      (withLog ? p.log : p.idle) = r;
    }
  }
  const std::string loadAfter = bench::LoadAverage();
  std::filesystem::remove_all(home);

  std::printf("placement status on a 100x30 pseudo-terminal; load average (1 and 5 min) %s before, %s after\n\n",
              loadBefore.c_str(), loadAfter.c_str());
  std::printf("%-12s %8s %10s %14s %12s | %10s %12s\n", "program", "idle s", "refreshes", "bytes/refresh",
              "idle CPU %", "log CPU %", "log bytes/s");
  for (const auto& p : programs) {
    const double idleBytes = p.idle.refreshes > 0 ? static_cast<double>(p.idle.bytes) / p.idle.refreshes : 0;
    std::printf("%-12s %8.0f %10zu %14.0f %12.2f | %10.2f %12.0f\n", p.name.c_str(), p.idle.seconds, p.idle.refreshes,
                idleBytes, 100 * p.idle.cpu / p.idle.wall, 100 * p.log.cpu / p.log.wall,
                static_cast<double>(p.log.bytes) / p.log.seconds);
  }
  std::printf("\nCPU %% is the program's user and system time over its whole run (start and warm-up included)\n"
              "as a share of one core; the log runs at 100 lines a second.\n");
  return 0;
}
