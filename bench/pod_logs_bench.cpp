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
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "bench/program_support.h"

namespace {

constexpr size_t kLogBytes = 100'000'000;

// Messages in the shapes pod logs have: a model server's column layout,
// level words in brackets and key=value text, JSON lines, a warning, an
// error, debug output, progress bars with a carriage return.
constexpr std::string_view kMessages[] = {
    "I srv  update_slots: id  0 | task 1234 | prompt processing progress, n_past = 2048, n_tokens = 512\n",
    "[INFO] request completed method=POST path=/v1/chat/completions status=200 duration_ms=183.4\n",
    R"({"level":"info","ts":"09:08:07","msg":"batch finished","tokens":4096,"latency_ms":41.7})" "\n",
    "W srv  params_from_: n_probs is not supported, ignoring the value sent by the client\n",
    "2 workers ready, 14.2 GiB of GPU memory reserved for the KV cache on device cuda:0\n",
    "ERROR: CUDA out of memory while allocating 268435456 bytes on device 1; retrying smaller batch\n",
    "debug: scheduler tick queue=3 running=8 waiting=0 swapped=0 gpu_cache_usage=0.62\n",
    "Loading safetensors checkpoint shards:  50% Completed | 2/4 [00:03<00:03,  1.52s/it]\r\n",
};

// The log: lines one to a few milliseconds apart, starting shortly before a
// daylight saving change so that an hour with a transition is crossed too.
const std::string& Log() {
  static const std::string* log = [] {
    auto* text = new std::string();
    text->reserve(kLogBytes + 256);
    int64_t nanos = 0;
    const int64_t start = 1774745000;  // 2026-03-29 00:43:20 UTC, before the change in Berlin
    char stamp[64];
    for (size_t i = 0; text->size() < kLogBytes; ++i) {
      nanos += 1'000'000 + static_cast<int64_t>((i * 7919) % 3'000'000);
      const time_t sec = static_cast<time_t>(start + nanos / 1'000'000'000);
      tm parts{};
      gmtime_r(&sec, &parts);
      const size_t n = strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &parts);
      text->append(stamp, n);
      const std::string fraction = std::to_string(1'000'000'000 + nanos % 1'000'000'000);
      text->append(".").append(fraction.substr(1)).append("Z ");
      text->append(kMessages[i % std::size(kMessages)]);
    }
    return text;
  }();
  return *log;
}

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
  const std::string& log = Log();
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
  std::vector<std::string> env = {"HOME=" + home, "XDG_CONFIG_HOME=" + home + "/config", "PATH=/usr/bin:/bin",
                                  "HALVON_UPDATE_CHECK=off"};
  std::vector<std::string> args = c.argv;
  std::vector<char*> argv = bench::CStrings(args), envp = bench::CStrings(env);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    ++c.failures;
    return;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    ++c.failures;
    return;
  }
  c.seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 == 1 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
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

  std::printf("a %zu-byte log to /dev/null, %d rounds; load average (1 and 5 min) %s before, %s after\n\n",
              Log().size(), rounds, loadBefore.c_str(), loadAfter.c_str());
  const double curl = Median(commands[0].seconds);
  std::printf("%-42s %10s %8s %8s\n", "command", "median s", "MB/s", "÷ curl");
  for (const auto& c : commands) {
    const double s = Median(c.seconds);
    std::printf("%-42s %10.3f %8.0f %8.2f%s\n", c.name.c_str(), s, s > 0 ? static_cast<double>(Log().size()) / s / 1e6 : 0,
                s > 0 ? curl / s : 0, c.failures > 0 ? "  (some runs failed)" : "");
  }
  return 0;
}
