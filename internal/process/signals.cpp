#include "internal/process/signals.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <mutex>
#include <thread>

#include "core/thread.h"

// Implementation details. The handler finds, per signal, the record of the
// watch that holds it (gHolder, the top of a stack whose lower entries each
// record keeps for its End). A record is plain atomics: the first signal,
// a bit per signal seen, their order, the child to forward to, and the
// write end of the watch's wake pipe. Whoever takes a record, a forwarded
// PID or a function of last words away from the handler first unhooks it
// and then waits until gInHandler, the number of handlers running right
// now, is 0: a handler that could still see the old value has finished by
// then. A handler never blocks (a write to a non-blocking pipe, a kill, a
// tcsetattr), so that wait is short.
//
// The handler itself is set per signal while anything uses it (a watch, a
// registration of last words), and the disposition from before is kept for
// the signals nobody holds: an ending signal says the last words first,
// then the disposition from before gets it (a function is called, the
// default action is taken by raising the signal under it once more).

namespace process {

struct SignalHold::Record {
  int wakeFd = -1;
  uint64_t notifyMask = 0;
  uint64_t cancelOnlyMask = 0;
  std::atomic<int> first{0};
  std::atomic<int> firstEnding{0};  // the first that is not cancelOnly
  std::atomic<uint64_t> seen{0};
  std::atomic<pid_t> forward{0};
  // The child forwarded to is in our process group: a signal the terminal
  // sent to the group has reached it already.
  std::atomic<bool> forwardInGroup{false};
  std::atomic<int> forwardFd{-1};  // the child's pidfd, when it has one
  uint64_t heldMask = 0;           // the signals it holds; under gMu
};

namespace {

bool IsEndingSignal(int sig) {
  return std::find(std::begin(kEndingSignals), std::end(kEndingSignals), sig) != std::end(kEndingSignals);
}

constexpr uint64_t Bit(int sig) { return uint64_t{1} << (sig - 1); }

bool Holdable(int sig) { return sig > 0 && sig < NSIG && sig <= 64; }

std::atomic<SignalHold::Record*> gHolder[NSIG];
std::atomic<int> gInHandler{0};

constexpr int kMaxLastWords = 4;
std::atomic<void (*)()> gLastWords[kMaxLastWords];
std::atomic<void (*)()> gResumeWords[kMaxLastWords];
std::atomic<int> gLastWordCount{0};

// The handler's installation, per signal, under gMu (never touched by the
// handler but for gBefore, which is written only while the handler is not
// set for that signal).
std::mutex gMu;
int gUsers[NSIG];
struct sigaction gBefore[NSIG];
// For each registration of last words, which ending signals it set the
// handler for (an ignored one is left alone).
// The signals the words set the handler for: the ending ones, and for words
// that also take the terminal again, the stop and the continue after it.
constexpr int kWordSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGCONT};
bool gWordsUse[kMaxLastWords][std::size(kWordSignals)];

// Set while the program is stopped with the terminal given back, until the
// words that take it again were said.
std::atomic<bool> gStopped{false};

// The holds that live, oldest first, under gMu: each signal's holder is
// the newest one that holds it, whatever order they end in.
std::vector<SignalHold::Record*> gHolds;

// The signal that decided how the program ends (0: none yet), and the
// spans in which the first one decides (EndingSignalSpan), under gMu. While
// one is decided, the handler stays set for the ending signals whose
// disposition from before is the default end (gKeptForDecision), and drops
// them.
std::atomic<int> gDecided{0};
int gSpans = 0;
bool gKeptForDecision[NSIG];

// Whether a Start watch lives: there is one at a time.
std::atomic<bool> gStarted{false};

bool ByDefault(const struct sigaction& action) {
  return (action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == SIG_DFL;
}

// Gives `sig` its default action back and raises it: it takes that action
// at once, or, where it stays blocked (in its own handler), once unblocked.
void RaiseByDefault(int sig, bool unblock = false) {
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  sigaction(sig, &byDefault, nullptr);
  if (unblock) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  }
  raise(sig);
}

// Signals whose default action ignores them.
bool DefaultIgnores(int sig) { return sig == SIGCHLD || sig == SIGURG || sig == SIGWINCH || sig == SIGCONT; }

// Sends `sig` to a child: through its pidfd when it has one, which can
// never reach another process that got its PID after it was reaped.
void PassTo(int pidfd, pid_t pid, int sig) {
  if (pidfd >= 0) {
    (void)::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0);
  } else {
    ::kill(pid, sig);
  }
}

