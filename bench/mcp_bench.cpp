// Tool calls per second through the MCP server against the fake control plane
// on loopback, beside the same API call made directly: the difference is what
// the server adds per call (line reading, decoding, handing the call to a
// call thread, encoding).
// Run by hand (see bench/CMakeLists.txt); figures in bench/README.md.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <semaphore.h>
#include <sys/epoll.h>
#include <unistd.h>
#include <ext/stdio_filebuf.h>

#include <atomic>
#include <cstdio>
#include <istream>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client/client.h"
#include "core/file_descriptor.h"
#include "core/io.h"
#include "internal/mcp/server.h"
#include "internal/mcp/tools.h"
#include "tests/fakes/control_plane.h"
#include "tests/support/streams.h"

namespace {

// Threads that ran a get_placement call of the current session of EightCallsInFlight.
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
      counted.Add(mcp::Tool{.Name = "nothing", .Title = "Nothing", .Call = [](const core::Context&, std::string_view) {
                              return core::Result<mcp::ToolValue>(mcp::ToolValue());
                            }});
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

constexpr int kSessionCalls = 2000;
constexpr int kInFlight = 8;

// Sends `line` kSessionCalls times with kInFlight kept in flight, a new one as
// each answer comes, and closes the input; false when an answer held
// "isError".
template <class Streams>
bool DriveSession(Streams& streams, const std::string& line) {
  int sent = 0;
  for (; sent < kInFlight; ++sent) streams.Send(line);
  bool failed = false;
  for (int answered = 0; answered < kSessionCalls; ++answered) {
    if (streams.NextLine().find("isError") != std::string::npos) failed = true;
    if (sent < kSessionCalls) {
      streams.Send(line);
      ++sent;
    }
  }
  streams.Close();
  return !failed;
}

const std::string kGetPlacementLine =
    R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"get_placement","arguments":{"name":"p1"}}})"
    "\n";

// A steady load: one session of 2,000 calls per iteration (get_placement
// unless told), with eight kept in flight. Beside BM_DirectGet/threads:8;
// "threads" counts the threads that ran a get_placement call.
template <class Streams>
void EightCallsInFlight(benchmark::State& state, const std::string& line = kGetPlacementLine) {
  Setup& s = Shared();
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
    bool ok = DriveSession(streams, line);
    server.join();
    threads += callThreads.load(std::memory_order_relaxed);
    if (!ok) {
      state.SkipWithError("tool call failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kSessionCalls);
  state.counters["threads"] = benchmark::Counter(threads / static_cast<double>(state.iterations()));
}
void BM_EightCallsInFlight(benchmark::State& state) { EightCallsInFlight<MemoryStreams>(state); }
BENCHMARK(BM_EightCallsInFlight)->UseRealTime()->Unit(benchmark::kMillisecond);
void BM_EightCallsInFlightPiped(benchmark::State& state) { EightCallsInFlight<PipeStreams>(state); }
BENCHMARK(BM_EightCallsInFlightPiped)->UseRealTime()->Unit(benchmark::kMillisecond);
// The server's own cost with nothing to wait for: pings, answered by the
// reading thread itself, and calls of a tool that returns at once.
void BM_EightPingsInFlightPiped(benchmark::State& state) {
  EightCallsInFlight<PipeStreams>(state, R"({"jsonrpc":"2.0","id":1,"method":"ping"})" "\n");
}
BENCHMARK(BM_EightPingsInFlightPiped)->UseRealTime()->Unit(benchmark::kMillisecond);
void BM_EightEmptyCallsInFlightPiped(benchmark::State& state) {
  EightCallsInFlight<PipeStreams>(state, R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"nothing"}})" "\n");
}
BENCHMARK(BM_EightEmptyCallsInFlightPiped)->UseRealTime()->Unit(benchmark::kMillisecond);

// The floor of any line server on these pipes, beside BM_EightCallsInFlightPiped:
// the same 2,000 calls at eight in flight, each line one byte and a line end,
// each answer a fixed line, no JSON on either side, the API call made as the
// tool makes it. Threads are started once per session and reused.
constexpr int kFloorThreads = kInFlight + 1;

