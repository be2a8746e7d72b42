#pragma once
// The one way this program starts a thread. A system that refuses a new
// thread (EAGAIN under a process limit, no memory for a stack) makes
// std::thread's constructor throw; StartThread turns that into an error value
// for the caller, so that a refused thread fails one call, session or
// command instead of ending the process.
//
// Tests make starts fail on purpose with testing::FailThreadStarts.

#include <cerrno>
#include <expected>
#include <system_error>
#include <thread>
#include <utility>

#include "core/error.h"

namespace core {

namespace detail {
/// True when an injected failure is due (and uses it up).
bool ThreadStartRefused();
/// "cannot start a thread: REASON", with an osError payload of `number`.
Error ThreadStartError(int number);
}  // namespace detail

/// Runs `fn` on a new thread; an error when the system refuses one.
template <class F>
std::expected<std::thread, Error> StartThread(F&& fn) {
  if (detail::ThreadStartRefused()) return std::unexpected(detail::ThreadStartError(EAGAIN));
  try {
    return std::thread(std::forward<F>(fn));
  } catch (const std::system_error& e) {
    return std::unexpected(detail::ThreadStartError(e.code().value()));
  }
}

namespace testing {
/// Makes the next `count` thread starts of the process fail as refused ones
/// do, after `after` more starts succeed; FailThreadStarts(0) ends it.
void FailThreadStarts(int count, int after = 0);
}  // namespace testing

}  // namespace core
