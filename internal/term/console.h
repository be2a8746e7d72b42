#pragma once
// Terminal control: is a descriptor a terminal, its size, raw mode with
// restore, and the one question asked of the terminal at start (is its
// background dark).

#include <chrono>
#include <cstddef>
#include <optional>
#include <string_view>

#include "core/error.h"

namespace term {

bool IsTerminal(int fd);

struct Size {
  int columns = 0;
  int rows = 0;
};
std::optional<Size> GetSize(int fd);

/// Puts a terminal into a mode of its own and restores the previous mode
/// when destroyed, each only while the terminal is the program's
/// (term/turn.h): a mode made while it is another job's is set once the
/// program finds itself in its foreground, and one that ends while it is
/// not the program's leaves it as it is. While a mode lives, a signal that
/// ends the program and that nobody holds (process/signals.h) first puts
/// the terminal back as it was, then reaches the process as it would have
/// without the mode (by default it ends it); a signal the process ignores
/// stays ignored. A command that holds these signals while a mode lives (a
/// signal watch, the program loop) puts the terminal back itself, as the
/// mode ends. A stop gives the terminal its previous mode back, and a
/// continue in the foreground takes this one again. Modes may nest: the
/// first one's saved mode is what a signal puts back. Modes are set with
/// TCSANOW, which never waits for output to drain.
class RawMode {
 public:
  /// Raw: no echo, no line buffering, no signals from keys and no output
  /// processing (a line feed written is only a line feed: whoever writes
  /// while raw ends its lines with "\r\n").
  static core::Result<RawMode> Enable(int fd);
  /// Like Enable, but the keys that send signals keep doing so (Ctrl+C
  /// interrupts) and output is processed: for a wait that reads no keys and
  /// must not echo them.
  static core::Result<RawMode> Quiet(int fd);
  /// Only echo off: lines are still read whole and edited as usual, for a
  /// secret typed at the terminal.
  static core::Result<RawMode> NoEcho(int fd);
  /// Changes nothing, but puts the mode of now back at the end (and on a
  /// signal, as above): for a span in which another program sets the
  /// terminal's mode (a pager), which may end without setting it back.
  /// While it lives the mode is that program's: a stop and a continue
  /// leave it alone.
  static core::Result<RawMode> Keep(int fd);
  RawMode(RawMode&& other) noexcept;
  RawMode& operator=(RawMode&&) = delete;
  RawMode(const RawMode&) = delete;
  ~RawMode();

 private:
  RawMode() = default;
  // Sets `newMode` and remembers `oldMode` (both struct termios); with
  // `stops`, a stop gives `oldMode` back and a continue takes the mode of
  // then again.
  static core::Result<RawMode> Switch(int fd, const void* oldMode, const void* newMode, bool stops);
  int fd_ = -1;
  bool guarding_ = false;  // this mode's saved mode is what a signal puts back
  alignas(8) unsigned char saved_[64];  // struct termios, kept out of this header
};

/// The sequences that hide and show a terminal's cursor.
inline constexpr std::string_view kHideCursor = "\x1b[?25l";
inline constexpr std::string_view kShowCursor = "\x1b[?25h";

/// For a span that hides the cursor (a spinner drawing over its line):
/// while a guard lives, an ending signal that nobody holds first shows the
/// cursor on `fd` (written there directly, from the signal thread, which
/// must not use the span's stream), then reaches the process as it does
/// under a RawMode (the cursor first, then the mode); a signal the process
/// ignores stays ignored. A stop shows the cursor and a continue hides it
/// again. Make the guard before the cursor is hidden and end it after it
/// is shown again; a guard made while a mode
/// lives ends before the mode does. Guards may nest: the first one's
/// descriptor is the one a signal writes to. `fd` < 0: the guard does
/// nothing (a stream without a descriptor).
class CursorGuard {
 public:
  explicit CursorGuard(int fd);
  ~CursorGuard();
  CursorGuard(const CursorGuard&) = delete;
  CursorGuard& operator=(const CursorGuard&) = delete;

 private:
  bool guarding_ = false;  // this guard's descriptor is what a signal writes to
};

/// Whether bytes are waiting to be read on `fd` (keys typed ahead, piped
/// input); false when it cannot tell.
bool InputWaiting(int fd);

/// Asks the terminal for its background colour (OSC 11) and answers whether
/// it is dark; nullopt when the terminal does not answer within `timeout`.
/// Answers that come later (a slow link) are still read, up to the answer
/// of the device-attributes question asked with it or about a second, so
/// that none reaches the next reader; keys typed meanwhile go back into the
/// terminal's input.
/// Both descriptors must be terminals. With bytes already waiting on `inFd`
/// (keys typed ahead while an earlier command ran) nothing is asked, since
/// the answer would be read together with those keys and they would be
/// lost: the answer is then dark, the common terminal.
std::optional<bool> QueryDarkBackground(int inFd, int outFd, std::chrono::milliseconds timeout);

/// The front of what a terminal sent after a question: an OSC answer (up
/// to BEL or ESC \\; Background for OSC 11), the device-attributes answer
/// (ESC [ ? ... c), another ESC [ ? answer, or one byte the user typed (an
/// arrow key's ESC [ A is three typed bytes). Incomplete (size 0) while the
/// bytes could still become an answer, and for no bytes.
struct TerminalPiece {
  enum class Kind { Incomplete, Key, Background, Attributes, OtherAnswer } kind = Kind::Incomplete;
  size_t size = 0;
};
TerminalPiece SplitTerminalInput(std::string_view in);

/// Parses an OSC 11 answer ("\x1b]11;rgb:RRRR/GGGG/BBBB" + BEL or ST) and
/// tells whether the colour is dark; nullopt when it is not such an answer.
std::optional<bool> ParseBackgroundAnswer(std::string_view answer);

}  // namespace term
