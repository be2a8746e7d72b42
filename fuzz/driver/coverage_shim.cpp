// Coverage for libFuzzer from code that g++ instrumented.
//
// g++ offers only -fsanitize-coverage=trace-pc (a call at the start of every
// basic block) and trace-cmp; the libFuzzer runtime that comes with clang
// expects inline 8-bit counters and refuses trace-pc. This file turns every
// trace-pc call into an edge counter, as AFL does: the edge from the previous
// block to this one, both known by their return address, hashed into a fixed
// table that is handed to libFuzzer as one module of 8-bit counters with a
// matching table of made-up PCs (one per counter, so that "cov:" counts the
// distinct edge slots reached). trace-cmp goes straight to libFuzzer's own
// callbacks; g++'s float and double comparisons, which libFuzzer has no
// callbacks for, are ignored.
//
// The libFuzzer archive defines __sanitizer_cov_trace_pc itself (to print its
// refusal); the build links a copy in which that symbol is weak, so this one
// wins.

#include <cstddef>
#include <cstdint>

extern "C" void __sanitizer_cov_8bit_counters_init(uint8_t* start, uint8_t* stop);
extern "C" void __sanitizer_cov_pcs_init(const uintptr_t* start, const uintptr_t* stop);

namespace {

constexpr size_t kSlots = size_t{1} << 18;  // edges the table tells apart

alignas(64) uint8_t counters[kSlots];
uintptr_t pcs[2 * kSlots];  // {pc, flags} per counter
thread_local uintptr_t previous = 0;

__attribute__((constructor(101))) void Register() {
  for (size_t i = 0; i < kSlots; i++) {
    pcs[2 * i] = i + 1;  // never 0: libFuzzer skips null PCs
    pcs[2 * i + 1] = 0;
  }
  __sanitizer_cov_8bit_counters_init(counters, counters + kSlots);
  __sanitizer_cov_pcs_init(pcs, pcs + 2 * kSlots);
}

}  // namespace

extern "C" {

__attribute__((no_sanitize_coverage, no_sanitize_address, no_sanitize_undefined)) void
__sanitizer_cov_trace_pc() {
  uintptr_t pc = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
  uintptr_t block = (pc ^ (pc >> 17)) * 0x9E3779B97F4A7C15ull >> 40;
  counters[(block ^ previous) & (kSlots - 1)]++;
  previous = block >> 1;
}

__attribute__((no_sanitize_coverage)) void __sanitizer_cov_trace_cmpf(float, float) {}
__attribute__((no_sanitize_coverage)) void __sanitizer_cov_trace_cmpd(double, double) {}

}  // extern "C"
