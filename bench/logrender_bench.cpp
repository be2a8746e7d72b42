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

#include "core/io.h"
#include "internal/cli/frame/logrender.h"
#include "internal/cli/frame/palette.h"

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
  const std::string& log = Log();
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
  const std::string_view log = Log();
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
