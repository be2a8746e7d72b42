#pragma once
// A spinner: an animated line with a title that runs while some work is
// done beside it.
//
// Thread-safety: Run draws on the calling thread only; the action runs on a
// thread of its own, which has ended when Run returns.

#include <array>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>

#include "internal/term/style.h"

namespace term {

struct Spinner {
  /// Eight braille frames, one every 100 ms.
  static constexpr std::array<std::string_view, 8> kFrames = {"⣾ ", "⣽ ", "⣻ ", "⢿ ", "⡿ ", "⣟ ", "⣯ ", "⣷ "};

  std::string title;
  Style frameStyle;
  Style titleStyle;

  /// Runs `action` on a thread of its own and draws frame and title on `out`
  /// until it returns; then clears the line. When `inFd` is a terminal it
  /// echoes nothing meanwhile: typed keys wait for the next reader, while
  /// Ctrl+C still sends its interrupt (which the action's owner turns into
  /// a cancellation). `inFd` < 0: the terminal is left as it is. The cursor
  /// is hidden while the frames run; `outFd` is the descriptor behind `out`
  /// (-1 when it has none), where a signal that may end the process shows
  /// the cursor again first (term::CursorGuard).
  void Run(int inFd, int outFd, std::ostream& out, const std::function<void()>& action) const;

  /// The line for frame number `n` (taken modulo the number of frames).
  std::string RenderFrame(size_t n) const;
};

}  // namespace term
