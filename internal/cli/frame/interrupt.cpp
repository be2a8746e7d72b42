#include "internal/cli/frame/interrupt.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "core/os_error.h"
#include "core/thread.h"

// Implementation details: the signals come as bytes on a term::SignalPipe,
// and a thread of the watch does the cancelling. The pipe is read, and the
// record written, under the watch's lock, so that whoever takes a signal in
// (the thread, or the caller's settle and end) has recorded it before
// another finds the pipe empty.

namespace cli {
namespace {

// Whether a watch is running: there is one at a time.
std::atomic<bool> gWatching{false};

}  // namespace

core::Result<std::unique_ptr<signalWatch>> signalWatch::Start(const core::Context& parent, std::vector<int> signals) {
  return Start(parent, std::move(signals), {}, {});
}

core::Result<std::unique_ptr<signalWatch>> signalWatch::Start(const core::Context& parent, std::vector<int> signals,
                                                              std::vector<int> notify,
                                                              std::function<void(int)> onNotify) {
  std::unique_ptr<signalWatch> w(new signalWatch());
  w->notify_ = notify;
  w->onNotify_ = std::move(onNotify);
  signals.insert(signals.end(), notify.begin(), notify.end());
  w->watched_ = signals;
  if (core::Status opened = w->signals_.Open(); !opened) {
    return core::Fail("watching for interrupts: " + opened.error().message());
  }
  auto stop = core::Pipe::Open();
  if (!stop) return core::Fail(core::Error::Wrap("watching for interrupts", stop.error()));
  w->stop_ = *std::move(stop);
  if (gWatching.exchange(true)) return core::Fail("watching for interrupts: a watch is already running");
  w->watching_ = true;
  auto [ctx, cancel] = core::WithCancel(parent);
  w->ctx_ = ctx;
  w->cancel_ = cancel;
  w->signals_.Route(signals);
  // Without its thread the watch is given up: the destructor puts the
  // previous handlers back.
  w->thread_ = TRY(core::StartThread([raw = w.get()] { raw->watch(); }));
  return w;
}

std::vector<int> signalWatch::received() const {
  std::lock_guard lock(mu_);
  return received_;
}

void signalWatch::takeIn(const std::vector<int>& pending) {
  bool cancel = false;
  size_t taken = 0;
  {
    std::lock_guard lock(mu_);
    std::vector<int> signals = pending;
    for (const int sig : signals_.Take()) signals.push_back(sig);
    taken = signals.size();
    for (const int sig : signals) {
      if (std::find(notify_.begin(), notify_.end(), sig) != notify_.end()) {
        if (onNotify_) onNotify_(sig);
        continue;
      }
      if (std::find(received_.begin(), received_.end(), sig) == received_.end()) received_.push_back(sig);
      int none = 0;
      caught_.compare_exchange_strong(none, sig);
      cancel = true;
    }
  }
  if (taken == 0) return;
  if (cancel) cancel_();
  // A waiter that wakes finds the context cancelled already.
  {
    std::lock_guard lock(mu_);
    taken_ += taken;
  }
  arrived_.notify_all();
}

void signalWatch::watch() {
  pollfd fds[2] = {{signals_.ReadFd(), POLLIN, 0}, {stop_.read.Get(), POLLIN, 0}};
  for (;;) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    if (fds[0].revents != 0) takeIn({});
  }
}

int signalWatch::settle() {
  if (ended_) return caught();
  // Blocked here, a signal still pending for the process (or this thread)
  // is taken off without its handler; whatever the handler wrote is in the
  // pipe, or taken by the thread already.
  sigset_t set;
  sigemptyset(&set);
  for (const int sig : watched_) sigaddset(&set, sig);
  sigset_t before;
  std::vector<int> pending;
  if (pthread_sigmask(SIG_BLOCK, &set, &before) == 0) {
    const timespec none{0, 0};
    for (int sig; (sig = sigtimedwait(&set, nullptr, &none)) > 0;) pending.push_back(sig);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
  }
  takeIn(pending);
  return caught();
}

bool signalWatch::awaitSignal(std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  return arrived_.wait_for(lock, limit, [this] { return taken_ > 0; });
}

int signalWatch::end() {
  if (ended_) return caught();
  settle();
  ended_ = true;
  // Handlers first: from here on a signal does what it did before.
  signals_.Restore();
  if (watching_) gWatching.store(false);
  if (thread_.joinable()) {
    const char byte = 1;
    (void)!write(stop_.write.Get(), &byte, 1);
    thread_.join();
  }
  // What a handler wrote before its signal went back is still in the pipe.
  takeIn({});
  return caught();
}

void endBySignal(int sig) {
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  sigaction(sig, &byDefault, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
}

signalWatch::~signalWatch() {
  end();
  cancel_();  // releases the child context's hold on its parent
}

}  // namespace cli