// Whether a signal came from the terminal (Ctrl+C, Ctrl+\\, a hang-up):
// the kernel sent it to the whole foreground process group.
bool FromTheTerminal(const siginfo_t* info) { return info != nullptr && info->si_code == SI_KERNEL; }

void Deliver(SignalHold::Record& r, int sig, const siginfo_t* info) {
  if ((r.notifyMask & Bit(sig)) == 0) {
    int none = 0;
    r.first.compare_exchange_strong(none, sig);
    int noneEnding = 0;
    if ((r.cancelOnlyMask & Bit(sig)) == 0) r.firstEnding.compare_exchange_strong(noneEnding, sig);
    r.seen.fetch_or(Bit(sig));
    // Each signal reaches a child once: one the terminal sent to our group
    // has reached a child in it already.
    if (const pid_t pid = r.forward.load(); pid > 0 && !(r.forwardInGroup.load() && FromTheTerminal(info))) {
      PassTo(r.forwardFd.load(), pid, sig);
    }
  }
  const auto byte = static_cast<unsigned char>(sig);
  (void)!::write(r.wakeFd, &byte, 1);
}

void SayLastWords() {
  for (int i = std::min(gLastWordCount.load(), kMaxLastWords) - 1; i >= 0; --i) {
    if (void (*say)() = gLastWords[i].load()) say();
  }
}

// Whether this process's group is the foreground of its terminal (or it has
// none): only then is the terminal ours to take again.
bool InTheForeground() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (const pid_t group = tcgetpgrp(fd); group >= 0) return group == getpgrp();
  }
  return true;
}

// Once continued in the foreground: the terminal is taken again, oldest
// words first (the mode before the screen drawn in it).
void ResumeWords() {
  if (!gStopped.load() || !InTheForeground() || !gStopped.exchange(false)) return;
  const int count = std::min(gLastWordCount.load(), kMaxLastWords);
  for (int i = 0; i < count; ++i) {
    if (void (*resume)() = gResumeWords[i].load()) resume();
  }
}

// A stop (SIGTSTP from outside, or Ctrl+Z where the terminal's keys make
// signals) while the terminal is changed: it is given back first, then the
// process stops by the signal's own default action, and once continued it
// is taken again (here, or by the continue's handler when the process goes
// on in the background first and is brought to the foreground later).
void StopWithTheTerminalBack() {
  gStopped.store(true);
  SayLastWords();
  struct sigaction ours {};
  sigaction(SIGTSTP, nullptr, &ours);
  sigset_t before;
  pthread_sigmask(SIG_SETMASK, nullptr, &before);
  // Stopped in here; a process group without a parent shell is not
  // stopped at all.
  RaiseByDefault(SIGTSTP, /*unblock=*/true);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  sigaction(SIGTSTP, &ours, nullptr);
  ResumeWords();
}

// The disposition from before the handler gets the signal.
void PassOn(int sig, siginfo_t* info, void* context) {
  const struct sigaction& before = gBefore[sig];
  if ((before.sa_flags & SA_SIGINFO) != 0) {
    if (before.sa_sigaction != nullptr) before.sa_sigaction(sig, info, context);
    return;
  }
  if (before.sa_handler == SIG_IGN) return;
  if (before.sa_handler == SIG_DFL) {
    // Raised under the default action, the signal waits until this
    // handler returns (it is blocked while the handler runs) and then
    // takes that action.
    if (!DefaultIgnores(sig)) RaiseByDefault(sig);
    return;
  }
  before.sa_handler(sig);
}

void OnSignal(int sig, siginfo_t* info, void* context) {
  const int saved = errno;
  gInHandler.fetch_add(1);
  if (sig == SIGCONT) ResumeWords();
  if (sig == SIGTSTP && gHolder[sig].load() == nullptr) {
    StopWithTheTerminalBack();
  } else if (SignalHold::Record* holder = gHolder[sig].load()) {
    Deliver(*holder, sig, info);
  } else if (IsEndingSignal(sig) && gDecided.load() != 0 && ByDefault(gBefore[sig])) {
    // The program's end is decided already: a later signal changes nothing.
  } else {
    if (IsEndingSignal(sig)) SayLastWords();
    PassOn(sig, info, context);
  }
  gInHandler.fetch_sub(1);
  errno = saved;
}

