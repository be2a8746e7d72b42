#include "internal/term/spinner.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "core/thread.h"
#include "internal/term/console.h"
#include "internal/term/turn.h"

namespace term {

namespace {

constexpr std::chrono::milliseconds kFrameTime{100};

}  // namespace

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
  // or from the guard when a signal comes first. Every frame goes out only
  // while the terminal is the program's, and one that a terminal does not
  // take within a frame's time is dropped: the spinner never waits for a
  // terminal that stops reading.
  const CursorGuard cursor(outFd);
  TerminalStream screen(out, outFd, kFrameTime);
  screen << kHideCursor;
  std::unique_lock lock(mu);
  for (size_t n = 0;; ++n) {
    screen << "\r\x1b[2K" << RenderFrame(n) << std::flush;
    if (cv.wait_for(lock, kFrameTime, [&] { return done; })) break;
  }
  lock.unlock();
  worker->join();
  screen << "\r\x1b[2K" << kShowCursor << std::flush;
}

}  // namespace term
