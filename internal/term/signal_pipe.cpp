#include "internal/term/signal_pipe.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "core/os_error.h"

namespace term {
namespace {

// Per signal number, the write end of the pipe that routes it, plus one, so
// that the zero of static storage means none before anything is set.
// Lock-free atomics are what a handler may touch.
std::atomic<int> gRoutes[NSIG];

void OnSignal(int sig) {
  const int saved = errno;
  // Acquire: the pipe that Route made before it stored its end here is the
  // one written to.
  const int route = sig > 0 && sig < NSIG ? gRoutes[sig].load(std::memory_order_acquire) : 0;
  if (route > 0) {
    const auto byte = static_cast<unsigned char>(sig);
    (void)!write(route - 1, &byte, 1);
  }
  errno = saved;
}

}  // namespace

SignalPipe::~SignalPipe() { Restore(); }

core::Status SignalPipe::Open() {
  pipe_ = TRY(core::Pipe::Open(O_CLOEXEC | O_NONBLOCK));
  return core::Ok();
}

void SignalPipe::Route(std::span<const int> signals) {
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int sig : signals) {
    if (sig <= 0 || sig >= NSIG) continue;
    // A signal the process ignores stays ignored (a hang-up under nohup):
    // routed, it would end a wait or a screen that it must not.
    struct sigaction current {};
    if (sigaction(sig, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
    const int before = gRoutes[sig].exchange(pipe_.write.Get() + 1);
    struct sigaction old {};
    if (sigaction(sig, &action, &old) != 0) {
      gRoutes[sig].store(before);
      continue;
    }
    replaced_.push_back({sig, old, before});
  }
}

void SignalPipe::Restore() {
  for (auto it = replaced_.rbegin(); it != replaced_.rend(); ++it) {
    sigaction(it->signal, &it->handler, nullptr);
    int mine = pipe_.write.Get() + 1;
    gRoutes[it->signal].compare_exchange_strong(mine, it->route);
  }
  replaced_.clear();
}

std::vector<int> SignalPipe::Take() {
  std::vector<int> signals;
  if (!pipe_.read) return signals;
  unsigned char bytes[16];
  ssize_t got = 0;
  while ((got = read(pipe_.read.Get(), bytes, sizeof bytes)) > 0) signals.insert(signals.end(), bytes, bytes + got);
  return signals;
}

}  // namespace term
