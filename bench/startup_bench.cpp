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

#include "bench/program_support.h"
#include "tests/fakes/control_plane.h"
#include "tests/fakes/demo_platform.h"

namespace {

using bench::LoadAverage;
using bench::Median;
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
  std::vector<std::string> args = prefix;
  args.insert(args.end(), c.argv.begin(), c.argv.end());
  const auto run =
      bench::RunQuiet(std::move(args), {"HOME=" + home, "XDG_CONFIG_HOME=" + home + "/config", "PATH=/usr/bin:/bin"});
  if (!run) {
    ++c.failures;
    return;
  }
  if (prefix.empty()) c.seconds.push_back(run->seconds);
  // `bogus` ends with 1 on purpose; anything else that fails is a broken setup.
  if (!WIFEXITED(run->status) || (WEXITSTATUS(run->status) != 0 && !c.name.ends_with(" bogus"))) ++c.failures;
}

// The peak resident set of `c` in KiB over three runs under GNU time; -1
// when /usr/bin/time is missing.
long PeakKiB(Command& c, const std::string& home) {
  if (access("/usr/bin/time", X_OK) != 0) return -1;
  const std::string out = home + "/peak";
  long peak = -1;
  for (int i = 0; i < 3; ++i) {
    Command copy = c;
    RunOnce(copy, home, bench::UnderTime(out));
    peak = std::max(peak, bench::PeakKiB(out));
  }
  return peak;
}

double Fastest(const std::vector<double>& v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }

// The demo platform in a child process (bench::ServeInChild); returns the
// base URL ("" on failure) and the child's pid.
std::string StartDemo(pid_t* child) {
  return bench::ServeInChild(child, [](auto ready) {
    fakes::ControlPlane plane;
    fakes::DemoPlatform demo(plane);
    ready(plane.URL());
  });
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
