/*
 * Decides for tests when a thread start is refused on purpose, and builds the error StartThread
 * returns. FailThreadStarts sets two shared counters; each ThreadStartRefused call spends one
 * allowed start first, then one refused start. With FailThreadStarts(2, 1), the first start
 * succeeds, the next two are refused, and later ones succeed again.
 */
#include "core/thread.h"

#include <atomic>
#include <string>

#include "core/os_error.h"

namespace core {

namespace {
// Starts still allowed before the injected failures, and how many fail.
std::atomic<int> allowedStarts{0};
std::atomic<int> refusedStarts{0};
}  // namespace

namespace detail {

bool ThreadStartRefused() {
  if (refusedStarts.load(std::memory_order_relaxed) == 0) return false;
  if (allowedStarts.fetch_sub(1, std::memory_order_relaxed) > 0) return false;
  // Resetting to zero keeps repeated refused calls from driving the counter further negative.
  allowedStarts.store(0, std::memory_order_relaxed);
  int left = refusedStarts.load(std::memory_order_relaxed);
  // On failure the exchange reloads `left`, so the count only drops while still positive, even
  // with concurrent callers.
  while (left > 0 && !refusedStarts.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) {
  }
  return left > 0;
}

Error ThreadStartError(int number) {
  return Error::Typed("cannot start a thread: " + ErrnoReason(number), osError{number});
}

}  // namespace detail

namespace testing {

void FailThreadStarts(int count, int after) {
  allowedStarts.store(after, std::memory_order_relaxed);
  refusedStarts.store(count, std::memory_order_relaxed);
}

}  // namespace testing

}  // namespace core
