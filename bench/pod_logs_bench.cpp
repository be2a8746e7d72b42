// `halvon-ai pod logs` of a 100 MB log to /dev/null beside `curl -s` of the
// same stream (the floor: one process reading the bytes and writing them
// out), with the default layout (each line's timestamp rewritten in local
// time) and with `--time-format off`. The program before a change can run
// beside the one built here ($HALVON_AI_BEFORE); every round runs each
// command once, in turn, so that all see the same load.
// Run by hand in a Release build:
//   cmake -S . -B build-bench -G Ninja -DHALVON_BUILD_BENCH=ON
//   ninja -C build-bench halvon-ai pod_logs_bench
//   HALVON_AI_BEFORE=/path/to/old/halvon-ai build-bench/bench/pod_logs_bench [ROUNDS]
// A small server in a child process serves the log; curl comes from the PATH.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "bench/pod_log.h"
#include "bench/program_support.h"

namespace {

// A minimal HTTP server for the one log: the fake control plane of the tests
// copies a body per answer and sends it in small pieces, far slower than
// either client reads, so the log comes from a plain socket here: each
// connection gets one answer with Content-Length, written in large pieces.
void ServeLog(int listener, const std::string& log) {
  for (;;) {
    const int fd = accept(listener, nullptr, nullptr);
    if (fd < 0) continue;
    std::string request;
    char buf[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) break;
      request.append(buf, static_cast<size_t>(n));
    }
    const bool isLog = request.starts_with("GET /v1/pods/p/logs");
    const std::string head = isLog ? "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                                         std::to_string(log.size()) + "\r\nConnection: close\r\n\r\n"
                                   : "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    std::string_view out = head;
    bool ok = true;
    for (int part = 0; part < 2 && ok; ++part) {
      while (!out.empty()) {
        const ssize_t n = write(fd, out.data(), std::min(out.size(), size_t{1} << 20));
        if (n <= 0) {
          ok = false;
          break;
        }
        out.remove_prefix(static_cast<size_t>(n));
      }
      out = isLog ? std::string_view(log) : std::string_view();
    }
    close(fd);
  }
}

std::string StartFake(pid_t* child) {
  const std::string& log = bench::PodLog();
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listener, 16) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return "";
  }
  *child = fork();
  if (*child < 0) return "";
  if (*child == 0) {
    ServeLog(listener, log);
    _exit(0);
  }
  close(listener);
  return "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
}

struct Command {
  std::string name;
  std::vector<std::string> argv;
  std::vector<double> seconds;
  int failures = 0;
};

void RunOnce(Command& c, const std::string& home) {
  const auto run = bench::RunQuiet(c.argv, {"HOME=" + home, "XDG_CONFIG_HOME=" + home + "/config",
                                            "PATH=/usr/bin:/bin", "HALVON_UPDATE_CHECK=off"});
  if (!run || !run->Succeeded()) {
    ++c.failures;
    return;
  }
  c.seconds.push_back(run->seconds);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  pid_t fake = -1;
  const std::string url = StartFake(&fake);
  if (url.empty()) return 1;
  const std::string home = (std::filesystem::temp_directory_path() / ("pod_logs_bench." + std::to_string(getpid()))).string();
  std::filesystem::create_directories(home);

  std::vector<Command> commands;
  commands.push_back({"curl -s", {"curl", "-s", "-H", "Authorization: Bearer t", url + "/v1/pods/p/logs"}, {}, 0});
  auto add = [&](const std::string& who, const std::string& program) {
    std::vector<std::string> base = {program, "pod", "logs", "p", "--server", url, "--token", "t"};
    commands.push_back({who + " pod logs", base, {}, 0});
    base.insert(base.end(), {"--time-format", "off"});
    commands.push_back({who + " pod logs --time-format off", base, {}, 0});
  };
  if (const char* before = std::getenv("HALVON_AI_BEFORE"); before != nullptr && *before != '\0') add("before:", before);
  add("this build:", bench::ProgramPath());

  const std::string loadBefore = bench::LoadAverage();
  for (int r = 0; r < rounds; ++r) {
    for (auto& c : commands) RunOnce(c, home);
  }
  const std::string loadAfter = bench::LoadAverage();
  kill(fake, SIGKILL);
  waitpid(fake, nullptr, 0);
  std::filesystem::remove_all(home);

  const size_t logBytes = bench::PodLog().size();
  std::printf("a %zu-byte log to /dev/null, %d rounds; load average (1 and 5 min) %s before, %s after\n\n", logBytes,
              rounds, loadBefore.c_str(), loadAfter.c_str());
  const double curl = bench::Median(commands[0].seconds);
  std::printf("%-42s %10s %8s %8s\n", "command", "median s", "MB/s", "÷ curl");
  for (const auto& c : commands) {
    const double s = bench::Median(c.seconds);
    std::printf("%-42s %10.3f %8.0f %8.2f%s\n", c.name.c_str(), s, s > 0 ? static_cast<double>(logBytes) / s / 1e6 : 0,
                s > 0 ? curl / s : 0, c.failures > 0 ? "  (some runs failed)" : "");
  }
  return 0;
}
