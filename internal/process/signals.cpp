#include "internal/process/signals.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <iterator>
#include <mutex>

#include "core/file_descriptor.h"
#include "core/os_error.h"
#include "core/thread.h"
#include "internal/process/relay.h"

// How it works. The signals the module takes are blocked in every thread:
// a static initializer blocks them in the initial thread before main (every
// later thread inherits its mask) and starts the signal thread, which
// polls a signalfd of them. Whoever reads that descriptor does so with
// State::mu held and acts on each signal at once, in the order they came
// (Dispatch): the signal thread, or a thread that settles a hold (Settle,
// End) or ends a deferral, which also takes in the signals sent to itself
// alone. So under the lock a signal is either still pending or fully
// acted on, and nothing of this runs in a signal handler.
//
// What a signal does, under the lock:
// - SIGTSTP: the stop. The words that have a `resume` give the terminal
//   back (newest first), the children of a session of their own get
//   SIGSTOP, and the program stops by the signal's default action, raised
//   for the acting thread and unblocked there just for the stop.
// - SIGCONT: those children get SIGCONT and, in the foreground, the
//   resumes take the terminal again (oldest first); then as any other.
// - An ending signal while a deferral lives is kept, with its origin, and
//   acted on once the outermost deferral ends (DeferredSignals).
// - A signal that a hold holds is recorded in it, passed on to its child,
//   written to its wake pipe; its cancel or its notify callback then runs
//   outside the lock, with callMu held, so that a hold that ends waits for
//   it (End takes callMu once it is unhooked).
// - An ending signal nobody holds says all the last words, newest first,
//   and takes its disposition: the default ends the process, a handler of
//   the process's is called here, in ordinary code. Within a span whose end
//   a held ending signal decided (any hold that ended), one whose
//   disposition is the default is dropped.
// A signal whose disposition is to be ignored is dropped (but the
// continue, whose effect the kernel has taken already).

namespace process {

struct SignalHold::Record {
  uint64_t signals = 0;  // the signals held, the notify ones among them
  uint64_t notify = 0;
  uint64_t cancelOnly = 0;
  std::function<void()> cancel;  // a watch's
  std::function<void()> onNotify;
  core::Pipe wake;  // a byte for each arrival
  std::atomic<int> caught{0};
  std::atomic<int> ending{0};
  std::atomic<uint64_t> received{0};
  // The child forwarded to (pid 0: none), under State::mu.
  pid_t pid = 0;
  int pidfd = -1;
  Session session = Session::Ours;
  bool stopped = false;  // with SIGSTOP, by the program's stop
  uint64_t acted = 0;    // arrivals acted on, under State::actMu
};

namespace {

using Record = SignalHold::Record;

// The signals the module takes, the only ones a hold can hold: the ending
// ones, the stop and the continue, the window change.
constexpr auto kTaken = [] {
  std::array<int, std::size(kEndingSignals) + 3> taken{};
  auto at = std::ranges::copy(kEndingSignals, taken.begin()).out;
  for (const int sig : {SIGTSTP, SIGCONT, SIGWINCH}) *at++ = sig;
  return taken;
}();

bool Taken(int sig) { return std::ranges::count(kTaken, sig) > 0; }

bool IsEndingSignal(int sig) { return std::ranges::count(kEndingSignals, sig) > 0; }

uint64_t Bit(int sig) {
  assert(sig >= 1 && sig <= 64 && "only the signals below 65 are held");
  return uint64_t{1} << (sig - 1);
}

sigset_t TakenSet() {
  sigset_t set;
  sigemptyset(&set);
  for (const int sig : kTaken) sigaddset(&set, sig);
  return set;
}

struct Word {
  void (*say)();
  void (*resume)();
};

struct Action {
  Record* record;
  bool notify;
};

struct State {
  std::mutex mu;  // everything below but `acted` and the records' atomics
  pid_t takenIn = 0;  // the process whose signal thread runs
  int fd = -1;        // the signalfd
  std::vector<Record*> holds;  // oldest first
  std::vector<Word> words;     // oldest first
  bool givenBack = false;      // a stop said the words; no continue in the foreground took them back yet
  int deferrals = 0;
  std::vector<signalfd_siginfo> deferred;
  int spans = 0;
  int decided = 0;  // the ending signal that decided the program's end

