#pragma once
// Signals, in one place, handled in ordinary code. The signals the program
// manages (the ending ones, the stop and the continue, the window change)
// are blocked in every thread from the start of main on (StartSignalThread),
// and one thread of this module reads them and acts on each as it comes.
// What it does with one depends on who holds it at that moment:
//
// - A SignalHold holds signals while it lives: the signal is recorded in
//   the hold, passed on to the child the hold forwards to (if any), and the
//   hold is woken; a SignalWatch's context is cancelled as well. The
//   program then ends by the signal itself, once it has cleaned up
//   (SignalEnd).
// - An ending signal nobody holds has the terminal put back (the terminal
//   layer's words, SetTerminalWords) and then takes the program's
//   disposition for it: by default the end of the process.
// - A stop has the terminal given back, stops the children that are not in
//   our process group, and stops the program; the continue takes it all
//   again.
//
// A signal the process ignores stays ignored: it reaches no hold and puts
// nothing back.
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

/// Whether `sig` is one of kEndingSignals.
bool IsEndingSignal(int sig);

/// Blocks the managed signals in the calling thread and starts the thread
/// that handles them, unless it runs already. The program's entry and every
/// test binary's call it first thing, before any other thread starts (each
/// later thread inherits the mask); the module's other entries start it too
/// when it is not running, blocking the signals in their own thread only. A
/// parent's mask, or dispositions other than ignoring them, change nothing.
/// Fails only when the system refuses the thread; the signals are then
/// unblocked again in the calling thread and keep their own dispositions.
core::Status StartSignalThread();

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

/// Where a child stands in the program's job, which decides how the
/// program's signals reach it.
enum class Group {
  /// The program's own process group: the terminal's signals (Ctrl+C,
  /// Ctrl+Z) reach it from the kernel too, and it may read the terminal
  /// (the pager, which must stay in the foreground).
  Ours,
  /// A process group of its own in the program's session, never the
  /// terminal's foreground: it gets each signal only as the program passes
  /// it on, a stop as SIGSTOP and the continue after it. Once the program
  /// is gone while it is stopped, its group is orphaned with a stopped
  /// member and the kernel hangs it up (rclone). It starts with SIGTTOU
  /// blocked, so that a terminal set to stop background writers (stty
  /// tostop) lets its output through.
  Own,
  /// A session of its own, away from the terminal, which may outlive the
  /// program (the browser opener, which may be the browser itself); signals
  /// as for Own.
  OwnSession,
};

/// What a hold or a watch holds.
struct WatchOptions {
  /// Recorded, passed on to the child forwarded to, and (a watch's)
  /// cancelling.
  std::vector<int> signals{std::begin(kEndingSignals), std::end(kEndingSignals)};
  /// Of those, the ones that cancel without ending the program: the
  /// caller goes on after them (the login's Ctrl+C leads back to its menu).
  /// The first of the others is ending().
  std::vector<int> cancelOnly = {};
  /// Only noticed: the window change, the continue. A watch calls onNotify
  /// for them (never once End returned); a hold leaves them to Arrivals.
  std::vector<int> notify = {};
  std::function<void()> onNotify = {};
};

struct HoldRecord;  // a hold as the signal thread sees it

/// Holds signals while it lives: for a loop that polls ReadFd beside the
/// rest (the terminal program), or a wait that looks at the record itself
/// (a child's). Holds nest, in any order: each signal goes to the newest
/// hold of it that lives. Begin refuses a signal no hold can get: the stop
/// (always the module's own), and any signal the module does not manage.
///
/// A watch's cancel and a notify callback run on the thread that read the
/// signal (the signal thread, or one that settles or ends a hold), with no
/// lock of the module held: a callback may begin or end holds, its own
/// included. End waits for the hold's callbacks that run on other threads.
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
  /// arrival since the last call (every signal, notify ones included, once
  /// per arrival, oldest first), read without waiting.
  int ReadFd() const;
  std::vector<int> Arrivals();

  /// Reads in the signals that are pending for the process right now, as
  /// the signal thread would. Returns caught().
  int Settle();
  /// Waits until one of the signals (or a notify one) was acted on since
  /// the last wait (or the Begin), or `limit` passed; whether one was. For
  /// a watch: once its context was cancelled.
  bool AwaitSignal(std::chrono::milliseconds limit);
  /// Settles and hands the signals back: from now on they do what they did
  /// before the hold. An ending signal it caught decides how the program
  /// ends (EndingSignalSpan). Returns caught(). Further calls only return it.
  int End();

 protected:
  SignalHold();
  core::Status Hold(Options options, std::function<void()> cancel);

 private:
  friend struct Relay;
  std::shared_ptr<HoldRecord> record_;
  uint64_t awaited_ = 0;  // the record's count of acted-on arrivals at the last wait
  bool ended_ = false;
};

/// A hold whose signals also cancel a context: for a request or a wait
/// under way (see the top of this file).
class SignalWatch : public SignalHold {
 public:
  /// A watch whose context(), a child of `parent`, each of the signals
  /// cancels.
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
/// one; each signal that came meanwhile is then acted on, in the order
/// they were read, with its origin, as it would have been then: by a hold
/// of it, else by its disposition (by default the program's end, right
/// then, once the terminal is put back).
class DeferredSignals {
 public:
  DeferredSignals();
  ~DeferredSignals();
  DeferredSignals(const DeferredSignals&) = delete;
  DeferredSignals& operator=(const DeferredSignals&) = delete;
};

/// A span in which the first ending signal decides how the program ends:
/// once any hold that caught one ended (End, with ending() not 0), a later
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

/// What the terminal layer does for the signal thread; each must return
/// within a short bound whatever the terminal does (a terminal that stops
/// reading, another thread that draws), and each asks itself whether the
/// terminal is the program's. `end` puts the terminal back before an ending
/// signal that nobody holds takes its disposition; `stop` gives it back
/// before the program stops; `resume` takes it again once the program
/// continues (in the foreground).
struct TerminalWords {
  void (*end)() = nullptr;
  void (*stop)() = nullptr;
  void (*resume)() = nullptr;
};
/// Sets the words; the terminal layer does, once.
void SetTerminalWords(TerminalWords words);

/// Ends the process by `sig` as if no one had ever taken it: its default
/// action back, the signal unblocked and raised, so that the parent (a
/// shell that stops its loop on an interrupt) sees the process killed by
/// it. For the process's entry, once everything is cleaned up; returns only
/// when the signal does not end the process.
void DieBySignal(int sig);

}  // namespace process
