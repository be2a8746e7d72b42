#include "internal/term/console.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "core/ascii.h"
#include "core/os_error.h"
#include "internal/term/turn.h"

namespace term {

static_assert(sizeof(termios) <= 64, "RawMode::saved_ must hold a termios");

bool IsTerminal(int fd) { return isatty(fd) == 1; }

std::optional<Size> GetSize(int fd) {
  winsize ws{};
  if (ioctl(fd, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0) return std::nullopt;
  return Size{ws.ws_col, ws.ws_row};
}

bool InputWaiting(int fd) {
  int waiting = 0;
  return ioctl(fd, FIONREAD, &waiting) == 0 && waiting > 0;
}

namespace {

core::Result<termios> CurrentMode(int fd) {
  termios mode{};
  if (tcgetattr(fd, &mode) != 0) return core::Fail(std::string("raw mode: ") + core::ErrnoReason(errno));
  return mode;
}

}  // namespace

core::Result<RawMode> RawMode::Enable(int fd) {
  const termios old = TRY(CurrentMode(fd));
  termios raw = old;
  cfmakeraw(&raw);
  return Switch(fd, &old, &raw, /*stops=*/true);
}

core::Result<RawMode> RawMode::Quiet(int fd) {
  const termios old = TRY(CurrentMode(fd));
  termios quiet = old;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON);
  return Switch(fd, &old, &quiet, /*stops=*/true);
}

core::Result<RawMode> RawMode::NoEcho(int fd) {
  const termios old = TRY(CurrentMode(fd));
  termios silent = old;
  silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  return Switch(fd, &old, &silent, /*stops=*/true);
}

core::Result<RawMode> RawMode::Keep(int fd) {
  const termios now = TRY(CurrentMode(fd));
  return Switch(fd, &now, &now, /*stops=*/false);
}

namespace {

// What puts the terminal back (the words, term/turn.h): the terminal's mode
// of the first mode that lives, and the cursor of the first guard. Each is
// written only while its words are not registered, or under the turn.
std::atomic<bool> gModeGuarded{false};
int gRestoreFd = -1;
termios gRestoreMode{};
// The mode to take again once the terminal is the program's again: the one
// in force when it was given back, or the one a span set up while it was
// not the program's. Under the turn.
termios gRetakeMode{};
bool gRetakeModeKnown = false;

void RestoreMode(const TerminalTurn& turn) {
  if (!turn.Ours(gRestoreFd)) return;
  gRetakeModeKnown = tcgetattr(gRestoreFd, &gRetakeMode) == 0;
  // TCSANOW: a terminal that stops reading never lets output drain.
  tcsetattr(gRestoreFd, TCSANOW, &gRestoreMode);
}

void RetakeMode(const TerminalTurn& turn) {
  if (gRetakeModeKnown && turn.Ours(gRestoreFd)) tcsetattr(gRestoreFd, TCSANOW, &gRetakeMode);
}

// Registers the words that put `mode` back on `fd`, and with `stops` take
// the mode of the moment again after a stop; false when another mode's
// are in place already.
bool InstallRestore(int fd, const termios& mode, bool stops) {
  if (gModeGuarded.exchange(true)) return false;
  gRestoreFd = fd;
  gRestoreMode = mode;
  gRetakeModeKnown = false;
  AddWords(fd, RestoreMode, stops ? RetakeMode : nullptr);
  return true;
}

void ReleaseRestore() {
  RemoveWords(RestoreMode);
  gModeGuarded.store(false);
}

std::atomic<bool> gCursorGuarded{false};
int gCursorFd = -1;

void ShowCursor(const TerminalTurn& turn) { turn.Write(gCursorFd, kShowCursor); }
void HideCursor(const TerminalTurn& turn) { turn.Write(gCursorFd, kHideCursor); }

}  // namespace

CursorGuard::CursorGuard(int fd) {
  if (fd < 0 || gCursorGuarded.exchange(true)) return;
  guarding_ = true;
  gCursorFd = fd;
  AddWords(fd, ShowCursor, HideCursor);
}

CursorGuard::~CursorGuard() {
  if (!guarding_) return;
  RemoveWords(ShowCursor);
  gCursorGuarded.store(false);
}

core::Result<RawMode> RawMode::Switch(int fd, const void* oldMode, const void* newMode, bool stops) {
  RawMode mode;
  mode.fd_ = fd;
  std::memcpy(mode.saved_, oldMode, sizeof(termios));
  const auto* wanted = static_cast<const termios*>(newMode);
  // The words before the switch: no signal can leave the new mode behind.
  mode.guarding_ = InstallRestore(fd, *static_cast<const termios*>(oldMode), stops);
  TerminalTurn turn;
  turn.Reclaim(fd);
  if (!turn.Ours(fd)) {
    // Another job's (a start in the background): the mode is taken once
    // the terminal is the program's.
    if (stops) {
      gRetakeMode = *wanted;
      gRetakeModeKnown = true;
      turn.GiveAway();
    }
    return mode;
  }
  // TCSANOW, not TCSAFLUSH: keys already typed stay for the next reader.
  if (tcsetattr(fd, TCSANOW, wanted) != 0) {
    const int failed = errno;
    if (mode.guarding_) ReleaseRestore();
    mode.fd_ = -1;
    return core::Fail(std::string("raw mode: ") + core::ErrnoReason(failed));
  }
  return mode;
}

RawMode::RawMode(RawMode&& other) noexcept : fd_(other.fd_), guarding_(other.guarding_) {
  std::memcpy(saved_, other.saved_, sizeof saved_);
  other.fd_ = -1;
  other.guarding_ = false;
}

RawMode::~RawMode() {
  if (fd_ < 0) return;
  termios old;
  std::memcpy(&old, saved_, sizeof old);
  {
    // A terminal given back at a stop, or that is another's now, is left
    // as it is: from the background a change would stop the program again
    // (SIGTTOU), and a terminal that is no longer the program's is not its
    // to set. What an outer mode takes again is this one's saved mode.
    TerminalTurn turn;
    if (turn.Ours(fd_)) {
      tcsetattr(fd_, TCSANOW, &old);
    } else if (gRetakeModeKnown) {
      gRetakeMode = old;
    }
  }
  // The terminal first: a signal from here on finds it as it was.
  if (guarding_) ReleaseRestore();
}

namespace {

// A colour component of 1 to 4 hex digits scaled to 0..1.
std::optional<double> Component(std::string_view hex) {
  if (hex.empty() || hex.size() > 4) return std::nullopt;
  unsigned v = 0;
  for (char c : hex) {
    const int d = core::HexDigitValue(c);
    if (d < 0) return std::nullopt;
    v = v * 16 + static_cast<unsigned>(d);
  }
  double max = (1u << (4 * hex.size())) - 1;
  return v / max;
}

}  // namespace

std::optional<bool> ParseBackgroundAnswer(std::string_view answer) {
  size_t at = answer.find("]11;rgb:");
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = answer.substr(at + 8);
  size_t end = rest.find_first_of("\x07\x1b");
  if (end == std::string_view::npos) return std::nullopt;
  rest = rest.substr(0, end);
  double rgb[3];
  for (int i = 0; i < 3; ++i) {
    size_t slash = rest.find('/');
    std::string_view part = i < 2 ? rest.substr(0, slash) : rest;
    if (i < 2 && slash == std::string_view::npos) return std::nullopt;
    auto c = Component(part);
    if (!c) return std::nullopt;
    rgb[i] = *c;
    if (i < 2) rest.remove_prefix(slash + 1);
  }
  // Relative luminance (sRGB weights); below one half reads as dark.
  double luminance = 0.2126 * rgb[0] + 0.7152 * rgb[1] + 0.0722 * rgb[2];
  return luminance < 0.5;
}

namespace {

// How long the answers may still come after the palette was chosen without
// them (a slow link): they are read and dropped, so that they never reach
// the shell's next prompt.
constexpr std::chrono::milliseconds kLateAnswerLimit{1000};

}  // namespace

TerminalPiece SplitTerminalInput(std::string_view in) {
  using Kind = TerminalPiece::Kind;
  if (in.empty()) return {};
  if (in.front() != '\x1b') return {Kind::Key, 1};
  if (in.size() < 2) return {};
  auto osc = [&in](size_t size) {
    return TerminalPiece{in.substr(2).starts_with("11;") ? Kind::Background : Kind::OtherAnswer, size};
  };
  if (in[1] == ']') {
    for (size_t i = 2; i < in.size(); ++i) {
      if (in[i] == '\x07') return osc(i + 1);
      if (in[i] == '\x1b') {
        if (i + 1 == in.size()) return {};
        if (in[i + 1] == '\\') return osc(i + 2);
        return {Kind::Key, 1};  // no answer after all
      }
    }
    return {};
  }
  if (in[1] == '[') {
    if (in.size() < 3) return {};
    if (in[2] != '?') return {Kind::Key, 1};
    for (size_t i = 3; i < in.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(in[i]);
      if (c >= 0x40 && c <= 0x7e) return {c == 'c' ? Kind::Attributes : Kind::OtherAnswer, i + 1};
      if (c < 0x20 || c > 0x3f) return {Kind::Key, 1};
    }
    return {};
  }
  return {Kind::Key, 1};
}

namespace {

// Hands keys read with the answers back to the terminal's input, in order,
// so that the next reader (this program or the shell) gets them. The
// terminal is in its own mode again by now, so they are taken as typed.
void GiveBack(int fd, std::string_view keys) {
  for (char c : keys) {
    if (ioctl(fd, TIOCSTI, &c) != 0) return;  // not allowed here: they are lost, as before
  }
}

}  // namespace

std::optional<bool> QueryDarkBackground(int inFd, int outFd, std::chrono::milliseconds timeout) {
  if (InputWaiting(inFd)) return true;
  std::string keys;
  std::optional<bool> dark;
  {
    auto raw = RawMode::Enable(inFd);
    if (!raw) return std::nullopt;
    // The background query, then a device-attributes query: every terminal
    // answers the second, and answers in order, so once its answer is in
    // nothing more comes, and one that ignores the first does not make us
    // wait for the whole timeout.
    static constexpr std::string_view kQuery = "\x1b]11;?\x1b\\\x1b[c";
    if (WriteToTerminal(outFd, kQuery) != Written::All) return std::nullopt;
    const auto asked = std::chrono::steady_clock::now();
    const auto deadline = asked + timeout;
    const auto lateDeadline = asked + std::max(timeout, kLateAnswerLimit);
    std::string pending;
    bool answered = false;
    while (!answered) {
      const auto now = std::chrono::steady_clock::now();
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(lateDeadline - now);
      if (left.count() <= 0) break;
      pollfd p{inFd, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      // Keys typed at another job's terminal are that job's; a read of them
      // would stop the program (SIGTTIN).
      if (!TerminalTurn().Ours(inFd)) break;
      char buf[256];
      const ssize_t n = read(inFd, buf, sizeof buf);
      if (n <= 0) break;
      // An answer that comes after the timeout is consumed, but the palette
      // was chosen without it.
      const bool inTime = std::chrono::steady_clock::now() <= deadline;
      pending.append(buf, static_cast<size_t>(n));
      while (!pending.empty() && !answered) {
        const TerminalPiece piece = SplitTerminalInput(pending);
        if (piece.kind == TerminalPiece::Kind::Incomplete) break;
        const std::string_view text = std::string_view(pending).substr(0, piece.size);
        switch (piece.kind) {
          case TerminalPiece::Kind::Key: keys.append(text); break;
          case TerminalPiece::Kind::Background:
            if (inTime && !dark) dark = ParseBackgroundAnswer(text);
            break;
          case TerminalPiece::Kind::Attributes: answered = true; break;
          case TerminalPiece::Kind::OtherAnswer:
          case TerminalPiece::Kind::Incomplete: break;
        }
        pending.erase(0, piece.size);
      }
    }
    // Bytes after the last answer were typed too; a piece of an answer that
    // never ended is dropped.
    if (answered) keys.append(pending);
  }
  GiveBack(inFd, keys);
  return dark;
}

}  // namespace term