  std::mutex callMu;  // held while the callbacks of holds run outside mu

  std::mutex actMu;  // the records' `acted`
  std::condition_variable actCv;
};

// Never destroyed: the signal thread may still use it while the process
// exits.
State& S = *new State;

void TakeAll(int fd);

// Starts the signal thread of this process, unless it runs already (a
// forked child has none). With S.mu held.
core::Status EnsureTakerLocked() {
  if (S.takenIn == getpid()) return core::Ok();
  if (S.fd < 0) {
    const sigset_t set = TakenSet();
    core::FileDescriptor fd{signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK)};
    // Above the standard streams, which a parent may have left closed: what
    // the program writes to one of them must never reach this descriptor.
    if (fd && fd.Get() <= STDERR_FILENO) fd.Reset(fcntl(fd.Get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
    if (!fd) return core::Fail(core::Error::Wrap("taking signals", core::Error(core::ErrnoReason(errno))));
    S.fd = fd.Release();
  }
  auto thread = core::StartThread([fd = S.fd] { TakeAll(fd); });
  if (!thread) return core::Fail(core::Error::Wrap("taking signals", thread.error()));
  thread->detach();
  S.takenIn = getpid();
  return core::Ok();
}

// Blocks the signals in the calling thread and starts the signal thread,
// which inherits that mask; when the system refuses the thread they are
// unblocked again, so that they keep their dispositions rather than wait
// for a taker that is not there. With S.mu held.
core::Status TakeOrLeaveLocked() {
  const sigset_t set = TakenSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  core::Status started = EnsureTakerLocked();
  if (!started) pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  return started;
}

// Before main, in the thread that every other one descends from.
const bool kTakenFromTheStart = [] {
  std::lock_guard lock(S.mu);
  return static_cast<bool>(TakeOrLeaveLocked());
}();

// Whether our process group is the foreground of the terminal of the
// standard streams (or there is none): only then is the terminal ours.
bool InTheForeground() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (const pid_t group = tcgetpgrp(fd); group >= 0) return group == getpgrp();
  }
  return true;
}

// Gives `sig` its default action back and raises it for this thread, then
// unblocks it here: it takes that action at once.
void RaiseByDefault(int sig) {
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  sigaction(sig, &byDefault, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  (void)::syscall(SYS_tgkill, getpid(), gettid(), sig);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

bool Pending(int sig) {
  sigset_t pending;
  return sigpending(&pending) == 0 && sigismember(&pending, sig) == 1;
}

// Ends the process by `sig` for good, as the signal ends it by default.
[[noreturn]] void EndBy(int sig) {
  RaiseByDefault(sig);
  // A signal whose default does not end the process (none of ours).
  std::_Exit(128 + sig);
}

// The keyboard's signals (Ctrl+C, Ctrl+\) come from the kernel to the whole
// foreground process group: a child in ours got them already.
bool FromTheKeyboard(const signalfd_siginfo& info) {
  return static_cast<int>(info.ssi_code) == SI_KERNEL && (info.ssi_signo == SIGINT || info.ssi_signo == SIGQUIT);
}

// The words of a stop (those with a resume) or all of them, newest first,
// unless the terminal is not ours. With S.mu held.
void SayLocked(bool stop) {
  if (S.givenBack || !InTheForeground()) return;
  bool said = false;
  for (auto it = S.words.rbegin(); it != S.words.rend(); ++it) {
    if (stop && it->resume == nullptr) continue;
    it->say();
    said = true;
  }
  if (stop) S.givenBack = said;
}

// The terminal given back at a stop is taken again, oldest words first,
// once the program is in its foreground again. With S.mu held.
void TakeBackLocked() {
  if (!S.givenBack || !InTheForeground()) return;
  S.givenBack = false;
  for (const Word& w : S.words) {
    if (w.resume != nullptr) w.resume();
  }
}

// The continue: the children stopped with the program go on, and in the
// foreground the terminal is taken again. With S.mu held.
void ContinueLocked() {
  for (Record* r : S.holds) {
    if (!r->stopped) continue;
    r->stopped = false;
    if (r->pid > 0) SendSignal(r->pidfd, r->pid, SIGCONT);
  }
  TakeBackLocked();
}

// The stop, with the terminal given back first. With S.mu held.
void StopLocked() {
  SayLocked(/*stop=*/true);
  // A child of a session of its own is no member of the job the shell
  // stops; a SIGTSTP would not even reach it in an orphaned group.
  for (Record* r : S.holds) {
    if (r->pid <= 0 || r->session != Session::Own || r->stopped) continue;
    SendSignal(r->pidfd, r->pid, SIGSTOP);
    r->stopped = true;
  }
  // A continue that came meanwhile would be flushed by the stop, and the
  // program would stay stopped: it is taken instead.
  if (!Pending(SIGCONT)) RaiseByDefault(SIGTSTP);
  // Not stopped at all (an orphaned process group, which the kernel does
  // not stop by SIGTSTP): as if continued at once.
  if (!Pending(SIGCONT)) ContinueLocked();
}

Record* HolderLocked(int sig) {
  for (auto it = S.holds.rbegin(); it != S.holds.rend(); ++it) {
    if (((*it)->signals & Bit(sig)) != 0) return *it;
  }
  return nullptr;
}

void DeliverLocked(Record& r, const signalfd_siginfo& info, std::vector<Action>& actions) {
  const int sig = static_cast<int>(info.ssi_signo);
  const bool notify = (r.notify & Bit(sig)) != 0;
  if (!notify) {
    int none = 0;
    r.caught.compare_exchange_strong(none, sig);
    none = 0;
    if ((r.cancelOnly & Bit(sig)) == 0) r.ending.compare_exchange_strong(none, sig);
    r.received.fetch_or(Bit(sig));
    if (r.pid > 0 && !(r.session == Session::Ours && FromTheKeyboard(info))) SendSignal(r.pidfd, r.pid, sig);
  }
  const auto byte = static_cast<unsigned char>(sig);
  (void)!::write(r.wake.write.Get(), &byte, 1);
  actions.push_back({&r, notify});
}

// A handler of the process's own (a test's) gets a signal nobody holds.
void CallHandler(const struct sigaction& action, const signalfd_siginfo& info) {
  const int sig = static_cast<int>(info.ssi_signo);
  if ((action.sa_flags & SA_SIGINFO) != 0) {
    siginfo_t si{};
    si.si_signo = sig;
    si.si_code = info.ssi_code;
    si.si_pid = static_cast<pid_t>(info.ssi_pid);
    si.si_uid = info.ssi_uid;
    action.sa_sigaction(sig, &si, nullptr);
  } else {
    action.sa_handler(sig);
  }
}

void DispatchLocked(const signalfd_siginfo& info, std::vector<Action>& actions) {
  const int sig = static_cast<int>(info.ssi_signo);
  struct sigaction disposition {};
  sigaction(sig, nullptr, &disposition);
  const bool byDefault = (disposition.sa_flags & SA_SIGINFO) == 0 && disposition.sa_handler == SIG_DFL;
  const bool ignored = (disposition.sa_flags & SA_SIGINFO) == 0 && disposition.sa_handler == SIG_IGN;
  if (sig == SIGCONT) {
    ContinueLocked();
  } else if (ignored) {
    return;
  } else if (sig == SIGTSTP) {
    if (byDefault) StopLocked();
    return;
  }
  if (IsEndingSignal(sig) && S.deferrals > 0) {
    S.deferred.push_back(info);
    return;
  }
  if (Record* holder = HolderLocked(sig)) {
    DeliverLocked(*holder, info, actions);
    return;
  }
  if (!IsEndingSignal(sig)) return;
  if (byDefault && S.spans > 0 && S.decided != 0) return;
  SayLocked(/*stop=*/false);
  if (byDefault) EndBy(sig);
  CallHandler(disposition, info);
}

// Runs the callbacks of `actions` outside S.mu (held by `lock`), then
// counts each arrival as acted on.
void RunActions(std::unique_lock<std::mutex>& lock, std::vector<Action>& actions) {
  if (actions.empty()) return;
  // Taken before S.mu is let go, so that no hold of these can end between;
  // let go before S.mu is taken again: callMu is never held while waiting
  // for S.mu.
  std::unique_lock calls(S.callMu);
  lock.unlock();
  for (const Action& a : actions) {
    Record& r = *a.record;
    if (a.notify) {
      if (r.onNotify) r.onNotify();
    } else if (r.cancel) {
      r.cancel();
    }
    std::lock_guard acted(S.actMu);
    ++r.acted;
  }
  S.actCv.notify_all();
  actions.clear();
  calls.unlock();
  lock.lock();
}

// Reads every signal that is pending for the process or this thread and
// acts on it. With S.mu held by `lock`.
void Drain(std::unique_lock<std::mutex>& lock) {
  std::vector<Action> actions;
  signalfd_siginfo info{};
  while (S.fd >= 0 && ::read(S.fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    DispatchLocked(info, actions);
  }
  RunActions(lock, actions);
}

void TakeAll(int fd) {
  pollfd p{fd, POLLIN, 0};
  for (;;) {
    if (::poll(&p, 1, -1) <= 0) continue;
    std::unique_lock lock(S.mu);
    Drain(lock);
  }
}

}  // namespace

core::Status TakeSignals() {
  std::lock_guard lock(S.mu);
  return TakeOrLeaveLocked();
}

void SendSignal(int pidfd, pid_t pid, int sig) {
  assert(pid > 0 && "a child that was reaped is never signalled");
  if (pidfd >= 0) {
    (void)::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0);
  } else {
    ::kill(pid, sig);
  }
}

std::string SignalName(int sig) {
  const char* name = ::sigabbrev_np(sig);
  return name != nullptr ? std::string("SIG") + name : std::to_string(sig);
}

core::Error SignalEndError(int signal) { return core::Error::Typed("", SignalEnd{signal}); }

// ---- SignalHold -------------------------------------------------------------------

SignalHold::SignalHold() = default;

core::Result<std::unique_ptr<SignalHold>> SignalHold::Begin(Options options) {
  std::unique_ptr<SignalHold> h(new SignalHold());
  TRY(h->Hold(std::move(options), nullptr));
  return h;
}

core::Status SignalHold::Hold(Options options, std::function<void()> cancel) {
  record_ = std::make_unique<Record>();
  Record& r = *record_;
  auto wake = core::Pipe::Open(O_CLOEXEC | O_NONBLOCK);
  if (!wake) return core::Fail(core::Error::Wrap("watching for signals", wake.error()));
  r.wake = *std::move(wake);
  const auto mask = [](const std::vector<int>& signals) {
    uint64_t bits = 0;
    for (const int sig : signals) {
      if (Taken(sig)) bits |= Bit(sig);
    }
    return bits;
  };
  r.notify = mask(options.notify);
  r.signals = mask(options.signals) | r.notify;
  r.cancelOnly = mask(options.cancelOnly);
  r.cancel = std::move(cancel);
  r.onNotify = std::move(options.onNotify);
  std::lock_guard lock(S.mu);
  TRY(EnsureTakerLocked());
  S.holds.push_back(&r);
  return core::Ok();
}

SignalHold::~SignalHold() { End(); }

int SignalHold::caught() const { return record_ ? record_->caught.load() : 0; }

int SignalHold::ending() const { return record_ ? record_->ending.load() : 0; }

std::vector<int> SignalHold::received() const {
  std::vector<int> signals;
  const uint64_t seen = record_ ? record_->received.load() : 0;
  for (int sig = 1; sig <= 64; ++sig) {
    if ((seen & Bit(sig)) != 0) signals.push_back(sig);
  }
  return signals;
}

int SignalHold::ReadFd() const { return record_->wake.read.Get(); }

std::vector<int> SignalHold::Take() {
  std::vector<int> signals;
  unsigned char bytes[64];
  ssize_t got = 0;
  while ((got = ::read(record_->wake.read.Get(), bytes, sizeof bytes)) > 0) {
    signals.insert(signals.end(), bytes, bytes + got);
  }
  return signals;
}

int SignalHold::Settle() {
  if (ended_ || !record_) return caught();
  std::unique_lock lock(S.mu);
  Drain(lock);
  return caught();
}

bool SignalHold::AwaitSignal(std::chrono::milliseconds limit) {
  std::unique_lock lock(S.actMu);
  const bool came = S.actCv.wait_for(lock, limit, [this] { return record_->acted != awaited_; });
  awaited_ = record_->acted;
  return came;
}

int SignalHold::End() {
  if (ended_ || !record_) return caught();
  ended_ = true;
  std::unique_lock lock(S.mu);
  Drain(lock);
  const int sig = ending();
  if (S.spans > 0 && S.decided == 0 && IsEndingSignal(sig)) S.decided = sig;
  std::erase(S.holds, record_.get());
  lock.unlock();
  // A callback of this hold that runs right now has ended once this is taken.
  const std::lock_guard calls(S.callMu);
  return caught();
}

// ---- SignalWatch ------------------------------------------------------------------

core::Result<std::unique_ptr<SignalWatch>> SignalWatch::Begin(const core::Context& parent, Options options) {
  std::unique_ptr<SignalWatch> w(new SignalWatch());
  auto [ctx, cancel] = core::WithCancel(parent);
  w->ctx_ = ctx;
  w->cancel_ = cancel;
  TRY(w->Hold(std::move(options), cancel));
  return w;
}

SignalWatch::~SignalWatch() {
  End();
  cancel_();  // releases the child context's hold on its parent
}

// ---- forwarding -------------------------------------------------------------------

void Relay::Forward(SignalHold& hold, pid_t pid, int pidfd, Session session) {
  Record& r = *hold.record_;
  std::lock_guard lock(S.mu);
  r.pid = pid;
  r.pidfd = pidfd;
  r.session = session;
  r.stopped = false;
  // A signal that came before found no child.
  for (const int sig : hold.received()) SendSignal(pidfd, pid, sig);
}

void Relay::StopForwarding(SignalHold& hold) {
  Record& r = *hold.record_;
  std::lock_guard lock(S.mu);
  r.pid = 0;
  r.pidfd = -1;
  r.stopped = false;
}

// ---- deferred signals -------------------------------------------------------------

DeferredSignals::DeferredSignals() {
  std::lock_guard lock(S.mu);
  (void)EnsureTakerLocked();
  ++S.deferrals;
}

DeferredSignals::~DeferredSignals() {
  std::unique_lock lock(S.mu);
  assert(S.deferrals > 0);
  // What is pending now came while the deferral lived, too.
  Drain(lock);
  if (--S.deferrals > 0) return;
  std::vector<signalfd_siginfo> deferred;
  deferred.swap(S.deferred);
  std::vector<Action> actions;
  for (const signalfd_siginfo& info : deferred) DispatchLocked(info, actions);
  RunActions(lock, actions);
}

// ---- the span in which the first ending signal decides ---------------------------

EndingSignalSpan::EndingSignalSpan() {
  std::lock_guard lock(S.mu);
  (void)EnsureTakerLocked();
  ++S.spans;
}

EndingSignalSpan::~EndingSignalSpan() {
  if (kept_) return;
  std::lock_guard lock(S.mu);
  assert(S.spans > 0 && "a span ended twice");
  if (--S.spans == 0) S.decided = 0;
}

// ---- last words and the terminal --------------------------------------------------

void AddLastWords(void (*say)(), void (*resume)()) {
  std::lock_guard lock(S.mu);
  (void)EnsureTakerLocked();
  S.words.push_back({say, resume});
}

void RemoveLastWords(void (*say)()) {
  std::lock_guard lock(S.mu);
  const auto it = std::find_if(S.words.rbegin(), S.words.rend(), [say](const Word& w) { return w.say == say; });
  assert(it != S.words.rend() && "last words removed that were never added");
  if (it == S.words.rend()) return;
  S.words.erase(std::next(it).base());
  // Nothing is left to take again: what comes next starts afresh.
  if (S.words.empty()) S.givenBack = false;
}

TerminalTurn::TerminalTurn() { S.mu.lock(); }

TerminalTurn::~TerminalTurn() { S.mu.unlock(); }

bool TerminalTurn::ours(int fd) const {
  // A shell's fg of a job that runs in the background sends no continue:
  // the terminal is taken again here, once the program is in its
  // foreground.
  TakeBackLocked();
  if (S.givenBack) return false;
  const pid_t group = tcgetpgrp(fd);
  return group < 0 || group == getpgrp();
}

void DieBySignal(int sig) {
  // Another thread may hold the lock while the process ends; the signal's
  // own end needs none.
  RaiseByDefault(sig);
}

}  // namespace process
