// Process start to exit of the program, each figure beside its reference in
// the same run:
//   halvon-ai --help, halvon-ai bogus, halvon-ai __complete placement ""
//       against /bin/true (the floor of any process start);
//   halvon-ai flavor list against the demo platform on 127.0.0.1
//       against curl -s of the same URL with the same bearer token.
// The runs are interleaved round by round, so that a change of the machine's
// load hits every command alike. Each run has its output on /dev/null and an
// empty home; the figures are wall time (median and fastest) and the peak
// resident set. The peak comes from a few extra runs under GNU time
// (/usr/bin/time, Debian package time): a child spawned from this process
// shares its memory until it execs, and the kernel counts that in the
// child's own peak, so wait4's figure would be this process's size.
// Run by hand in a Release build:
//   cmake -S . -B build-bench -G Ninja -DHALVON_BUILD_BENCH=ON
//   ninja -C build-bench halvon-ai startup_bench && build-bench/bench/startup_bench [ROUNDS]
// The program is looked up as ../halvon-ai beside this benchmark's folder,
// or at $HALVON_AI_BINARY; curl on the PATH. With $HALVON_AI_BASELINE set,
// that program runs the same commands in the same rounds (before and after
// a change, in the same conditions).

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/program_support.h"
#include "tests/fakes/control_plane.h"
#include "tests/fakes/demo_platform.h"

