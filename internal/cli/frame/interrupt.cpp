#include "internal/cli/frame/interrupt.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "core/thread.h"

// Implementation details: the signals come as bytes on a term::SignalPipe,
// and a thread of the watch does the cancelling.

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

void signalWatch::watch() {
  pollfd fds[2] = {{signals_.ReadFd(), POLLIN, 0}, {stop_.read.Get(), POLLIN, 0}};
  for (;;) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    if (fds[0].revents != 0) {
      for (const int sig : signals_.Take()) {
        if (std::find(notify_.begin(), notify_.end(), sig) != notify_.end()) {
          if (onNotify_) onNotify_(sig);
          continue;
        }
        int none = 0;
        caught_.compare_exchange_strong(none, sig);
        cancel_();
      }
    }
  }
}

signalWatch::~signalWatch() {
  // Handlers first: from here on an interrupt does what it did before.
  signals_.Restore();
  if (watching_) gWatching.store(false);
  if (thread_.joinable()) {
    const char byte = 1;
    (void)!write(stop_.write.Get(), &byte, 1);
    thread_.join();
  }
  cancel_();  // releases the child context's hold on its parent
}

}  // namespace cli
