// Throughput of the log renderer on a 100 MB pod log with timestamps, as a
// user at a terminal sees it: each line's RFC 3339 time rewritten in the
// default layout and the local zone, the timestamp dimmed and lines coloured
// by level. Beside it the same log piped (layout, no colour) and with
// timestamps and colour off, so that the cost of each step shows.
// Run by hand (see bench/CMakeLists.txt); figures in bench/README.md.

#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>

#include "bench/pod_log.h"
#include "core/io.h"
#include "internal/cli/frame/logrender.h"
#include "internal/cli/frame/palette.h"

namespace {

// The log without copying it, read in 64 KiB pieces as the stream hands
// them on.
class ViewReader final : public core::Reader {
 public:
  explicit ViewReader(std::string_view text) : text_(text) {}
  core::Result<size_t> Read(char* buffer, size_t size) override {
    const size_t n = std::min({size, text_.size(), size_t{64} << 10});
    std::memcpy(buffer, text_.data(), n);
    text_.remove_prefix(n);
    return n;
  }

 private:
  std::string_view text_;
};

// Counts what is written, as a terminal that keeps up.
class CountingBuffer final : public std::streambuf {
 public:
  size_t bytes = 0;

 protected:
  std::streamsize xsputn(const char*, std::streamsize n) override {
    bytes += static_cast<size_t>(n);
    return n;
  }
  int_type overflow(int_type c) override {
    if (c != traits_type::eof()) ++bytes;
    return traits_type::not_eof(c);
  }
};

void Render(benchmark::State& state, const std::string& layout, bool color) {
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  const std::string& log = bench::PodLog();
  const cli::logRenderer renderer(layout, color, cli::Palette::Build(true));
  size_t written = 0;
  for (auto _ : state) {
    CountingBuffer sink;
    std::ostream out(&sink);
    ViewReader in(log);
    if (core::Status st = renderer.render(out, in); !st) {
      state.SkipWithError(st.error().message().c_str());
      break;
    }
    written = sink.bytes;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * log.size()));
  state.counters["out_MB"] = static_cast<double>(written) / 1e6;
}

// At a terminal: the default layout, colour on.
void BM_RenderTerminal(benchmark::State& state) { Render(state, "2006-01-02 15:04:05", true); }
BENCHMARK(BM_RenderTerminal)->Unit(benchmark::kMillisecond)->UseRealTime();

// Piped: the default layout, no colour.
void BM_RenderPiped(benchmark::State& state) { Render(state, "2006-01-02 15:04:05", false); }
BENCHMARK(BM_RenderPiped)->Unit(benchmark::kMillisecond)->UseRealTime();

// Timestamps left alone, no colour: reading, line cutting and writing only.
void BM_RenderRaw(benchmark::State& state) { Render(state, "", false); }
BENCHMARK(BM_RenderRaw)->Unit(benchmark::kMillisecond)->UseRealTime();

// One line at a time through `line`, as the placement view renders its
// lines (no zone cache there).
void BM_LineTerminal(benchmark::State& state) {
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  const std::string_view log = bench::PodLog();
  const cli::logRenderer renderer("2006-01-02 15:04:05", true, cli::Palette::Build(true));
  size_t pos = 0;
  size_t bytes = 0;
  for (auto _ : state) {
    size_t nl = log.find('\n', pos);
    if (nl == std::string_view::npos) {
      pos = 0;
      nl = log.find('\n');
    }
    const std::string_view raw = log.substr(pos, nl + 1 - pos);
    benchmark::DoNotOptimize(renderer.line(raw));
    bytes += raw.size();
    pos = nl + 1;
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_LineTerminal);

}  // namespace

BENCHMARK_MAIN();
