#pragma once
// Cancellation contexts in the manner of Go's context package.
//
// A Context is a cheap handle (one shared pointer). Cancelling a context
// cancels every context derived from it. A deadline cancels the context when
// it passes, from a timer thread, so callbacks registered with OnCancel also
// run when a deadline expires: that is how a blocked transfer or wait is woken
// from another thread. Values are carried under typed keys.
//
// Thread-safety: every operation may be called from any thread.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "core/error.h"

namespace core {

/// "context canceled"
extern const Error ErrCanceled;
/// "context deadline exceeded"
extern const Error ErrDeadlineExceeded;
/// The end of a context whose deadline could not be watched (no thread).
extern const Error ErrNoDeadlineTimer;

using Clock = std::chrono::steady_clock;

/// A key for a value of type V carried by a context; compare by address,
/// so declare keys as namespace-scope objects.
template <class V>
struct ContextKey {};

class CancelRegistration;

class Context {
 public:
  struct State;

  /// The root context: never cancelled, no deadline, no values.
  static Context Background();

  /// True once the context is cancelled or past its deadline.
  bool Done() const;
  /// nullopt while live; ErrCanceled or ErrDeadlineExceeded afterwards.
  std::optional<Error> Err() const;
  /// The earliest deadline of this context and its ancestors.
  std::optional<Clock::time_point> Deadline() const;

  /// Runs `fn` once when the context is cancelled (on the cancelling thread,
  /// or right away on this thread when it already is). Destroying the
  /// returned registration before that removes the callback; it waits for a
  /// callback that is running on another thread to finish.
  [[nodiscard]] CancelRegistration OnCancel(std::function<void()> fn) const;

  /// The value under `key` in this context or the nearest ancestor, or nullptr.
  template <class V>
  const V* Value(const ContextKey<V>& key) const {
    return static_cast<const V*>(FindValue(&key));
  }

  std::shared_ptr<State> state() const { return state_; }

 private:
  friend class CancelFunc;
  friend Context WithValueErased(const Context&, const void*, std::shared_ptr<const void>);
  friend std::pair<Context, class CancelFunc> WithCancel(const Context&);
  friend std::pair<Context, class CancelFunc> WithDeadline(const Context&, Clock::time_point);
  explicit Context(std::shared_ptr<State> s) : state_(std::move(s)) {}
  const void* FindValue(const void* key) const;
  std::shared_ptr<State> state_;
};

/// Cancels its context; calling it more than once does nothing more.
class CancelFunc {
 public:
  CancelFunc() = default;
  void operator()() const;

 private:
  friend std::pair<Context, CancelFunc> WithCancel(const Context&);
  friend std::pair<Context, CancelFunc> WithDeadline(const Context&, Clock::time_point);
  explicit CancelFunc(std::shared_ptr<Context::State> s) : state_(std::move(s)) {}
  std::shared_ptr<Context::State> state_;
};

class CancelRegistration {
 public:
  CancelRegistration() = default;
  CancelRegistration(CancelRegistration&& other) noexcept { *this = std::move(other); }
  CancelRegistration& operator=(CancelRegistration&& other) noexcept;
  CancelRegistration(const CancelRegistration&) = delete;
  CancelRegistration& operator=(const CancelRegistration&) = delete;
  ~CancelRegistration() { Reset(); }
  /// Removes the callback now.
  void Reset();

 private:
  friend class Context;
  CancelRegistration(std::shared_ptr<Context::State> s, unsigned long id) : state_(std::move(s)), id_(id) {}
  std::shared_ptr<Context::State> state_;
  unsigned long id_ = 0;
};

std::pair<Context, CancelFunc> WithCancel(const Context& parent);
std::pair<Context, CancelFunc> WithDeadline(const Context& parent, Clock::time_point deadline);
inline std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Clock::duration timeout) {
  return WithDeadline(parent, Clock::now() + timeout);
}

Context WithValueErased(const Context& parent, const void* key, std::shared_ptr<const void> value);
template <class V>
Context WithValue(const Context& parent, const ContextKey<V>& key, V value) {
  return WithValueErased(parent, &key, std::make_shared<const V>(std::move(value)));
}

/// Sleeps for `d` or until `ctx` is done, whichever comes first. Returns the
/// context's error when it ended the sleep.
Status SleepFor(const Context& ctx, Clock::duration d);

}  // namespace core
