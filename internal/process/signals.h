#pragma once
// Signals, in one place. The program has one signal handler; what it does
// with a signal depends on who holds it at that moment:
//
// - A SignalHold holds signals while it lives: the handler records each
//   one in the hold, passes it on to the child the hold forwards to (if
//   any) and wakes it: a SignalWatch's thread then cancels its context, a
//   loop that polls sees the signal. The program then ends by the
//   signal itself, once it has cleaned up (SignalEnd).
// - A signal nobody holds goes on to the disposition from before the
//   handler (by default the end of the process). An ending signal says the
//   program's last words first: what the terminal layer registered to put
//   the terminal back (LastWords).
//
// A signal the process ignores when it is first held stays ignored: no
// handler is set for it, so it never reaches a watch.
//
//   auto watch = TRY(process::SignalWatch::Start(ctx));   // the ending signals
//   ... a request or a wait on watch->context() ...
//   if (const int sig = watch->End(); sig != 0) return core::Fail(process::SignalEndError(sig));
//
// Thread-safety: a watch's record (caught, received) may be read from any
// thread; its other operations are for the thread that started it. The
// handler may run on any thread at any time; everything it touches is a
// lock-free atomic, and whoever takes something away from it (a watch that
// ends, a child about to be reaped, last words that are withdrawn) first
// waits until no handler runs that may still use it.

#include <signal.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/file_descriptor.h"

namespace process {

/// The signals that end the program: the only list of them. While a child
/// runs they reach it too, and a command that holds them ends the program
/// by them once it has cleaned up.
inline constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};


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
  /// Only noticed: a window change, say. A watch calls onNotify for them
  /// on its thread (never once End returned); a hold leaves them to Take.
  std::vector<int> notify = {};
  std::function<void()> onNotify = {};
};

/// Holds signals while it lives, without a thread of its own: for a loop
/// that polls ReadFd beside the rest (the terminal program), or a wait
/// that looks at the record itself (a child's). Holds nest, in any order:
/// each signal goes to the newest hold of it that lives.
class SignalHold {
 public:
  using Options = WatchOptions;

  static core::Result<std::unique_ptr<SignalHold>> Begin(Options options = {});
  /// End().
  ~SignalHold();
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
  /// Whether `sig` is one of the notify signals.
  bool notifies(int sig) const;

  /// The descriptor that turns readable when a signal came, and each
  /// arrival since the last Take (every signal, notify ones included, once
  /// per arrival, oldest first), read without waiting.
  int ReadFd() const { return wake_.read.Get(); }
  std::vector<int> Take();

  /// Passes each of the signals on to the child `pid` from now on, as the
  /// handler records it (through `pidfd`, the child's pidfd, unless it is
  /// -1); those that came before are passed on at once. A child `inOurGroup`
  /// (the process group of ours) gets no signal that the terminal sent,
  /// which reached it already: each signal reaches it once.
  void Forward(pid_t pid, int pidfd = -1, bool inOurGroup = false);
  /// Passes nothing on from now on. Returns once no handler can still be
  /// passing a signal on to the child, so that the child may be reaped.
  void StopForwarding();

  /// Takes in, on the calling thread, the signals that are still pending
  /// for it or the process (a thread that blocks them), as the handler
  /// would have. Returns caught().
  int Settle();
  /// Waits until one of the signals (or a notify one) came, or `limit`
  /// passed; whether one did. Within a watch: once its thread acted on it.
  bool AwaitSignal(std::chrono::milliseconds limit);
  /// Settles and hands the signals back: from now on they do what they did
  /// before the hold. Returns caught(). Further calls only return it.
  int End();

  // The hold as the handler sees it; internal.
  struct Record;

 private:
  friend class SignalWatch;
  SignalHold();

  std::unique_ptr<Record> record_;
  std::vector<int> held_;  // the signals this hold took over
  core::Pipe wake_;        // the handler writes each arrival's number here
  int awaitFd_ = -1;       // what AwaitSignal polls: the wake pipe, or a watch's
  bool ended_ = false;
};

/// A hold whose thread cancels a context once one of its signals came: for
/// a request or a wait under way (see the top of this file).
class SignalWatch {
 public:
  using Options = WatchOptions;

  /// A watch whose context(), a child of `parent`, each of the signals
  /// cancels from a thread of the watch's. One such watch at a time: a
  /// second one is refused while the first lives.
  static core::Result<std::unique_ptr<SignalWatch>> Start(const core::Context& parent, Options options = {});
  /// End().
  ~SignalWatch();
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;

  /// Cancelled once one of the signals came.
  const core::Context& context() const { return ctx_; }
  /// The hold's record and operations (SignalHold).
  SignalHold& hold() { return *hold_; }
  int caught() const { return hold_->caught(); }
  int ending() const { return hold_->ending(); }
  std::vector<int> received() const { return hold_->received(); }
  int Settle() { return hold_->Settle(); }
  bool AwaitSignal(std::chrono::milliseconds limit) { return hold_->AwaitSignal(limit); }
  /// Ends the hold and the thread; the context stays cancelled if it was.
  /// Returns caught(). Further calls only return it.
  int End();

 private:
  struct Thread;
  SignalWatch();
  void Watch();

  std::unique_ptr<SignalHold> hold_;
  core::Context ctx_ = core::Context::Background();
  core::CancelFunc cancel_;
  std::unique_ptr<Thread> thread_;
  bool ended_ = false;
};

/// While it lives, the signals that end the program wait: a file being
/// replaced is either replaced whole or left as it was, and no temporary
/// file of it stays behind, whichever of them comes. The first one that
/// came meanwhile is taken once it ends, as it would have been then: by a
/// watch that holds it, else by its disposition from before (by default
/// the program's end, right then, after the last words).
class DeferredSignals {
 public:
  DeferredSignals();
  ~DeferredSignals();
  DeferredSignals(const DeferredSignals&) = delete;
  DeferredSignals& operator=(const DeferredSignals&) = delete;

 private:
  std::unique_ptr<SignalHold::Record> record_;
  std::vector<int> held_;
};

/// A span in which the first ending signal decides how the program ends:
/// once a watch that took one ended (End, with ending() not 0), any later
/// ending signal that would end the program by its default action is
/// dropped until the span ends, so that the command ends as that first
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

/// What the handler does before an ending signal that nobody holds goes on
/// to its disposition from before: `say` (which must be async-signal-safe:
/// a tcsetattr, a write) is called, newest first. For the terminal layer,
/// which puts the terminal back this way. Words with `resume` also give the
/// terminal back before a stop (SIGTSTP): `say` newest first, then the
/// process stops by the signal's default action, and once it continues in
/// the foreground `resume` takes the terminal again, oldest first. Add and
/// remove in reverse order (scopes); Remove returns once no handler can
/// still be calling them.
void AddLastWords(void (*say)(), void (*resume)() = nullptr);
void RemoveLastWords(void (*say)());

/// Ends the process by `sig` as if no handler had ever taken it: its
/// default action back, the signal unblocked and raised, so that the
/// parent (a shell that stops its loop on an interrupt) sees the process
/// killed by it. For the process's entry, once everything is cleaned up;
/// returns only when the signal does not end the process.
void DieBySignal(int sig);

}  // namespace process