// Runs the API call and writes its answer in one write(2).
void AnswerOneCall(Setup& s, int out, std::mutex& writing) {
  auto p = s.api->GetPlacement(core::Context::Background(), "p1");
  std::string_view answer = p ? "ok\n" : "isError\n";
  std::lock_guard lock(writing);
  (void)!write(out, answer.data(), answer.size());
}

// One thread reads every line and wakes a waiting call thread on a semaphore
// of its own for each: the shape of the server, without its JSON.
void BM_FloorReaderAndCallThreads(benchmark::State& state) {
  Setup& s = Shared();
  struct callThread {
    sem_t wake;
    bool stop = false;
    std::thread thread;
  };
  for (auto _ : state) {
    PipeStreams streams;
    std::mutex mu;
    std::vector<callThread*> waiting;
    std::mutex writing;
    std::vector<std::unique_ptr<callThread>> threads;
    for (int i = 0; i < kFloorThreads; i++) {
      auto t = std::make_unique<callThread>();
      sem_init(&t->wake, 0, 0);
      callThread* self = t.get();
      t->thread = std::thread([&, self] {
        for (;;) {
          {
            std::lock_guard lock(mu);
            waiting.push_back(self);
          }
          while (sem_wait(&self->wake) != 0) {
          }
          if (self->stop) return;
          AnswerOneCall(s, streams.fromServer[1], writing);
        }
      });
      threads.push_back(std::move(t));
    }
    std::thread reader([&] {
      char buf[4096];
      for (;;) {
        ssize_t n = read(streams.toServer[0], buf, sizeof buf);
        if (n <= 0) return;
        for (ssize_t i = 0; i < n; i++) {
          if (buf[i] != '\n') continue;
          // Nine threads for eight in flight: one is always waiting or about to.
          callThread* next = nullptr;
          while (next == nullptr) {
            std::lock_guard lock(mu);
            if (!waiting.empty()) {
              next = waiting.back();
              waiting.pop_back();
            }
          }
          sem_post(&next->wake);
        }
      }
    });
    bool ok = DriveSession(streams, "x\n");
    reader.join();
    for (auto& t : threads) {
      t->stop = true;
      sem_post(&t->wake);
      t->thread.join();
      sem_destroy(&t->wake);
    }
    if (!ok) {
      state.SkipWithError("a call failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kSessionCalls);
}
BENCHMARK(BM_FloorReaderAndCallThreads)->UseRealTime()->Unit(benchmark::kMillisecond);

// No hand-over at all: every idle thread waits in epoll_wait on the input,
// one-shot, so one line wakes one thread, which reads exactly that line,
// re-arms the input for the next thread and runs the call itself.
void BM_FloorNoHandOver(benchmark::State& state) {
  Setup& s = Shared();
  for (auto _ : state) {
    PipeStreams streams;
    int in = streams.toServer[0];
    (void)fcntl(in, F_SETFL, O_NONBLOCK);
    core::FileDescriptor poller{epoll_create1(EPOLL_CLOEXEC)};
    auto arm = [&](int op) {
      epoll_event ev{};
      ev.events = EPOLLIN | EPOLLONESHOT;
      ev.data.fd = in;
      (void)epoll_ctl(poller.Get(), op, in, &ev);
    };
    arm(EPOLL_CTL_ADD);
    std::mutex writing;
    std::vector<std::thread> threads;
    for (int i = 0; i < kFloorThreads; i++) {
      threads.emplace_back([&] {
        for (;;) {
          epoll_event got{};
          if (epoll_wait(poller.Get(), &got, 1, -1) <= 0) continue;
          char line[2];
          ssize_t n = read(in, line, sizeof line);
          arm(EPOLL_CTL_MOD);  // at the end of the input, the next thread sees it too
          if (n == 0) return;
          if (n == 2) AnswerOneCall(s, streams.fromServer[1], writing);
        }
      });
    }
    bool ok = DriveSession(streams, "x\n");
    for (auto& t : threads) t.join();
    if (!ok) {
      state.SkipWithError("a call failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kSessionCalls);
}
BENCHMARK(BM_FloorNoHandOver)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
