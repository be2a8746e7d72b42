// Bytes of a pod session beside the same bytes on a plain TCP socket, in one
// run: `halvon-ai pod exec p -- cat` against the fake websocket server, which
// sends SIZE MiB of standard output as binary messages of 32 KiB (a channel
// byte first), against `cat` of a plain TCP connection (bash's /dev/tcp) that
// delivers the very same bytes, frame heads included. Both servers write one
// prepared buffer with one blocking send; both readers write to /dev/null.
// Runs alternate round by round, so that a change of the machine's load hits
// both alike; the rate is the payload per wall second, process start
// included. With $HALVON_AI_BASELINE set, that program runs too, in the same
// rounds (before and after a change, in the same conditions).
// Run by hand in a Release build:
//   cmake -S . -B build-bench -G Ninja -DHALVON_BUILD_BENCH=ON
//   ninja -C build-bench halvon-ai ws_bench && build-bench/bench/ws_bench [ROUNDS [SIZE_MIB]]
// The program is looked up as ../halvon-ai beside this benchmark's folder,
// or at $HALVON_AI_BINARY.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench/program_support.h"
#include "tests/fakes/websocket_server.h"

namespace {

constexpr size_t kMessage = 32 << 10;

// The session's frames: `mib` MiB of channel-1 output in 32 KiB messages.
std::string Frames(size_t mib) {
  std::string chunk(kMessage, '\0');
  for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>('a' + i % 26);
  std::string payload(1, '\1');
  payload += chunk;
  const std::string frame = fakes::EncodeWsFrame(2, payload);
  std::string out;
  const size_t count = (mib << 20) / kMessage;
  out.reserve(frame.size() * count);
  for (size_t i = 0; i < count; ++i) out += frame;
  return out;
}

// A plain TCP listener on 127.0.0.1 that writes `bytes` to every connection
// and closes it. Returns the port.
int ServeTCP(const std::string& bytes) {
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener, 16) != 0) return -1;
  socklen_t len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  std::thread([listener, &bytes] {
    for (;;) {
      int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::string_view rest = bytes;
      while (!rest.empty()) {
        ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
        if (n <= 0) break;
        rest.remove_prefix(static_cast<size_t>(n));
      }
      ::close(fd);
    }
  }).detach();
  return ntohs(addr.sin_port);
}

// Both servers in a child process forked before this one starts a thread.
// Returns "WSURL TCPPORT" ("" on failure).
std::string StartServers(size_t mib, pid_t* child) {
  return bench::ServeInChild(child, [mib](auto ready) {
    const std::string frames = Frames(mib);
    fakes::WebsocketServer ws;
    ws.OnSession([&frames](fakes::WsSession& s) {
      s.SendRaw(frames);
      s.SendText(R"({"exit":{"code":0}})");
      s.ReceiveUntilClose();
    });
    const int port = ServeTCP(frames);
    ready(ws.URL() + " " + std::to_string(port));
  });
}

struct Run {
  std::string name;
  std::vector<std::string> argv;
  std::vector<double> seconds;
  int failures = 0;
};

void RunOnce(Run& r) {
  const auto run = bench::RunQuiet(r.argv, {"HOME=/nonexistent", "PATH=/usr/bin:/bin", "HALVON_UPDATE_CHECK=off"});
  if (!run) {
    ++r.failures;
    return;
  }
  r.seconds.push_back(run->seconds);
  if (!run->Succeeded()) ++r.failures;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  const size_t mib = argc > 2 ? static_cast<size_t>(std::max(1, std::atoi(argv[2]))) : 256;
  pid_t serverPid = -1;
  const std::string servers = StartServers(mib, &serverPid);
  const size_t blank = servers.find(' ');
  if (blank == std::string::npos) {
    std::fprintf(stderr, "ws_bench: the servers did not start\n");
    if (serverPid > 0) kill(serverPid, SIGKILL);
    return 1;
  }
  const std::string wsURL = servers.substr(0, blank), tcpPort = servers.substr(blank + 1);

  std::vector<Run> runs = {
      {"cat of plain TCP (bash /dev/tcp)",
       {"/bin/bash", "-c", "exec /bin/cat </dev/tcp/127.0.0.1/" + tcpPort + " >/dev/null"}},
      {"halvon-ai pod exec p -- cat",
       {bench::ProgramPath(), "pod", "exec", "p", "--server", wsURL, "--token", "t", "--", "cat"}},
  };
  if (const char* baseline = std::getenv("HALVON_AI_BASELINE"); baseline != nullptr && *baseline != '\0') {
    runs.push_back({"baseline pod exec p -- cat",
                    {baseline, "pod", "exec", "p", "--server", wsURL, "--token", "t", "--", "cat"}});
  }

  const std::string loadBefore = bench::LoadAverage();
  for (auto& r : runs) RunOnce(r);  // warm up; not counted
  for (auto& r : runs) r.seconds.clear();
  for (int i = 0; i < rounds; ++i) {
    for (auto& r : runs) RunOnce(r);
  }
  const std::string loadAfter = bench::LoadAverage();
  kill(serverPid, SIGKILL);
  waitpid(serverPid, nullptr, 0);

  std::printf("%d rounds of %zu MiB, load average (1 and 5 min) %s before, %s after; %ld cores\n", rounds, mib,
              loadBefore.c_str(), loadAfter.c_str(), sysconf(_SC_NPROCESSORS_ONLN));
  std::printf("%-36s %10s %10s %14s\n", "reader", "median s", "MB/s", "ratio to TCP");
  const double tcp = bench::Median(runs[0].seconds);
  for (const auto& r : runs) {
    const double s = bench::Median(r.seconds);
    std::printf("%-36s %10.3f %10.0f %14.2f%s\n", r.name.c_str(), s, static_cast<double>(mib << 20) / s / 1e6,
                s > 0 ? tcp / s : 0.0, r.failures > 0 ? "  (some runs failed)" : "");
  }
  return 0;
}
