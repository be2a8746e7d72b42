// One tool call through `halvon-ai mcp serve` over its standard input and
// output, end to end, beside what it is made of, in one run:
//   - the direct GET: the same API call from this process (client::Client);
//   - the relay: `cat` over the same two pipes, the floor of the pipe hops
//     and the wake-ups of a process that reads and writes a line;
//   - the call: get_placement written as one line to the server's standard
//     input, timed until its answer line arrives on its standard output.
// What the server adds is the call's median less the direct GET's. The fake
// control plane runs in a child process forked before any thread starts.
// Calls alternate one by one between the three (and the baseline server when
// $HALVON_AI_BASELINE names one), so that a change of the machine's load
// hits every figure alike.
// Run by hand in a Release build:
//   cmake -S . -B build-bench -G Ninja -DHALVON_BUILD_BENCH=ON
//   ninja -C build-bench halvon-ai mcp_stdio_bench && build-bench/bench/mcp_stdio_bench [CALLS]
// The program is looked up as ../halvon-ai beside this benchmark's folder,
// or at $HALVON_AI_BINARY.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/program_support.h"
#include "client/client.h"
#include "tests/fakes/control_plane.h"

namespace {

using Clock = std::chrono::steady_clock;

// The fake control plane in a child process; returns its URL ("" on failure).
std::string StartPlane(pid_t* child) {
  return bench::ServeInChild(child, [](auto ready) {
    fakes::ControlPlane plane;
    plane.On("GET", "/v1/model-placements/p1")
        .Reply(200, R"({"name":"p1","flavor":"h100","replicas":1,"status":{"phase":"Ready"}})");
    ready(plane.URL());
  });
}

// A child process whose standard input and output are pipes of ours.
struct Piped {
  std::string name;
  pid_t pid = -1;
  int in = -1;   // its standard input
  int out = -1;  // its standard output
  std::string pending;
  std::vector<double> seconds;
  int failures = 0;

  bool Start(std::vector<std::string> args) {
    int toChild[2], fromChild[2];
    if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> envStrings{"HOME=/nonexistent", "PATH=/usr/bin:/bin", "HALVON_UPDATE_CHECK=off"};
    std::vector<char*> envp = bench::CStrings(envStrings);
    std::vector<char*> argv = bench::CStrings(args);
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(toChild[0]);
    close(fromChild[1]);
    in = toChild[1];
    out = fromChild[0];
    return rc == 0;
  }

  // Writes `line` and waits for one whole line back; the time it took.
  double Exchange(const std::string& line, const std::string& mustNotContain = {}) {
    const auto start = Clock::now();
    if (write(in, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return -1;
    std::string answer;
    for (;;) {
      if (size_t nl = pending.find('\n'); nl != std::string::npos) {
        answer = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        break;
      }
      char buf[65536];
      ssize_t n = read(out, buf, sizeof buf);
      if (n <= 0) return -1;
      pending.append(buf, static_cast<size_t>(n));
    }
    const double s = std::chrono::duration<double>(Clock::now() - start).count();
    if (!mustNotContain.empty() && answer.find(mustNotContain) != std::string::npos) return -1;
    return s;
  }

  void Stop() {
    if (in >= 0) close(in);
    if (pid > 0) waitpid(pid, nullptr, 0);
    if (out >= 0) close(out);
  }
};

}  // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
  pid_t planePid = -1;
  const std::string url = StartPlane(&planePid);
  if (url.empty()) {
    std::fprintf(stderr, "mcp_stdio_bench: the control plane did not start\n");
    if (planePid > 0) kill(planePid, SIGKILL);
    return 1;
  }
  auto api = client::New(url, "token", {client::WithRetries(2), client::WithAutoIdempotency()});
  if (!api) {
    std::fprintf(stderr, "mcp_stdio_bench: %s\n", api.error().message().c_str());
    return 1;
  }

  const std::string call =
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"get_placement","arguments":{"name":"p1"}}})"
      "\n";
  std::vector<Piped> servers;
  servers.push_back({"halvon-ai mcp serve"});
  if (const char* baseline = std::getenv("HALVON_AI_BASELINE"); baseline != nullptr && *baseline != '\0') {
    servers.push_back({"baseline mcp serve"});
    if (!servers.back().Start({baseline, "mcp", "serve", "--server", url, "--token", "token"})) return 1;
  }
  if (!servers[0].Start({bench::ProgramPath(), "mcp", "serve", "--server", url, "--token", "token"})) return 1;
  Piped relay{"cat (relay over the same pipes)"};
  if (!relay.Start({"/bin/cat"})) return 1;
  std::vector<double> direct;
  int directFailures = 0;

  const core::Context ctx = core::Context::Background();
  const std::string loadBefore = bench::LoadAverage();
  for (int i = -20; i < calls; ++i) {  // the first 20 warm up and are not counted
    const auto start = Clock::now();
    const bool ok = api->GetPlacement(ctx, "p1").has_value();
    const double s = std::chrono::duration<double>(Clock::now() - start).count();
    if (!ok) ++directFailures;
    if (i >= 0 && ok) direct.push_back(s);
    for (Piped* p : {&relay}) {
      double t = p->Exchange(call);
      if (t < 0) ++p->failures;
      else if (i >= 0) p->seconds.push_back(t);
    }
    for (Piped& p : servers) {
      double t = p.Exchange(call, "isError");
      if (t < 0) ++p.failures;
      else if (i >= 0) p.seconds.push_back(t);
    }
  }
  const std::string loadAfter = bench::LoadAverage();
  for (Piped& p : servers) p.Stop();
  relay.Stop();
  kill(planePid, SIGKILL);
  waitpid(planePid, nullptr, 0);

  const double get = bench::Median(direct);
  std::printf("%d calls each, load average (1 and 5 min) %s before, %s after; %ld cores\n", calls, loadBefore.c_str(),
              loadAfter.c_str(), sysconf(_SC_NPROCESSORS_ONLN));
  std::printf("%-34s %10s %14s\n", "path", "median ms", "added to GET");
  std::printf("%-34s %10.3f %14s%s\n", "direct GET", get * 1e3, "reference", directFailures ? "  (some failed)" : "");
  std::printf("%-34s %10.3f %14s%s\n", relay.name.c_str(), bench::Median(relay.seconds) * 1e3, "(floor of added)",
              relay.failures ? "  (some failed)" : "");
  for (const Piped& p : servers) {
    const double m = bench::Median(p.seconds);
    std::printf("%-34s %10.3f %11.3f ms%s\n", p.name.c_str(), m * 1e3, (m - get) * 1e3,
                p.failures ? "  (some failed)" : "");
  }
  return 0;
}
