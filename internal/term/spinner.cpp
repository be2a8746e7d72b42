#include "internal/term/spinner.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "core/thread.h"
#include "internal/term/console.h"

namespace term {

std::string Spinner::RenderFrame(size_t n) const {
  return frameStyle.Render(kFrames[n % kFrames.size()]) + titleStyle.Render(title);
}

void Spinner::Run(int inFd, int outFd, std::ostream& out, const std::function<void()>& action) const {
  std::optional<RawMode> quiet;
  if (inFd >= 0 && IsTerminal(inFd)) {
    if (auto mode = RawMode::Quiet(inFd)) quiet.emplace(std::move(*mode));
  }

  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  auto worker = core::StartThread([&] {
    action();
    std::lock_guard lock(mu);
    done = true;
    cv.notify_one();
  });
  if (!worker) {
    // The frames are only decoration: without a thread for them the action
    // runs here, unanimated.
    action();
    return;
  }

  // The cursor would blink over the frame; it comes back with the clear,
  // or from the guard when a signal comes first.
  const CursorGuard cursor(outFd);
  out << kHideCursor;
  std::unique_lock lock(mu);
  for (size_t n = 0;; ++n) {
    out << "\r\x1b[2K" << RenderFrame(n) << std::flush;
    if (cv.wait_for(lock, std::chrono::milliseconds(100), [&] { return done; })) break;
  }
  lock.unlock();
  worker->join();
  out << "\r\x1b[2K" << kShowCursor << std::flush;
}

}  // namespace term
