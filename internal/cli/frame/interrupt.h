#pragma once
// Interrupts as cancellation: while a watch lives, SIGINT (or the signals it
// is given) cancels its context instead of ending the process. Only the
// commands that ask for it get this (the browser login's wait, port-forward,
// exec with a terminal, the update download) and the relay that passes
// signals on to a child (launch.h); everywhere else an interrupt ends the
// process as usual. A watch may also pass notification signals (SIGWINCH) to a callback
// without cancelling anything.
//
//   auto watch = TRY(signalWatch::Start(cmdContext(cmd, opts)));
//   ... long wait on watch->context() ...
//   // the previous handlers are back once `watch` is gone
//
// Thread-safety: one watch at a time per process; Start refuses a second.

#include <signal.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/file_descriptor.h"
#include "internal/term/signal_pipe.h"

namespace cli {

class signalWatch {
 public:
  /// A child of `parent` that any of `signals` cancels.
  static core::Result<std::unique_ptr<signalWatch>> Start(const core::Context& parent,
                                                          std::vector<int> signals = {SIGINT});
  /// As above; besides, each of `notify` calls `onNotify(signal)` on the
  /// watch's thread (never after the watch is gone) and cancels nothing.
  static core::Result<std::unique_ptr<signalWatch>> Start(const core::Context& parent, std::vector<int> signals,
                                                          std::vector<int> notify,
                                                          std::function<void(int)> onNotify);
  /// Puts the previous handlers back and ends the watcher thread.
  ~signalWatch();
  signalWatch(const signalWatch&) = delete;
  signalWatch& operator=(const signalWatch&) = delete;

  const core::Context& context() const { return ctx_; }
  /// The first of the cancelling signals that arrived; 0 while none did.
  int caught() const { return caught_.load(); }

 private:
  signalWatch() = default;
  void watch();

  core::Context ctx_ = core::Context::Background();
  core::CancelFunc cancel_;
  term::SignalPipe signals_;  // cancelling and notifying alike
  std::vector<int> notify_;
  std::function<void(int)> onNotify_;
  std::atomic<int> caught_{0};
  bool watching_ = false;       // this watch is the one running
  core::Pipe stop_;             // written by the destructor
  std::thread thread_;
};

}  // namespace cli
