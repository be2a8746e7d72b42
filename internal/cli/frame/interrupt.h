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
//   if (const int sig = watch->end(); sig != 0) ... act on it ...
//   // the previous handlers are back once the watch ended (or is gone)
//
// A watch keeps every signal that came, not only the first, so that a
// termination after an interrupt is not lost. A span that is over asks
// end(): the handlers from before are back (a signal from then on does
// what it did before the watch), and whatever came until then, a signal
// still on its way through the pipe included, is in its record. A signal
// sent to the process group reaches this process before the child it also
// reaches can end by it; settle() takes such a signal in as soon as the
// child's end is seen, whether its handler ran or it is still pending.
//
// Thread-safety: one watch at a time per process; Start refuses a second.
// The record (caught, received) may be read from any thread; settle,
// awaitSignal and end are for the thread that started the watch.

#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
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
  /// As above; besides, each of `notify` calls `onNotify(signal)` (on the
  /// watch's thread, or on the caller's in settle and end; never once end
  /// returned, and never two at once) and cancels nothing. `onNotify`
  /// must not call the watch.
  static core::Result<std::unique_ptr<signalWatch>> Start(const core::Context& parent, std::vector<int> signals,
                                                          std::vector<int> notify,
                                                          std::function<void(int)> onNotify);
  /// Ends the watch (end()) and lets its context go.
  ~signalWatch();
  signalWatch(const signalWatch&) = delete;
  signalWatch& operator=(const signalWatch&) = delete;

  const core::Context& context() const { return ctx_; }
  /// The first of the cancelling signals that arrived; 0 while none did.
  int caught() const { return caught_.load(); }
  /// Every cancelling signal that arrived, once each, in the order they
  /// first came.
  std::vector<int> received() const;

  /// Takes in, on the calling thread, the cancelling signals that were
  /// sent to the process by now: those whose handler ran (still in the
  /// pipe or taken by the watch's thread) and those still pending, which
  /// are delivered here first. Returns caught().
  int settle();
  /// Waits until a signal of the watch (cancelling or notifying) arrived,
  /// or `limit` passed; whether one did.
  bool awaitSignal(std::chrono::milliseconds limit);
  /// Puts the previous handlers back, takes in what came before that and
  /// ends the watcher thread; the context stays cancelled if it was.
  /// Returns caught(). Further calls only return it.
  int end();

 private:
  signalWatch() = default;
  void watch();
  // Takes `pending` (signals taken off before their handler ran) and those
  // in the pipe, and acts on each.
  void takeIn(const std::vector<int>& pending);

  core::Context ctx_ = core::Context::Background();
  core::CancelFunc cancel_;
  term::SignalPipe signals_;  // cancelling and notifying alike
  std::vector<int> watched_;  // cancelling and notifying alike
  std::vector<int> notify_;
  std::function<void(int)> onNotify_;  // called with mu_ held
  std::atomic<int> caught_{0};
  mutable std::mutex mu_;             // the pipe's reading and the record
  std::condition_variable arrived_;   // a signal was taken in
  std::vector<int> received_;         // under mu_
  size_t taken_ = 0;                  // signals taken in, under mu_
  bool watching_ = false;       // this watch is the one running
  bool ended_ = false;          // end() ran
  core::Pipe stop_;             // written by end()
  std::thread thread_;
};

/// Ends the process by `sig` as if no handler had ever taken it: its
/// default action back, the signal unblocked and raised, so that the
/// parent (a shell that stops its loop on an interrupt) sees the process
/// killed by it. For the process's entry, once everything is cleaned up;
/// returns only when the signal does not end the process.
void endBySignal(int sig);

}  // namespace cli