// Returns once no handler runs that may still see what was just unhooked.
void Quiesce() {
  while (gInHandler.load() != 0) std::this_thread::yield();
}

// Sets the handler for `sig` unless it is set already; false for a signal
// that the process ignores or that cannot be handled. With gMu held.
bool UseLocked(int sig) {
  if (!Holdable(sig)) return false;
  if (gUsers[sig] == 0) {
    struct sigaction current {};
    // A signal the process ignores stays ignored (a hang-up under nohup):
    // held, it would end a wait or a screen that it must not.
    if (sigaction(sig, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) return false;
    gBefore[sig] = current;
    struct sigaction ours {};
    ours.sa_sigaction = OnSignal;
    ours.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&ours.sa_mask);
    for (const int ending : kEndingSignals) sigaddset(&ours.sa_mask, ending);
    sigaddset(&ours.sa_mask, SIGWINCH);
    if (sigaction(sig, &ours, nullptr) != 0) return false;
  }
  ++gUsers[sig];
  return true;
}

void UnuseLocked(int sig) {
  if (--gUsers[sig] == 0) sigaction(sig, &gBefore[sig], nullptr);
}

// Makes the newest hold that holds `sig` its holder. With gMu held.
void RehookLocked(int sig) {
  SignalHold::Record* top = nullptr;
  for (auto it = gHolds.rbegin(); it != gHolds.rend() && top == nullptr; ++it) {
    if (((*it)->heldMask & Bit(sig)) != 0) top = *it;
  }
  gHolder[sig].store(top);
}

// Makes `r` the holder of each of `signals` it can hold, until UnhookLocked;
// the ones it took over are added to `held`. With gMu held.
void HoldLocked(SignalHold::Record& r, const std::vector<int>& signals, std::vector<int>& held) {
  for (const int sig : signals) {
    if (std::find(held.begin(), held.end(), sig) != held.end() || !UseLocked(sig)) continue;
    r.heldMask |= Bit(sig);
    held.push_back(sig);
  }
  gHolds.push_back(&r);
  for (const int sig : held) RehookLocked(sig);
}

// Takes `r` away from the handler: once this returns, no handler uses it.
// Its signals stay handled until UnuseAllLocked. With gMu held.
void UnhookLocked(SignalHold::Record& r, const std::vector<int>& held) {
  std::erase(gHolds, &r);
  r.heldMask = 0;
  for (const int sig : held) RehookLocked(sig);
  Quiesce();
}

void UnuseAllLocked(const std::vector<int>& held) {
  for (const int sig : held) UnuseLocked(sig);
}

// `sig`, an ending signal a watch took, decides how the program ends,
// unless one did already or no span is open. With gMu held.
void DecideLocked(int sig) {
  if (gSpans == 0 || sig == 0 || !IsEndingSignal(sig) || gDecided.load() != 0) return;
  for (const int ending : kEndingSignals) {
    if (!UseLocked(ending)) continue;
    if (ByDefault(gBefore[ending])) {
      gKeptForDecision[ending] = true;
    } else {
      UnuseLocked(ending);  // a handler of the caller's still gets it
    }
  }
  gDecided.store(sig);
}

// What the handler does with `sig`, for a signal that came earlier and is
// taken only now.
void TakeLate(int sig) {
  siginfo_t info{};
  info.si_signo = sig;
  info.si_code = SI_USER;
  OnSignal(sig, &info, nullptr);
}

}  // namespace

std::string SignalName(int sig) {
  const char* name = ::sigabbrev_np(sig);
  return name != nullptr ? std::string("SIG") + name : std::to_string(sig);
}

core::Error SignalEndError(int signal) { return core::Error::Typed("", SignalEnd{signal}); }

// ---- SignalHold -------------------------------------------------------------------

SignalHold::SignalHold() = default;

core::Result<std::unique_ptr<SignalHold>> SignalHold::Begin(Options options) {
  std::unique_ptr<SignalHold> h(new SignalHold());
  h->record_ = std::make_unique<Record>();
  auto wake = core::Pipe::Open(O_CLOEXEC | O_NONBLOCK);
  if (!wake) return core::Fail(core::Error::Wrap("watching for signals", wake.error()));
  h->wake_ = *std::move(wake);
  h->awaitFd_ = h->wake_.read.Get();
  Record& r = *h->record_;
  r.wakeFd = h->wake_.write.Get();
  std::vector<int> signals = options.signals;
  for (const int sig : options.cancelOnly) {
    if (Holdable(sig)) r.cancelOnlyMask |= Bit(sig);
  }
  for (const int sig : options.notify) {
    if (Holdable(sig)) r.notifyMask |= Bit(sig);
    signals.push_back(sig);
  }
  std::lock_guard lock(gMu);
  HoldLocked(r, signals, h->held_);
  return h;
}

