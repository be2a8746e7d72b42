#pragma once
// Runs a function when the scope it was made in is left, by any way out
// (a return, an error's early return, the end of the block):
//
//   core::ScopeExit closeOnEnd([&] { queue.Close(); });
//
// The function must not throw.

#include <utility>

namespace core {

template <class F>
class [[nodiscard]] ScopeExit {
 public:
  explicit ScopeExit(F f) : f_(std::move(f)) {}
  ~ScopeExit() { f_(); }
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;

 private:
  F f_;
};

}  // namespace core
