#pragma once
// Whose the terminal is, and the turn of whoever draws on it. The terminal
// is the program's only while it is the program's controlling terminal and
// the program's process group is its foreground, and no stop gave it away
// since: one check (TerminalTurn::Ours) guards every write of a span that
// draws (the live screen, forms, the spinner, the code box, exec -t) and
// every change of the terminal's mode, and when it fails the span writes
// nothing and changes no mode.
//
// The turn is the terminal layer's own lock. It is held only for a check
// and the write or mode change that follows, never across a wait for the
// terminal: a write to a terminal that stops reading waits with the turn
// let go (WriteToTerminal), so the signal thread, which says the words
// below under the turn, waits for it a moment at most.
//
// The words: a span that changes the terminal (its mode, the cursor, the
// alternate screen) registers what puts it back (`say`) and, for a stop,
// what takes it again (`resume`). The signal thread says them, within
// about half a second in all, before an ending signal that nobody holds
// ends the program (newest first), before a stop (those with a resume,
// newest first: the terminal is given back) and after a continue (the
// resumes, oldest first, once the program is in the foreground again). A
// terminal given back is also taken again by the first check that finds
// the program in its foreground (Reclaim): a shell's `fg` of a job that
// runs in the background sends no continue.
//
// Thread-safety: every function here may be called from any thread.

#include <chrono>
#include <optional>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>

namespace term {

/// Whether the program may draw on `fd` and set its mode as far as the
/// terminal's job control goes: `fd` is no terminal (a pipe, a file), or it
/// is the program's controlling terminal and the program's process group
/// is its foreground, or it is a terminal that never was the program's
/// controlling one (handed to it without its session: no job control
/// applies). A terminal that was and is no longer (its session's leader
/// gone), or that was hung up, is not.
bool InTheForeground(int fd);

/// The terminal's turn; see the top of this file.
class TerminalTurn {
 public:
  /// Waits for the turn.
  TerminalTurn();
  /// Waits for the turn until `deadline` at most (locked() tells whether
  /// it came); Write keeps to the same deadline. For the signal thread.
  explicit TerminalTurn(std::chrono::steady_clock::time_point deadline);
  ~TerminalTurn();
  TerminalTurn(const TerminalTurn&) = delete;
  TerminalTurn& operator=(const TerminalTurn&) = delete;

  bool locked() const { return locked_; }

  /// Takes the terminal back, when a stop gave it away (or a span began
  /// while it was another's) and the program is in the foreground of `fd`
  /// now: the words' resumes, oldest first. Whether it did, so that a
  /// whole frame is due.
  bool Reclaim(int fd);
  /// Whether `fd` is the program's now: not given away, and
  /// InTheForeground.
  bool Ours(int fd) const;
  /// Marks the terminal as given away: a span that began while it was not
  /// the program's takes it once it is (Reclaim).
  void GiveAway();

  /// Writes `data` to `fd` while Ours(fd), without waiting past the
  /// deadline (half a second from now, when the turn has none) for a
  /// terminal that does not take it: for the words. Whether all went out.
  bool Write(int fd, std::string_view data) const;

 private:
  bool locked_ = false;
  std::chrono::steady_clock::time_point deadline_;
};

/// Registers the words of a span (see the top of this file); `fd` is the
/// terminal they are for. Add and remove in reverse order (scopes).
using Word = void (*)(const TerminalTurn& turn);
void AddWords(int fd, Word say, Word resume = nullptr);
void RemoveWords(Word say);

/// How a write to the terminal ended.
enum class Written {
  All,          // everything went out
  NotOurs,      // the terminal is not the program's (from then on nothing was written)
  Interrupted,  // `interruptFd` turned readable first
  TimedOut,     // the deadline passed first
  Failed,       // the write failed (errno tells)
};

struct WriteLimits {
  /// A descriptor whose readiness ends the wait for the terminal (a signal
  /// hold's); -1: none.
  int interruptFd = -1;
  /// When to give up on a terminal that takes nothing; none: never.
  std::optional<std::chrono::steady_clock::time_point> deadline;
};

/// Writes `data` to `fd` for a span that draws: each piece while the
/// terminal is the program's (the turn held, a given-back terminal
/// reclaimed first), and a wait for a terminal that takes no more with the
/// turn let go, until `limits` end it. Without a terminal behind `fd` (a
/// pipe, a file) it is a plain write of everything.
Written WriteToTerminal(int fd, std::string_view data, const WriteLimits& limits = {});

/// A stream for a span that draws on the terminal behind `fd`: what is
/// written goes out at each flush through WriteToTerminal, so only while
/// the terminal is the program's (what `out` holds goes first); with
/// `patience`, what a terminal does not take within that long is dropped
/// (a spinner's frame). Without a terminal behind `fd` (-1: a stream of a
/// test) it writes to `out` itself.
class TerminalStream : public std::ostream {
 public:
  TerminalStream(std::ostream& out, int fd, std::optional<std::chrono::milliseconds> patience = std::nullopt);
  ~TerminalStream() override;

 private:
  class Buffer : public std::streambuf {
   public:
    Buffer(int fd, std::optional<std::chrono::milliseconds> patience) : fd_(fd), patience_(patience) {}
    int sync() override;
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;

   private:
    int fd_;
    std::optional<std::chrono::milliseconds> patience_;
    std::string pending_;
  };
  Buffer buffer_;
};

}  // namespace term
