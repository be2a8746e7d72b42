// Tool calls per second through the MCP server against the fake control plane
// on loopback, beside the same API call made directly: the difference is what
// the server adds per call (line reading, decoding, handing the call to a
// call thread, encoding).
// Run by hand (see bench/CMakeLists.txt); figures in bench/README.md.

#include <benchmark/benchmark.h>

#include <istream>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>

#include "client/client.h"
#include "internal/mcp/server.h"
#include "internal/mcp/tools.h"
#include "tests/fakes/control_plane.h"
#include "tests/support/streams.h"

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

}  // namespace

BENCHMARK_MAIN();