SignalHold::~SignalHold() { End(); }

int SignalHold::caught() const { return record_->first.load(); }

int SignalHold::ending() const { return record_->firstEnding.load(); }

bool SignalHold::notifies(int sig) const { return Holdable(sig) && (record_->notifyMask & Bit(sig)) != 0; }

std::vector<int> SignalHold::received() const {
  std::vector<int> signals;
  const uint64_t seen = record_->seen.load();
  for (int sig = 1; sig <= 64; ++sig) {
    if ((seen & Bit(sig)) != 0) signals.push_back(sig);
  }
  return signals;
}

std::vector<int> SignalHold::Take() {
  std::vector<int> signals;
  unsigned char bytes[64];
  ssize_t got = 0;
  while ((got = ::read(wake_.read.Get(), bytes, sizeof bytes)) > 0) signals.insert(signals.end(), bytes, bytes + got);
  return signals;
}

void SignalHold::Forward(pid_t pid, int pidfd, bool inOurGroup) {
  record_->forwardFd.store(pidfd);
  record_->forwardInGroup.store(inOurGroup);
  record_->forward.store(pid);
  // A signal that came before found no child; one that comes right now may
  // reach it twice, which ends it no differently.
  for (const int sig : received()) PassTo(pidfd, pid, sig);
}

void SignalHold::StopForwarding() {
  record_->forward.store(0);
  Quiesce();
  record_->forwardFd.store(-1);
}

int SignalHold::Settle() {
  if (ended_ || held_.empty()) return caught();
  // Blocked here, a signal still pending for the process (or this thread)
  // is taken off without the handler, and recorded as the handler would.
  sigset_t set;
  sigemptyset(&set);
  for (const int sig : held_) sigaddset(&set, sig);
  sigset_t before;
  if (pthread_sigmask(SIG_BLOCK, &set, &before) == 0) {
    const timespec none{0, 0};
    siginfo_t info{};
    for (int sig; (sig = sigtimedwait(&set, &info, &none)) > 0;) Deliver(*record_, sig, &info);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
  }
  return caught();
}

bool SignalHold::AwaitSignal(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  pollfd p{awaitFd_, POLLIN, 0};
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const int ready = ::poll(&p, 1, static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0)));
    if (ready > 0) return true;
    if (ready == 0 || errno != EINTR) return false;
  }
}

int SignalHold::End() {
  if (ended_) return caught();
  Settle();
  ended_ = true;
  // A signal from here on does what it did before the hold.
  std::lock_guard lock(gMu);
  DecideLocked(ending());
  UnhookLocked(*record_, held_);
  UnuseAllLocked(held_);
  return caught();
}

// ---- SignalWatch ------------------------------------------------------------------

// A started watch's thread: it takes in what the hold's handler wrote,
// cancels the context and calls back for the notify signals, and then
// says so on `acted`, which the hold's AwaitSignal waits for.
struct SignalWatch::Thread {
  std::function<void()> onNotify;
  core::Pipe stop;   // written to end the thread
  core::Pipe acted;  // a byte after each wake the thread acted on
  std::thread thread;
};

SignalWatch::SignalWatch() = default;

core::Result<std::unique_ptr<SignalWatch>> SignalWatch::Start(const core::Context& parent, Options options) {
  if (gStarted.exchange(true)) return core::Fail("watching for signals: a watch is already running");
  std::unique_ptr<SignalWatch> w(new SignalWatch());
  w->thread_ = std::make_unique<Thread>();
  w->thread_->onNotify = std::move(options.onNotify);
  auto [ctx, cancel] = core::WithCancel(parent);
  w->ctx_ = ctx;
  w->cancel_ = cancel;
  // From here on End gives the place back.
  w->hold_ = TRY(SignalHold::Begin(std::move(options)));
  auto stop = core::Pipe::Open(O_CLOEXEC);
  if (!stop) return core::Fail(core::Error::Wrap("watching for signals", stop.error()));
  w->thread_->stop = *std::move(stop);
  auto acted = core::Pipe::Open(O_CLOEXEC | O_NONBLOCK);
  if (!acted) return core::Fail(core::Error::Wrap("watching for signals", acted.error()));
  w->thread_->acted = *std::move(acted);
  w->hold_->awaitFd_ = w->thread_->acted.read.Get();
  w->thread_->thread = TRY(core::StartThread([raw = w.get()] { raw->Watch(); }));
  return w;
}

