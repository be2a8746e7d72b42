#include "internal/process/signals.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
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

// How it works. The managed signals are blocked in every thread (main
// blocks them before it starts any thread, and every later thread inherits
// its mask), and the signal thread polls a signalfd of them. Four places
// read that descriptor, each with State::mu held, and act on each signal
// under that lock as they read it (Dispatch): the signal thread, Settle,
// End, and the end of the outermost deferral; the last three also read the
// signals sent to their own thread alone. So under the lock a signal is
// either still pending or acted on, and nothing of this runs in a signal
// handler. Signals are acted on in the order they were read: those pending
// together come out lowest number first (a TERM and a HUP sent at once read
// as HUP, then TERM).
//
// What a signal does, under the lock:
// - SIGTSTP: the stop. The terminal layer gives the terminal back, the
//   children outside our process group get SIGSTOP, and the program stops
//   by the signal's default action, raised for the acting thread and
//   unblocked there just for the stop.
// - SIGCONT: those children get SIGCONT and the terminal layer takes the
//   terminal again; then as any other.
// - An ending signal while a deferral lives is kept, with its origin, and
//   acted on once the outermost deferral ends (DeferredSignals).
// - A signal that a hold holds is recorded in it, passed on to its child
//   and written to its wake pipe; its cancel or notify callback then runs
//   on the same thread once the lock is let go (RunPending), and End waits
//   for those that run on other threads.
// - An ending signal nobody holds has the terminal put back and takes its
//   disposition: the default ends the process; for a handler of the
//   process's own, the lock is let go and the signal is raised again and
//   unblocked in the acting thread, so that the kernel delivers it as it
//   would have without us. Within a span whose end a held ending signal
//   decided (any hold that ended), one whose disposition is the default is
//   dropped.
// A signal whose disposition is to be ignored is dropped (but the
// continue, whose effect the kernel has taken already).

namespace process {

struct HoldRecord {
  uint64_t signals = 0;  // the signals held, the notify ones among them
  uint64_t notify = 0;
  uint64_t cancelOnly = 0;
  std::function<void()> cancel;  // a watch's
  std::function<void()> onNotify;
  core::Pipe wake;  // a byte for each arrival
  std::atomic<int> caught{0};
  std::atomic<int> ending{0};
  std::atomic<uint64_t> received{0};
  // Under State::mu from here on. The child forwarded to (pid 0: none).
  pid_t pid = 0;
  int pidfd = -1;
  Group group = Group::Ours;
  bool stopped = false;  // with SIGSTOP, by the program's stop
  bool ended = false;    // End began: no callback of it starts any more
  int running = 0;       // its callbacks under way, on any thread
  uint64_t acted = 0;    // arrivals acted on
};

bool IsEndingSignal(int sig) { return std::ranges::count(kEndingSignals, sig) > 0; }

namespace {

using Record = HoldRecord;

// The signals the module manages: the ending ones, the stop and the
// continue, the window change.
constexpr auto kManaged = [] {
  std::array<int, std::size(kEndingSignals) + 3> managed{};
  auto at = std::ranges::copy(kEndingSignals, managed.begin()).out;
  for (const int sig : {SIGTSTP, SIGCONT, SIGWINCH}) *at++ = sig;
  return managed;
}();

bool Managed(int sig) { return std::ranges::count(kManaged, sig) > 0; }

uint64_t Bit(int sig) {
  assert(sig >= 1 && sig <= 64 && "only the signals below 65 are held");
  return uint64_t{1} << (sig - 1);
}

sigset_t ManagedSet() {
  sigset_t set;
  sigemptyset(&set);
  for (const int sig : kManaged) sigaddset(&set, sig);
  return set;
}

// A hold's callback to run once the lock is let go.
struct Call {
  std::shared_ptr<Record> record;
  bool notify;
};

// What Dispatch leaves for the acting thread to do without the lock.
struct Pending {
  std::vector<Call> calls;
  std::vector<int> raises;  // signals for a handler of the process's own
};

struct State {
  State();

