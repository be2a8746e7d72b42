#pragma once
// A 100 MB pod log made in memory: the input of the benchmarks of the log
// renderer and of `pod logs`.

#include <time.h>

#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

namespace bench {

inline constexpr size_t kLogBytes = 100'000'000;

// Messages in the shapes pod logs have: a model server's column layout,
// level words in brackets and key=value text, JSON lines, a warning, an
// error, debug output, progress bars with a carriage return.
inline constexpr std::string_view kLogMessages[] = {
    "I srv  update_slots: id  0 | task 1234 | prompt processing progress, n_past = 2048, n_tokens = 512\n",
    "[INFO] request completed method=POST path=/v1/chat/completions status=200 duration_ms=183.4\n",
    R"({"level":"info","ts":"09:08:07","msg":"batch finished","tokens":4096,"latency_ms":41.7})" "\n",
    "W srv  params_from_: n_probs is not supported, ignoring the value sent by the client\n",
    "2 workers ready, 14.2 GiB of GPU memory reserved for the KV cache on device cuda:0\n",
    "ERROR: CUDA out of memory while allocating 268435456 bytes on device 1; retrying smaller batch\n",
    "debug: scheduler tick queue=3 running=8 waiting=0 swapped=0 gpu_cache_usage=0.62\n",
    "Loading safetensors checkpoint shards:  50% Completed | 2/4 [00:03<00:03,  1.52s/it]\r\n",
};

// The log, made once: lines one to a few milliseconds apart, each led by an
// RFC 3339 time with nanoseconds, starting shortly before a daylight saving
// change so that an hour with a transition is crossed too.
inline const std::string& PodLog() {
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
      text->append(kLogMessages[i % std::size(kLogMessages)]);
    }
    return text;
  }();
  return *log;
}

}  // namespace bench
