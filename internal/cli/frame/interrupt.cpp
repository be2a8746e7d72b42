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

// Implementation details: a signal handler may do next to nothing, and
// cancelling a context takes locks, so the handler only writes one byte to a
// pipe (the self-pipe pattern) and a thread of the watch does the cancelling.

namespace cli {
namespace {

std::atomic<int> gWakeFd{-1};

// Writes the signal's number (every signal number fits a byte).
void onSignal(int sig) {
  const int saved = errno;
  const int fd = gWakeFd.load(std::memory_order_relaxed);
  if (fd >= 0) {
    const auto byte = static_cast<unsigned char>(sig);
    (void)!write(fd, &byte, 1);
  }
  errno = saved;
}

void closePair(int (&fds)[2]) {
  for (int& fd : fds) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
}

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
  if (pipe2(w->signalPipe_, O_CLOEXEC | O_NONBLOCK) != 0 || pipe2(w->stopPipe_, O_CLOEXEC) != 0) {
    return core::Fail(std::string("watching for interrupts: ") + std::strerror(errno));
  }
  int expected = -1;
  if (!gWakeFd.compare_exchange_strong(expected, w->signalPipe_[1])) {
    return core::Fail("watching for interrupts: a watch is already running");
  }
  auto [ctx, cancel] = core::WithCancel(parent);
  w->ctx_ = ctx;
  w->cancel_ = cancel;
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int sig : signals) {
    struct sigaction old {};
    if (sigaction(sig, &action, &old) != 0) continue;
    w->signals_.push_back(sig);
    w->previous_.push_back(old);
  }
  // Without its thread the watch is given up: the destructor puts the
  // previous handlers back.
  w->thread_ = TRY(core::StartThread([raw = w.get()] { raw->watch(); }));
  return w;
}

void signalWatch::watch() {
  pollfd fds[2] = {{signalPipe_[0], POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
  for (;;) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    if (fds[0].revents != 0) {
      unsigned char drain[16];
      ssize_t n = 0;
      while ((n = read(signalPipe_[0], drain, sizeof drain)) > 0) {
        for (ssize_t i = 0; i < n; ++i) {
          const int sig = drain[i];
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
}

signalWatch::~signalWatch() {
  // Handlers first: from here on an interrupt does what it did before.
  for (size_t i = 0; i < signals_.size(); ++i) sigaction(signals_[i], &previous_[i], nullptr);
  int mine = signalPipe_[1];
  gWakeFd.compare_exchange_strong(mine, -1);
  if (thread_.joinable()) {
    const char byte = 1;
    (void)!write(stopPipe_[1], &byte, 1);
    thread_.join();
  }
  cancel_();  // releases the child context's hold on its parent
  closePair(signalPipe_);
  closePair(stopPipe_);
}

}  // namespace cli
