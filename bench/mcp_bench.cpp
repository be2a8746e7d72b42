// Tool calls per second through the MCP server against the fake control plane
// on loopback, beside the same API call made directly: the difference is what
// the server adds per call (line reading, decoding, handing the call to a
// call thread, encoding).
// Run by hand (see bench/CMakeLists.txt); figures in bench/README.md.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>
#include <ext/stdio_filebuf.h>

#include <atomic>
#include <cstdio>
#include <istream>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>

#include "client/client.h"
#include "core/io.h"
#include "internal/mcp/server.h"
#include "internal/mcp/tools.h"
#include "tests/fakes/control_plane.h"
#include "tests/support/streams.h"

namespace {

// Threads that ran a call of the current session of BM_EightCallsInFlight.
std::atomic<int> sessionNumber{0};
std::atomic<int> callThreads{0};

struct Setup {
  fakes::ControlPlane cp;
  std::shared_ptr<const client::Client> api;
  mcp::Server server{"bench", "v0", ""};
  mcp::Server counted{"bench", "v0", ""};  // get_placement also counts the threads it runs on
  Setup() {
    cp.On("GET", "/v1/model-placements/p1")
        .Reply(200, R"({"name":"p1","flavor":"h100","replicas":1,"status":{"phase":"Ready"}})");
    auto built = client::New(cp.URL(), "token", {client::WithRetries(2), client::WithAutoIdempotency()});
    if (built) api = std::make_shared<const client::Client>(std::move(*built));
    if (api) {
      for (mcp::Tool& t : mcp::halvonTools(api)) server.Add(std::move(t));
      for (mcp::Tool& t : mcp::halvonTools(api)) {
        if (t.Name == "get_placement") {
          t.Call = [call = std::move(t.Call)](const core::Context& ctx, std::string_view args) {
            thread_local int seenIn = -1;
            if (int session = sessionNumber.load(std::memory_order_relaxed); seenIn != session) {
              seenIn = session;
              callThreads.fetch_add(1, std::memory_order_relaxed);
            }
            return call(ctx, args);
          };
        }
        counted.Add(std::move(t));
      }
    }
  }
};

Setup& Shared() {
  static Setup* setup = new Setup();
  return *setup;
}

void BM_DirectGet(benchmark::State& state) {
  Setup& s = Shared();
  const core::Context ctx = core::Context::Background();
  for (auto _ : state) {
    auto p = s.api->GetPlacement(ctx, "p1");
    if (!p) {
      state.SkipWithError(p.error().message().c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DirectGet)->UseRealTime();
// Eight threads calling at once: the limit of BM_EightCallsInFlight.
BENCHMARK(BM_DirectGet)->Threads(8)->UseRealTime();

// The direct call on a thread of its own, as the server runs each call.
void BM_DirectGetOnAThread(benchmark::State& state) {
  Setup& s = Shared();
  const core::Context ctx = core::Context::Background();
  for (auto _ : state) {
    bool ok = false;
    std::thread([&] { ok = s.api->GetPlacement(ctx, "p1").has_value(); }).join();
    if (!ok) {
      state.SkipWithError("call failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DirectGetOnAThread)->UseRealTime();

// What starting and joining one empty thread costs on this machine.
void BM_EmptyThread(benchmark::State& state) {
  for (auto _ : state) std::thread([] {}).join();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EmptyThread)->UseRealTime();

// One line per iteration, each served on its own: the whole road of one call,
// including the start of a server (and so of a call thread) per call.
void BM_ToolCallThroughServer(benchmark::State& state) {
  Setup& s = Shared();
  const std::string line =
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"get_placement","arguments":{"name":"p1"}}})"
      "\n";
  for (auto _ : state) {
    std::istringstream in(line);
    std::ostringstream out;
    if (!s.server.Serve(core::Context::Background(), in, out) || out.str().find("isError") != std::string::npos) {
      state.SkipWithError("tool call failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ToolCallThroughServer)->UseRealTime();

// One server for the whole run, as an agent's session has it: each iteration
// sends one call and waits for its answer before the next.
void BM_ToolCallsOfOneSession(benchmark::State& state) {
  Setup& s = Shared();
  const std::string line =
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"get_placement","arguments":{"name":"p1"}}})"
      "\n";
  test_support::InputPipe inBuf;
  test_support::WatchedOutput outBuf;
  std::istream in(&inBuf);
  std::ostream out(&outBuf);
  std::thread server([&] { (void)s.server.Serve(core::Context::Background(), in, out); });
  for (auto _ : state) {
    inBuf.Push(line);
    if (outBuf.NextLine().find("isError") != std::string::npos) {
      state.SkipWithError("tool call failed");
      break;
    }
  }
  inBuf.Close();
  server.join();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ToolCallsOfOneSession)->UseRealTime();

// The two ends of a session's streams, as the benchmark thread drives them:
// in memory (the test streams: a mutex and a condition variable each way)...
struct MemoryStreams {
  test_support::InputPipe inBuf;
  test_support::WatchedOutput outBuf;
  std::istream in{&inBuf};
  std::ostream out{&outBuf};
  bool ok() const { return true; }
  void Send(const std::string& line) { inBuf.Push(line); }
  std::string NextLine() { return outBuf.NextLine(); }
  void Close() { inBuf.Close(); }
};

// ...or over two pipes, as an agent runs `mcp serve`: the server reads its
// input with the buffer of the program's standard input and writes through a
// file buffer flushed at every line, as std::cout is.
struct PipeStreams {
  int toServer[2] = {-1, -1};
  int fromServer[2] = {-1, -1};
  std::optional<core::FdInputBuffer> inBuf;
  std::optional<__gnu_cxx::stdio_filebuf<char>> outBuf;
  std::istream in{nullptr};
  std::ostream out{nullptr};
  std::string pending;
  PipeStreams() {
    if (pipe2(toServer, O_CLOEXEC) != 0 || pipe2(fromServer, O_CLOEXEC) != 0) return;
    inBuf.emplace(toServer[0], "/dev/stdin");
    outBuf.emplace(fromServer[1], std::ios::out, BUFSIZ);
    in.rdbuf(&*inBuf);
    out.rdbuf(&*outBuf);
  }
  ~PipeStreams() {
    outBuf.reset();  // closes fromServer[1]
    for (int fd : {toServer[0], toServer[1], fromServer[0]}) {
      if (fd >= 0) close(fd);
    }
  }
  bool ok() const { return inBuf.has_value(); }
  void Send(const std::string& line) { (void)!write(toServer[1], line.data(), line.size()); }
  std::string NextLine() {
    for (;;) {
      if (size_t nl = pending.find('\n'); nl != std::string::npos) {
        std::string line = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        return line;
      }
      char buf[65536];
      ssize_t n = read(fromServer[0], buf, sizeof buf);
      if (n <= 0) return "isError: the server's output ended";
      pending.append(buf, static_cast<size_t>(n));
    }
  }
  void Close() {
    close(toServer[1]);
    toServer[1] = -1;
  }
};

// A steady load: one session of 2,000 get_placement calls per iteration, with
// eight kept in flight (a new call is sent as each answer comes). Beside
// BM_DirectGet/threads:8; "threads" counts the threads that ran a call.
template <class Streams>
void EightCallsInFlight(benchmark::State& state) {
  constexpr int kCalls = 2000;
  constexpr int kInFlight = 8;
  Setup& s = Shared();
  const std::string line =
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"get_placement","arguments":{"name":"p1"}}})"
      "\n";
  double threads = 0;
  for (auto _ : state) {
    sessionNumber.fetch_add(1, std::memory_order_relaxed);
    callThreads.store(0, std::memory_order_relaxed);
    Streams streams;
    if (!streams.ok()) {
      state.SkipWithError("no streams");
      break;
    }
    std::thread server([&] { (void)s.counted.Serve(core::Context::Background(), streams.in, streams.out); });
    int sent = 0;
    for (; sent < kInFlight; ++sent) streams.Send(line);
    bool failed = false;
    for (int answered = 0; answered < kCalls; ++answered) {
      if (streams.NextLine().find("isError") != std::string::npos) failed = true;
      if (sent < kCalls) {
        streams.Send(line);
        ++sent;
      }
    }
    streams.Close();
    server.join();
    threads += callThreads.load(std::memory_order_relaxed);
    if (failed) {
      state.SkipWithError("tool call failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kCalls);
  state.counters["threads"] = benchmark::Counter(threads / static_cast<double>(state.iterations()));
}
void BM_EightCallsInFlight(benchmark::State& state) { EightCallsInFlight<MemoryStreams>(state); }
BENCHMARK(BM_EightCallsInFlight)->UseRealTime()->Unit(benchmark::kMillisecond);
void BM_EightCallsInFlightPiped(benchmark::State& state) { EightCallsInFlight<PipeStreams>(state); }
BENCHMARK(BM_EightCallsInFlightPiped)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