namespace {

using bench::LoadAverage;
using bench::ProgramPath;

struct Command {
  std::string name;
  std::vector<std::string> argv;
  int reference = -1;  // index of the command this one is compared with; -1: a reference
  std::vector<double> seconds;
  long peakKiB = -1;  // -1: not measured
  int failures = 0;
};

// Spawns `c` (or `c` under `prefix`) with an environment that names an empty
// home and waits for it.
void RunOnce(Command& c, const std::string& home, const std::vector<std::string>& prefix = {}) {
  std::vector<std::string> envStrings{"HOME=" + home, "XDG_CONFIG_HOME=" + home + "/config", "PATH=/usr/bin:/bin"};
  std::vector<char*> envp = bench::CStrings(envStrings);
  std::vector<std::string> argStrings = prefix;
  argStrings.insert(argStrings.end(), c.argv.begin(), c.argv.end());
  std::vector<char*> argv = bench::CStrings(argStrings);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    ++c.failures;
    return;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (prefix.empty()) {
    c.seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  // `bogus` ends with 1 on purpose; anything else that fails is a broken setup.
  if (!WIFEXITED(status) || (WEXITSTATUS(status) != 0 && !c.name.ends_with(" bogus"))) ++c.failures;
}

// The peak resident set of `c` in KiB over three runs under GNU time; -1
// when /usr/bin/time is missing.
long PeakKiB(Command& c, const std::string& home) {
  if (access("/usr/bin/time", X_OK) != 0) return -1;
  const std::string out = home + "/peak";
  long peak = -1;
  for (int i = 0; i < 3; ++i) {
    Command copy = c;
    RunOnce(copy, home, {"/usr/bin/time", "-q", "-f", "%M", "-o", out});
    std::ifstream in(out);
    long kib = -1;
    if (in >> kib) peak = std::max(peak, kib);
  }
  return peak;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 == 1 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

double Fastest(const std::vector<double>& v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }

// The demo platform in a child process, forked before this process starts
// any thread: a child spawned from here shares this process's memory until
// it execs, and wait4 counts that in its peak, so the servers' threads and
// buffers stay out of this process. Returns the base URL ("" on failure) and
// the child's pid.
std::string StartDemo(pid_t* child) {
  int fds[2];
  if (pipe(fds) != 0) return "";
  *child = fork();
  if (*child < 0) return "";
  if (*child == 0) {
    close(fds[0]);
    fakes::ControlPlane plane;
    fakes::DemoPlatform demo(plane);
    const std::string url = plane.URL() + "\n";
    if (write(fds[1], url.data(), url.size()) != static_cast<ssize_t>(url.size())) _exit(1);
    close(fds[1]);
    for (;;) pause();  // until the parent kills it
  }
  close(fds[1]);
  std::string url;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') url.push_back(c);
  close(fds[0]);
  return url;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
  const std::string program = ProgramPath();
  pid_t demoPid = -1;
  const std::string base = StartDemo(&demoPid);
  if (base.empty()) {
    std::fprintf(stderr, "startup_bench: the demo platform did not start\n");
    if (demoPid > 0) kill(demoPid, SIGKILL);
    return 1;
  }

  std::string home = (std::filesystem::temp_directory_path() / "startup_bench_XXXXXX").string();
  if (mkdtemp(home.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }

  const std::string token = "bench-token";
  const std::string flavors = base + "/v1/compute/flavors";

  std::vector<Command> commands = {
      {"/bin/true", {"/bin/true"}},
      {"halvon-ai --help", {program, "--help"}, 0},
      {"halvon-ai bogus", {program, "bogus"}, 0},
      {"halvon-ai __complete placement \"\"", {program, "__complete", "placement", ""}, 0},
      {"curl -s (flavors URL)", {"curl", "-s", "-H", "Authorization: Bearer " + token, flavors}},
      {"halvon-ai flavor list", {program, "flavor", "list", "--server", base, "--token", token}, 4},
  };
  if (const char* baseline = std::getenv("HALVON_AI_BASELINE"); baseline != nullptr && *baseline != '\0') {
    std::vector<Command> before = {
        {"baseline --help", {baseline, "--help"}, 0},
        {"baseline bogus", {baseline, "bogus"}, 0},
        {"baseline __complete placement \"\"", {baseline, "__complete", "placement", ""}, 0},
        {"baseline flavor list", {baseline, "flavor", "list", "--server", base, "--token", token}, 4},
    };
    commands.insert(commands.end(), before.begin(), before.end());
  }

  const std::string loadBefore = LoadAverage();
  for (auto& c : commands) RunOnce(c, home);  // warm the page cache; not counted
  for (auto& c : commands) c.seconds.clear();
  for (int r = 0; r < rounds; ++r) {
    for (auto& c : commands) RunOnce(c, home);
  }
  const std::string loadAfter = LoadAverage();
  for (auto& c : commands) c.peakKiB = PeakKiB(c, home);
  kill(demoPid, SIGKILL);
  waitpid(demoPid, nullptr, 0);
  std::filesystem::remove_all(home);

  std::printf("%d rounds, load average (1 and 5 min) %s before, %s after; %ld cores\n", rounds, loadBefore.c_str(),
              loadAfter.c_str(), sysconf(_SC_NPROCESSORS_ONLN));
  std::printf("%-38s %10s %10s %9s %16s %16s\n", "command", "median ms", "fastest ms", "peak MB", "median ratio",
              "fastest ratio");
  for (const auto& c : commands) {
    const double median = Median(c.seconds), fastest = Fastest(c.seconds);
    std::string medianRatio = "reference", fastestRatio = "reference";
    if (c.reference >= 0) {
      const auto& ref = commands[static_cast<size_t>(c.reference)];
      char buf[64];
      std::snprintf(buf, sizeof buf, "%.2f x %s", median / Median(ref.seconds), ref.argv[0].c_str());
      medianRatio = buf;
      std::snprintf(buf, sizeof buf, "%.2f x %s", fastest / Fastest(ref.seconds), ref.argv[0].c_str());
      fastestRatio = buf;
    }
    char peak[16] = "n/a";
    if (c.peakKiB >= 0) std::snprintf(peak, sizeof peak, "%.1f", static_cast<double>(c.peakKiB) / 1024);
    std::printf("%-38s %10.2f %10.2f %9s %16s %16s%s\n", c.name.c_str(), median * 1e3, fastest * 1e3, peak,
                medianRatio.c_str(), fastestRatio.c_str(), c.failures > 0 ? "  (some runs failed)" : "");
  }
  return 0;
}
