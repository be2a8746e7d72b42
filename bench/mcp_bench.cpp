// Tool calls per second through the MCP server against the fake control plane
// on loopback, beside the same API call made directly: the difference is what
// the server adds per call (line reading, decoding, handing the call to a
// call thread, encoding).
// Run by hand (see bench/CMakeLists.txt); figures in bench/README.md.

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <istream>
#include <mutex>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <thread>

#include "client/client.h"
#include "internal/mcp/server.h"
#include "internal/mcp/tools.h"
#include "tests/fakes/control_plane.h"

namespace {

struct Setup {
  fakes::ControlPlane cp;
  std::shared_ptr<const client::Client> api;
  mcp::Server server{"bench", "v0", ""};
  Setup() {
    cp.On("GET", "/v1/model-placements/p1")
        .Reply(200, R"({"name":"p1","flavor":"h100","replicas":1,"status":{"phase":"Ready"}})");
    auto built = client::New(cp.URL(), "token", {client::WithRetries(2), client::WithAutoIdempotency()});
    if (built) api = std::make_shared<const client::Client>(std::move(*built));
    if (api) {
      for (mcp::Tool& t : mcp::halvonTools(api)) server.Add(std::move(t));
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

// Standard input of a running server: lines handed over one at a time.
class inputPipe : public std::streambuf {
 public:
  void push(std::string text) {
    std::lock_guard lock(mu_);
    queued_ += text;
    cv_.notify_one();
  }
  void close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    cv_.notify_one();
  }

 protected:
  int_type underflow() override {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return closed_ || !queued_.empty(); });
    if (queued_.empty()) return traits_type::eof();
    current_.swap(queued_);
    queued_.clear();
    setg(current_.data(), current_.data(), current_.data() + current_.size());
    return traits_type::to_int_type(current_[0]);
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::string queued_, current_;
  bool closed_ = false;
};

// Standard output of a running server: waits for whole answer lines.
class outputPipe : public std::streambuf {
 public:
  std::string next() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return seen_.find('\n') != std::string::npos; });
    size_t nl = seen_.find('\n');
    std::string line = seen_.substr(0, nl);
    seen_.erase(0, nl + 1);
    return line;
  }

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::lock_guard lock(mu_);
    seen_.append(s, static_cast<size_t>(n));
    cv_.notify_one();
    return n;
  }
  int_type overflow(int_type c) override {
    if (c != traits_type::eof()) {
      char ch = static_cast<char>(c);
      xsputn(&ch, 1);
    }
    return c;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::string seen_;
};

// One server for the whole run, as an agent's session has it: each iteration
// sends one call and waits for its answer before the next.
void BM_ToolCallsOfOneSession(benchmark::State& state) {
  Setup& s = Shared();
  const std::string line =
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"get_placement","arguments":{"name":"p1"}}})"
      "\n";
  inputPipe inBuf;
  outputPipe outBuf;
  std::istream in(&inBuf);
  std::ostream out(&outBuf);
  std::thread server([&] { (void)s.server.Serve(core::Context::Background(), in, out); });
  for (auto _ : state) {
    inBuf.push(line);
    if (outBuf.next().find("isError") != std::string::npos) {
      state.SkipWithError("tool call failed");
      break;
    }
  }
  inBuf.close();
  server.join();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ToolCallsOfOneSession)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
