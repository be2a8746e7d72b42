#pragma once
// Signals, in one place, taken in ordinary code. The signals the program
// takes (the ending ones, the stop and the continue, the window change) are
// blocked in every thread from before main on, and one thread of this
// module reads them, one at a time and in order. What it does with one
// depends on who holds it at that moment:
//
// - A SignalHold holds signals while it lives: the signal is recorded in
//   the hold, passed on to the child the hold forwards to (if any), and the
//   hold is woken; a SignalWatch's context is cancelled as well. The
//   program then ends by the signal itself, once it has cleaned up
//   (SignalEnd).
// - An ending signal nobody holds says the program's last words (what the
//   terminal layer registered to put the terminal back, AddLastWords) and
//   then takes the program's disposition for it: by default the end of the
//   process.
// - A stop gives the terminal back, stops the children that are not in our
//   process group, and stops the program; the continue takes it all again.
//
// A signal the process ignores stays ignored: it reaches no hold and says
// nothing.
//
//   auto watch = TRY(process::SignalWatch::Begin(ctx));   // the ending signals
//   ... a request or a wait on watch->context() ...
//   if (const int sig = watch->End(); sig != 0) return core::Fail(process::SignalEndError(sig));
//
// Thread-safety: a hold's record (caught, ending, received) may be read
// from any thread; its other operations are for the thread that began it.

#include <signal.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/error.h"

namespace process {

/// The signals that end the program: the only list of them. While a child
/// runs they reach it too, and a command that holds them ends the program
/// by them once it has cleaned up.
inline constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

/// Starts the thread that takes the signals, unless it runs already: the
/// program's entry calls it first thing; the module's other entries start
/// it too. The signals were blocked before main (in a static initializer of
/// this module, before any thread was started); a parent's mask or
/// dispositions other than ignoring them change nothing. Fails only when
/// the system refuses the thread (then, as when the initializer's start was
/// refused, the signals are unblocked in the calling thread and keep their
/// own dispositions); once it runs they are blocked in the calling thread.
core::Status TakeSignals();

/// "SIGINT" for SIGINT; the number for a signal without a name.
std::string SignalName(int sig);

/// An error that says the command ended because a signal that ends the
/// program came, once it had cleaned up after it (the terminal put back,
/// temporary files removed, children waited for): the exit policy prints
/// nothing and the run ends by that signal, however deeply the error is
/// wrapped.
struct SignalEnd {
  int signal = 0;
};

/// The error value of a SignalEnd by `signal`; its message is empty.
core::Error SignalEndError(int signal);

/// What a hold or a watch holds.
struct WatchOptions {
  /// Recorded, passed on to the child forwarded to, and (a watch's)
  /// cancelling.
  std::vector<int> signals{std::begin(kEndingSignals), std::end(kEndingSignals)};
  /// Of those, the ones that cancel without ending the program: the
  /// caller goes on after them (the login's Ctrl+C leads back to its menu).
  /// The first of the others is ending().
  std::vector<int> cancelOnly = {};
  /// Only noticed: a window change, a continue. A watch calls onNotify for
  /// them on the signal thread (never once End returned); a hold leaves
  /// them to Take.
  std::vector<int> notify = {};
  std::function<void()> onNotify = {};
};

/// Holds signals while it lives: for a loop that polls ReadFd beside the
/// rest (the terminal program), or a wait that looks at the record itself
/// (a child's). Holds nest, in any order: each signal goes to the newest
/// hold of it that lives. Signals other than the ones the module takes are
/// passed over.
class SignalHold {
 public:
  using Options = WatchOptions;

  static core::Result<std::unique_ptr<SignalHold>> Begin(Options options = {});
  /// End().
  virtual ~SignalHold();
  SignalHold(const SignalHold&) = delete;
  SignalHold& operator=(const SignalHold&) = delete;

  /// The first of the signals that came; 0 while none did.
  int caught() const;
  /// The first of the signals that came that is not cancelOnly: the one
  /// that ends the program. From End on, a later ending signal changes
  /// nothing within the EndingSignalSpan.
  int ending() const;
  /// Every one of the signals that came, once each, in ascending order.
  std::vector<int> received() const;

  /// The descriptor that turns readable when a signal came, and each
  /// arrival since the last Take (every signal, notify ones included, once
  /// per arrival, oldest first), read without waiting.
  int ReadFd() const;
  std::vector<int> Take();