  std::mutex mu;  // everything here and the records' fields below their atomics
  std::condition_variable changed;  // a record's `running` or `acted` changed
  pid_t threadIn = 0;  // the process whose signal thread runs
  int fd = -1;         // the signalfd
  std::vector<std::shared_ptr<Record>> holds;  // oldest first
  int deferrals = 0;
  std::vector<signalfd_siginfo> deferred;
  int spans = 0;
  int decided = 0;  // the ending signal that decided the program's end
  int raising = 0;  // signals for a handler of the process's own, not yet raised
  TerminalWords words;
};

// Built on first use, so that any other unit's static initializer may use
// the module; never destroyed, since the signal thread may still use it
// while the process exits.
State& St() {
  static State* const state = new State;
  return *state;
}

// The records whose callbacks this thread is running, innermost last.
thread_local std::vector<const Record*> tCalling;
// Whether this thread is raising signals for a handler of the process's.
thread_local bool tRaising = false;

// A child forked without exec has no signal thread: it gets the managed
// signals by their dispositions, as its parent had them, until it uses
// the module (which starts a thread of its own). The lock is held across
// the fork, so that the child's is in a known state.
State::State() {
  pthread_atfork([] { St().mu.lock(); }, [] { St().mu.unlock(); },
                 [] {
                   State& s = St();
                   s.threadIn = 0;
                   s.mu.unlock();
                   const sigset_t set = ManagedSet();
                   pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
                 });
}

void Serve(int fd);

// Starts the signal thread of this process, unless it runs already. With
// the lock held.
core::Status EnsureThreadLocked() {
  State& s = St();
  if (s.threadIn == getpid()) return core::Ok();
  if (s.fd < 0) {
    const sigset_t set = ManagedSet();
    core::FileDescriptor fd{signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK)};
    // Above the standard streams, which a parent may have left closed: what
    // the program writes to one of them must never reach this descriptor.
    if (fd && fd.Get() <= STDERR_FILENO) fd.Reset(fcntl(fd.Get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
    if (!fd) return core::Fail(core::Error::Wrap("handling signals", core::Error(core::ErrnoReason(errno))));
    s.fd = fd.Release();
  }
  // The thread inherits the calling thread's mask: blocked first, and
  // unblocked again when the system refuses the thread, so that they keep
  // their dispositions rather than wait for a thread that is not there.
  const sigset_t set = ManagedSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  auto thread = core::StartThread([fd = s.fd] { Serve(fd); });
  if (!thread) {
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    return core::Fail(core::Error::Wrap("handling signals", thread.error()));
  }
  thread->detach();
  s.threadIn = getpid();
  return core::Ok();
}

// Raises `sig` for this thread and unblocks it here, so that it takes its
// disposition at once; then blocks it again.
void RaiseHere(int sig) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  (void)::syscall(SYS_tgkill, getpid(), gettid(), sig);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// Gives `sig` its default action back and raises it here.
void RaiseByDefault(int sig) {
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  sigaction(sig, &byDefault, nullptr);
  RaiseHere(sig);
}

bool IsPending(int sig) {
  sigset_t pending;
  return sigpending(&pending) == 0 && sigismember(&pending, sig) == 1;
}

void SayEnd() {
  if (St().words.end != nullptr) St().words.end();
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

// The continue: the children stopped with the program go on, and the
// terminal is taken again. With the lock held.
void ContinueLocked() {
  State& s = St();
  for (const auto& r : s.holds) {
    if (!r->stopped) continue;
    r->stopped = false;
    if (r->pid > 0) SendSignal(r->pidfd, r->pid, SIGCONT);
  }
  if (s.words.resume != nullptr) s.words.resume();
}

// The stop, with the terminal given back first. With the lock held.
void StopLocked() {
  State& s = St();
  if (s.words.stop != nullptr) s.words.stop();
  // A child outside our process group is no member of the job the shell
  // stops; a SIGTSTP would not even reach it in an orphaned group.
  for (const auto& r : s.holds) {
    if (r->pid <= 0 || r->group == Group::Ours || r->stopped) continue;
    SendSignal(r->pidfd, r->pid, SIGSTOP);
    r->stopped = true;
  }
  // A continue that came meanwhile would be flushed by the stop, and the
  // program would stay stopped: it is acted on instead.
  if (!IsPending(SIGCONT)) RaiseByDefault(SIGTSTP);
  // Not stopped at all (an orphaned process group, which the kernel does
  // not stop by SIGTSTP): as if continued at once.
  if (!IsPending(SIGCONT)) ContinueLocked();
}

const std::shared_ptr<Record>* HolderLocked(int sig) {
  const auto& holds = St().holds;
  for (auto it = holds.rbegin(); it != holds.rend(); ++it) {
    if (((*it)->signals & Bit(sig)) != 0) return &*it;
  }
  return nullptr;
}

void DeliverLocked(const std::shared_ptr<Record>& holder, const signalfd_siginfo& info, Pending& pending) {
  Record& r = *holder;
  const int sig = static_cast<int>(info.ssi_signo);
  const bool notify = (r.notify & Bit(sig)) != 0;
  if (!notify) {
    int none = 0;
    r.caught.compare_exchange_strong(none, sig);
    none = 0;
    if ((r.cancelOnly & Bit(sig)) == 0) r.ending.compare_exchange_strong(none, sig);
    r.received.fetch_or(Bit(sig));
    if (r.pid > 0 && !(r.group == Group::Ours && FromTheKeyboard(info))) SendSignal(r.pidfd, r.pid, sig);
  }
  const auto byte = static_cast<unsigned char>(sig);
  (void)!::write(r.wake.write.Get(), &byte, 1);
  pending.calls.push_back({holder, notify});
}

void DispatchLocked(const signalfd_siginfo& info, Pending& pending) {
  State& s = St();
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
  if (IsEndingSignal(sig) && s.deferrals > 0) {
    s.deferred.push_back(info);
    return;
  }
  if (const auto* holder = HolderLocked(sig)) {
    DeliverLocked(*holder, info, pending);
    return;
  }
  if (!IsEndingSignal(sig)) return;
  if (byDefault && s.spans > 0 && s.decided != 0) return;
  if (byDefault) {
    SayEnd();
    EndBy(sig);
  }
  pending.raises.push_back(sig);
  ++s.raising;
}

// Does what Dispatch left, with the lock (held by `lock`) let go: the
// callbacks of holds that did not begin to end meanwhile, each arrival
// then counted as acted on, and the signals for a process's own handler.
void RunPending(std::unique_lock<std::mutex>& lock, Pending& pending) {
  if (pending.calls.empty() && pending.raises.empty()) return;
  State& s = St();
  for (const Call& call : pending.calls) {
    Record& r = *call.record;
    if (r.ended) continue;
    ++r.running;
    lock.unlock();
    tCalling.push_back(&r);
    if (call.notify) {
      if (r.onNotify) r.onNotify();
    } else if (r.cancel) {
      r.cancel();
    }
    tCalling.pop_back();
    lock.lock();
    --r.running;
    ++r.acted;
    s.changed.notify_all();
  }
  pending.calls.clear();
  if (pending.raises.empty()) return;
  lock.unlock();
  tRaising = true;
  for (const int sig : pending.raises) {
    SayEnd();
    RaiseHere(sig);
  }
  tRaising = false;
  lock.lock();
  s.raising -= static_cast<int>(pending.raises.size());
  pending.raises.clear();
  s.changed.notify_all();
}

// Reads every signal that is pending for the process or this thread and
// acts on it. With the lock held by `lock`, which RunPending lets go.
void Drain(std::unique_lock<std::mutex>& lock) {
  State& s = St();
  Pending pending;
  signalfd_siginfo info{};
  while (s.fd >= 0 && ::read(s.fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    DispatchLocked(info, pending);
  }
  RunPending(lock, pending);
}

void Serve(int fd) {
  pollfd p{fd, POLLIN, 0};
  for (;;) {
    if (::poll(&p, 1, -1) <= 0) continue;
    std::unique_lock lock(St().mu);
    Drain(lock);
  }
}

}  // namespace

core::Status StartSignalThread() {
  std::lock_guard lock(St().mu);
  return EnsureThreadLocked();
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
  uint64_t masks[3] = {};
  const std::vector<int>* lists[3] = {&options.signals, &options.notify, &options.cancelOnly};
  for (int i = 0; i < 3; ++i) {
    for (const int sig : *lists[i]) {
      // The stop is always the module's: a hold of it would never get it.
      if (!Managed(sig) || sig == SIGTSTP) {
        return core::Fail("watching for signals: " + SignalName(sig) + " cannot be held");
      }
      masks[i] |= Bit(sig);
    }
  }
  record_ = std::make_shared<HoldRecord>();
  HoldRecord& r = *record_;
  auto wake = core::Pipe::Open(O_CLOEXEC | O_NONBLOCK);
  if (!wake) return core::Fail(core::Error::Wrap("watching for signals", wake.error()));
  r.wake = *std::move(wake);
  r.notify = masks[1];
  r.signals = masks[0] | r.notify;
  r.cancelOnly = masks[2];
  r.cancel = std::move(cancel);
  r.onNotify = std::move(options.onNotify);
  std::lock_guard lock(St().mu);
  TRY(EnsureThreadLocked());
  St().holds.push_back(record_);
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

std::vector<int> SignalHold::Arrivals() {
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
  State& s = St();
  std::unique_lock lock(s.mu);
  Drain(lock);
  // A signal for a handler of the process's that another thread read is
  // acted on once it was raised there.
  if (!tRaising) s.changed.wait(lock, [&s] { return s.raising == 0; });
  return caught();
}

bool SignalHold::AwaitSignal(std::chrono::milliseconds limit) {
  std::unique_lock lock(St().mu);
  const bool came = St().changed.wait_for(lock, limit, [this] { return record_->acted != awaited_; });
  awaited_ = record_->acted;
  return came;
}

int SignalHold::End() {
  if (ended_ || !record_) return caught();
  ended_ = true;
  State& s = St();
  std::unique_lock lock(s.mu);
  Drain(lock);
  HoldRecord& r = *record_;
  r.ended = true;
  const int sig = ending();
  if (s.spans > 0 && s.decided == 0 && IsEndingSignal(sig)) s.decided = sig;
  std::erase(s.holds, record_);
  // Its callbacks under way on other threads have ended once this returns;
  // one that ends its own hold is under way on this one.
  const auto here = std::ranges::count(tCalling, &r);
  s.changed.wait(lock, [&r, here] { return r.running == here; });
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

void Relay::Forward(SignalHold& hold, pid_t pid, int pidfd, Group group) {
  HoldRecord& r = *hold.record_;
  std::lock_guard lock(St().mu);
  r.pid = pid;
  r.pidfd = pidfd;
  r.group = group;
  r.stopped = false;
  // A signal that came before found no child.
  for (const int sig : hold.received()) SendSignal(pidfd, pid, sig);
}

void Relay::StopForwarding(SignalHold& hold) {
  HoldRecord& r = *hold.record_;
  std::lock_guard lock(St().mu);
  r.pid = 0;
  r.pidfd = -1;
  r.stopped = false;
}

// ---- deferred signals -------------------------------------------------------------

DeferredSignals::DeferredSignals() {
  std::lock_guard lock(St().mu);
  (void)EnsureThreadLocked();
  ++St().deferrals;
}

DeferredSignals::~DeferredSignals() {
  State& s = St();
  std::unique_lock lock(s.mu);
  assert(s.deferrals > 0);
  // What is pending now came while the deferral lived, too.
  Drain(lock);
  if (--s.deferrals > 0) return;
  std::vector<signalfd_siginfo> deferred;
  deferred.swap(s.deferred);
  Pending pending;
  for (const signalfd_siginfo& info : deferred) DispatchLocked(info, pending);
  RunPending(lock, pending);
}

// ---- the span in which the first ending signal decides ---------------------------

EndingSignalSpan::EndingSignalSpan() {
  std::lock_guard lock(St().mu);
  (void)EnsureThreadLocked();
  ++St().spans;
}

EndingSignalSpan::~EndingSignalSpan() {
  if (kept_) return;
  State& s = St();
  std::lock_guard lock(s.mu);
  assert(s.spans > 0 && "a span ended twice");
  if (--s.spans == 0) s.decided = 0;
}

// ---- the terminal -----------------------------------------------------------------

void SetTerminalWords(TerminalWords words) {
  std::lock_guard lock(St().mu);
  St().words = words;
}

void DieBySignal(int sig) {
  // Another thread may hold the lock while the process ends; the signal's
  // own end needs none.
  RaiseByDefault(sig);
}

}  // namespace process
