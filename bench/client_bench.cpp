// GET round trips per second of the API client against the fake control
// plane on loopback, with one thread, with eight threads sharing one
// Client and with eight threads each with its own. Run by hand (see bench/CMakeLists.txt); figures in bench/README.md.

#include <benchmark/benchmark.h>

#include "client/client.h"
#include "tests/fakes/control_plane.h"

namespace {

struct Setup {
  fakes::ControlPlane cp;
  std::optional<client::Client> c;
  Setup() {
    cp.On("GET", "/v1/model-placements")
        .Reply(200, R"({"items":[{"name":"p1","flavor":"h100","replicas":1,"status":{"phase":"Running"}}]})",
               {{"X-Request-Id", "r1"}, {"X-Halvon-Version", "v1.0.0"}});
    auto built = client::New(cp.URL(), "token", {client::WithRetries(2), client::WithAutoIdempotency()});
    if (built) c.emplace(std::move(*built));
  }
};

Setup& Shared() {
  static Setup* setup = new Setup();  // outlives every benchmark thread
  return *setup;
}

void BM_ClientGet(benchmark::State& state) {
  Setup& s = Shared();
  if (!s.c) {
    state.SkipWithError("client not built");
    return;
  }
  const core::Context ctx = core::Context::Background();
  for (auto _ : state) {
    auto page = s.c->ListPlacementsPage(ctx, {});
    if (!page || page->Items.size() != 1) {
      state.SkipWithError(page ? "unexpected page" : page.error().message().c_str());
      break;
    }
    benchmark::DoNotOptimize(page);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ClientGet)->Threads(1)->Threads(8)->UseRealTime()->MinTime(3.0);

// The same calls, each thread with a Client of its own: the difference to
// the shared run above is what sharing costs.
void BM_ClientGetOwnClient(benchmark::State& state) {
  Setup& s = Shared();
  auto own = client::New(s.cp.URL(), "token", {client::WithRetries(2), client::WithAutoIdempotency()});
  if (!own) {
    state.SkipWithError("client not built");
    return;
  }
  const core::Context ctx = core::Context::Background();
  for (auto _ : state) {
    auto page = own->ListPlacementsPage(ctx, {});
    if (!page || page->Items.size() != 1) {
      state.SkipWithError(page ? "unexpected page" : page.error().message().c_str());
      break;
    }
    benchmark::DoNotOptimize(page);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ClientGetOwnClient)->Threads(8)->UseRealTime()->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