SignalWatch::~SignalWatch() {
  End();
  cancel_();  // releases the child context's hold on its parent
}

void SignalWatch::Watch() {
  Thread& t = *thread_;
  pollfd fds[2] = {{hold_->ReadFd(), POLLIN, 0}, {t.stop.read.Get(), POLLIN, 0}};
  for (;;) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    bool notified = false;
    for (const int sig : hold_->Take()) notified = notified || hold_->notifies(sig);
    if (caught() != 0) cancel_();
    if (notified && t.onNotify) t.onNotify();
    const char byte = 1;
    (void)!::write(t.acted.write.Get(), &byte, 1);
  }
}

int SignalWatch::End() {
  if (ended_) return caught();
  ended_ = true;
  if (hold_) hold_->End();
  if (thread_->thread.joinable()) {
    const char byte = 1;
    (void)!::write(thread_->stop.write.Get(), &byte, 1);
    thread_->thread.join();
  }
  gStarted.store(false);
  if (!hold_) return 0;
  if (caught() != 0) cancel_();
  return caught();
}

// ---- deferred signals -------------------------------------------------------------

DeferredSignals::DeferredSignals() : record_(std::make_unique<SignalHold::Record>()) {
  std::lock_guard lock(gMu);
  HoldLocked(*record_, {std::begin(kEndingSignals), std::end(kEndingSignals)}, held_);
}

DeferredSignals::~DeferredSignals() {
  std::lock_guard lock(gMu);
  UnhookLocked(*record_, held_);
  // Taken while the handler is still set, so that the disposition from
  // before is the one it keeps.
  if (const int sig = record_->first.load(); sig != 0) TakeLate(sig);
  UnuseAllLocked(held_);
}

// ---- the span in which the first ending signal decides ---------------------------

EndingSignalSpan::EndingSignalSpan() {
  std::lock_guard lock(gMu);
  ++gSpans;
}

EndingSignalSpan::~EndingSignalSpan() {
  if (kept_) return;
  std::lock_guard lock(gMu);
  assert(gSpans > 0);
  if (--gSpans > 0) return;
  for (const int sig : kEndingSignals) {
    if (gKeptForDecision[sig]) UnuseLocked(sig);
    gKeptForDecision[sig] = false;
  }
  gDecided.store(0);
}

// ---- last words -----------------------------------------------------------------

void AddLastWords(void (*say)(), void (*resume)()) {
  std::lock_guard lock(gMu);
  const int at = gLastWordCount.load();
  assert(at < kMaxLastWords && "more last words than the terminal layer registers");
  if (at >= kMaxLastWords) return;
  gLastWords[at].store(say);
  gResumeWords[at].store(resume);
  gLastWordCount.store(at + 1);
  for (size_t i = 0; i < std::size(kWordSignals); ++i) {
    const bool stopping = kWordSignals[i] == SIGTSTP || kWordSignals[i] == SIGCONT;
    gWordsUse[at][i] = (!stopping || resume != nullptr) && UseLocked(kWordSignals[i]);
  }
}

void RemoveLastWords(void (*say)()) {
  std::lock_guard lock(gMu);
  int at = gLastWordCount.load() - 1;
  while (at >= 0 && gLastWords[at].load() != say) --at;
  assert(at >= 0 && "last words removed that were never added");
  if (at < 0) return;
  gLastWords[at].store(nullptr);
  gResumeWords[at].store(nullptr);
  // Only the top goes; a slot below it that was left empty goes with it.
  int count = gLastWordCount.load();
  while (count > 0 && gLastWords[count - 1].load() == nullptr) --count;
  gLastWordCount.store(count);
  Quiesce();
  for (size_t i = 0; i < std::size(kWordSignals); ++i) {
    if (gWordsUse[at][i]) UnuseLocked(kWordSignals[i]);
    gWordsUse[at][i] = false;
  }
}

void DieBySignal(int sig) { RaiseByDefault(sig, /*unblock=*/true); }

}  // namespace process