  /// Takes in the signals that are pending for the process right now, as
  /// the signal thread would. Returns caught().
  int Settle();
  /// Waits until one of the signals (or a notify one) came since the last
  /// wait (or the Begin), or `limit` passed; whether one did. For a watch:
  /// once its context was cancelled.
  bool AwaitSignal(std::chrono::milliseconds limit);
  /// Settles and hands the signals back: from now on they do what they did
  /// before the hold. An ending signal it caught decides how the program
  /// ends (EndingSignalSpan). Returns caught(). Further calls only return it.
  int End();

  // The hold as the signal thread sees it; internal.
  struct Record;

 protected:
  SignalHold();
  core::Status Hold(Options options, std::function<void()> cancel);

 private:
  friend struct Relay;
  std::unique_ptr<Record> record_;
  uint64_t awaited_ = 0;  // the record's count of acted-on arrivals at the last wait
  bool ended_ = false;
};

/// A hold whose signals also cancel a context: for a request or a wait
/// under way (see the top of this file).
class SignalWatch : public SignalHold {
 public:
  /// A watch whose context(), a child of `parent`, each of the signals
  /// cancels from the signal thread.
  static core::Result<std::unique_ptr<SignalWatch>> Begin(const core::Context& parent, Options options = {});
  /// End(); the child context's hold on its parent goes.
  ~SignalWatch() override;

  /// Cancelled once one of the signals came.
  const core::Context& context() const { return ctx_; }

 private:
  SignalWatch() = default;
  core::Context ctx_ = core::Context::Background();
  core::CancelFunc cancel_;
};

/// While it lives, the signals that end the program wait: a file being
/// replaced is either replaced whole or left as it was, and no temporary
/// file of it stays behind, whichever of them comes. The deferral begins
/// with the construction and ends with the destruction of the outermost
/// one; each signal that came meanwhile is then taken, in the order they
/// came, with its origin, as it would have been then: by a hold of it,
/// else by its disposition (by default the program's end, right then, after
/// the last words).
class DeferredSignals {
 public:
  DeferredSignals();
  ~DeferredSignals();
  DeferredSignals(const DeferredSignals&) = delete;
  DeferredSignals& operator=(const DeferredSignals&) = delete;
};

/// A span in which the first ending signal decides how the program ends:
/// once any hold that took one ended (End, with ending() not 0), a later
/// ending signal that nobody holds and whose disposition is the default end
/// is dropped until the span ends, so that the command ends as that first
/// one made it end (port-forward with success after an interrupt, every
/// other command by the signal). The run of a command is one; the
/// process's entry keeps one to the process's end (Keep). Spans nest.
class EndingSignalSpan {
 public:
  EndingSignalSpan();
  ~EndingSignalSpan();
  EndingSignalSpan(const EndingSignalSpan&) = delete;
  EndingSignalSpan& operator=(const EndingSignalSpan&) = delete;
  /// The span lasts to the process's end: its end is not undone.
  void Keep() { kept_ = true; }

 private:
  bool kept_ = false;
};

/// What the signal thread says for the terminal layer, which puts the
/// terminal back this way, one registration at a time and under the lock
/// of TerminalTurn. `say` is said, newest first, before an ending signal
/// that nobody holds takes its disposition. Words with `resume` are also
/// the stop's: `say` newest first, then the process stops, and once it
/// continues in the foreground `resume` takes the terminal again, oldest
/// first. Nothing is said while the terminal is not the program's (see
/// TerminalTurn). Add and remove in reverse order (scopes).
void AddLastWords(void (*say)(), void (*resume)() = nullptr);
void RemoveLastWords(void (*say)());

/// While it lives, no words are said: for a span that draws on the terminal
/// or puts its mode back, which a stop's words must not come between.
class TerminalTurn {
 public:
  TerminalTurn();
  ~TerminalTurn();
  TerminalTurn(const TerminalTurn&) = delete;
  TerminalTurn& operator=(const TerminalTurn&) = delete;
  /// Whether the terminal is the program's to touch: not given back at a
  /// stop, and our process group is the foreground of `fd`, when that is a
  /// terminal. A terminal given back is taken again first (the words'
  /// resumes) once the program is in the foreground again: a shell's `fg`
  /// of a job that runs in the background sends it no continue.
  bool ours(int fd) const;
};

/// Ends the process by `sig` as if no one had ever taken it: its default
/// action back, the signal unblocked and raised, so that the parent (a
/// shell that stops its loop on an interrupt) sees the process killed by
/// it. For the process's entry, once everything is cleaned up; returns only
/// when the signal does not end the process.
void DieBySignal(int sig);

}  // namespace process
