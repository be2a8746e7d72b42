#include "internal/term/turn.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <cerrno>
#include <vector>

#include "core/file_descriptor.h"
#include "core/io.h"
#include "internal/process/signals.h"

// Implementation details. A write that must not wait for ever goes to a
// descriptor of its own for the terminal, opened anew without blocking
// (/proc/self/fd/N opens the device again): the flags of the standard
// streams' file description are the shell's too and stay as they are. A
// partial write is followed by a wait for room with the turn let go; each
// piece is checked again before it goes.

namespace term {
namespace {

// How long the signal thread's words may take in all.
constexpr std::chrono::milliseconds kWordsLimit{500};

// The device of the program's controlling terminal, once a check saw it;
// 0 before.
std::atomic<dev_t> gControlling{0};

struct Words {
  int fd;
  Word say;
  Word resume;
};

// The turn is a flag under a mutex rather than a timed mutex, whose timed
// lock some thread checkers cannot see.
struct State {
  State();

  std::mutex mu;
  std::condition_variable freed;
  bool held = false;         // a TerminalTurn has it; under mu
  std::vector<Words> words;  // oldest first; under the turn
  bool givenBack = false;    // under the turn
};

State& St() {
  static State* const state = new State;  // the signal thread may use it while the process exits
  return *state;
}

// A child forked without exec has none of the threads that held the turn
// or its mutex at the fork: both are free in it.
State::State() {
  pthread_atfork([] { St().mu.lock(); }, [] { St().mu.unlock(); },
                 [] {
                   State& s = St();
                   s.held = false;
                   s.mu.unlock();
                 });
}

dev_t DeviceOf(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 ? st.st_rdev : 0;
}

// A descriptor of its own for the terminal `fd`, that never blocks; an
// empty one when it cannot be had.
core::FileDescriptor OpenNonBlocking(int fd) {
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  core::FileDescriptor own{::open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)};
  if (own && DeviceOf(own.Get()) != DeviceOf(fd)) own.Reset();
  return own;
}

// Waits until `fd` takes more, `limits.interruptFd` turns readable or the
// deadline passes.
Written AwaitRoom(int fd, const WriteLimits& limits) {
  for (;;) {
    int timeout = -1;
    if (limits.deadline) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(*limits.deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return Written::TimedOut;
      timeout = static_cast<int>(std::min<long long>(left.count(), 1 << 30));
    }
    pollfd fds[2] = {{fd, POLLOUT, 0}, {limits.interruptFd, POLLIN, 0}};
    const int n = ::poll(fds, limits.interruptFd >= 0 ? 2 : 1, timeout);
    if (n < 0 && errno != EINTR) return Written::Failed;
    if (n <= 0) continue;
    if (limits.interruptFd >= 0 && fds[1].revents != 0) return Written::Interrupted;
    if (fds[0].revents != 0) return Written::All;
  }
}

// Writes what it can of `data` to the non-blocking `fd` (or, without one,
// `blocking`): the bytes written, 0 when it takes none now, -1 on a failure.
ssize_t WriteSome(int fd, int blocking, std::string_view data) {
  for (;;) {
    const ssize_t n = ::write(fd >= 0 ? fd : blocking, data.data(), data.size());
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    return errno == EAGAIN ? 0 : -1;
  }
}

// The signal thread's words (process::SetTerminalWords), each within
// kWordsLimit. Nothing is said while the turn cannot be had by then.
void SayEnd() {
  TerminalTurn turn(std::chrono::steady_clock::now() + kWordsLimit);
  if (!turn.locked()) return;
  for (auto it = St().words.rbegin(); it != St().words.rend(); ++it) it->say(turn);
}

void SayStop() {
  TerminalTurn turn(std::chrono::steady_clock::now() + kWordsLimit);
  State& s = St();
  if (!turn.locked() || s.givenBack) return;
  bool any = false;
  for (auto it = s.words.rbegin(); it != s.words.rend(); ++it) {
    if (it->resume == nullptr) continue;
    it->say(turn);
    any = true;
  }
  if (any) turn.GiveAway();
}

void SayResume() {
  TerminalTurn turn(std::chrono::steady_clock::now() + kWordsLimit);
  if (!turn.locked() || St().words.empty()) return;
  turn.Reclaim(St().words.front().fd);
}

// Hands the words to the signal module, once, before the first are added.
void SetWordsOnce() {
  static const bool set = [] {
    process::SetTerminalWords({.end = SayEnd, .stop = SayStop, .resume = SayResume});
    return true;
  }();
  (void)set;
}

}  // namespace

bool InTheForeground(int fd) {
  const pid_t group = tcgetpgrp(fd);
  if (group >= 0) {
    gControlling.store(DeviceOf(fd));
    return group == getpgrp();
  }
  // No terminal at all (a pipe, a file) has no foreground to be out of; a
  // hung-up one answers EIO.
  if (isatty(fd) != 1) return errno != EIO;
  const dev_t device = DeviceOf(fd);
  return device != 0 && device != gControlling.load();
}

TerminalTurn::TerminalTurn() : locked_(true), deadline_(std::chrono::steady_clock::now() + kWordsLimit) {
  State& s = St();
  std::unique_lock lock(s.mu);
  s.freed.wait(lock, [&s] { return !s.held; });
  s.held = true;
}

TerminalTurn::TerminalTurn(std::chrono::steady_clock::time_point deadline) : deadline_(deadline) {
  State& s = St();
  std::unique_lock lock(s.mu);
  locked_ = s.freed.wait_until(lock, deadline, [&s] { return !s.held; });
  if (locked_) s.held = true;
}

TerminalTurn::~TerminalTurn() {
  if (!locked_) return;
  State& s = St();
  {
    std::lock_guard lock(s.mu);
    s.held = false;
  }
  s.freed.notify_one();
}

bool TerminalTurn::Reclaim(int fd) {
  State& s = St();
  if (!s.givenBack || !InTheForeground(fd)) return false;
  s.givenBack = false;
  for (const Words& w : s.words) {
    if (w.resume != nullptr) w.resume(*this);
  }
  return true;
}

bool TerminalTurn::Ours(int fd) const { return !St().givenBack && InTheForeground(fd); }

void TerminalTurn::GiveAway() {
  if (!St().words.empty()) St().givenBack = true;
}

bool TerminalTurn::Write(int fd, std::string_view data) const {
  if (!Ours(fd)) return false;
  if (isatty(fd) != 1) return static_cast<bool>(core::WriteAll(fd, data));
  const core::FileDescriptor own = OpenNonBlocking(fd);
  while (!data.empty()) {
    const ssize_t n = WriteSome(own ? own.Get() : -1, fd, data);
    if (n < 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
    if (n == 0 && AwaitRoom(own.Get(), {.deadline = deadline_}) != Written::All) return false;
  }
  return true;
}

void AddWords(int fd, Word say, Word resume) {
  SetWordsOnce();
  const TerminalTurn turn;
  St().words.push_back({fd, say, resume});
}

void RemoveWords(Word say) {
  const TerminalTurn turn;
  State& s = St();
  for (auto it = s.words.rbegin(); it != s.words.rend(); ++it) {
    if (it->say != say) continue;
    s.words.erase(std::next(it).base());
    break;
  }
  // Nothing is left to take again: what comes next starts afresh.
  if (s.words.empty()) s.givenBack = false;
}

Written WriteToTerminal(int fd, std::string_view data, const WriteLimits& limits) {
  // No terminal: nobody else's to draw on.
  if (isatty(fd) != 1) return core::WriteAll(fd, data) ? Written::All : Written::Failed;
  // Without a descriptor of its own the writes block, as a plain write does.
  const core::FileDescriptor own = OpenNonBlocking(fd);
  while (!data.empty()) {
    ssize_t n = 0;
    {
      TerminalTurn turn;
      turn.Reclaim(fd);
      if (!turn.Ours(fd)) return Written::NotOurs;
      n = WriteSome(own ? own.Get() : -1, fd, data);
    }
    if (n < 0) return Written::Failed;
    data.remove_prefix(static_cast<size_t>(n));
    if (n > 0) continue;
    if (const Written waited = AwaitRoom(own.Get(), limits); waited != Written::All) return waited;
  }
  return Written::All;
}

// ---- TerminalStream ---------------------------------------------------------------

TerminalStream::TerminalStream(std::ostream& out, int fd, std::optional<std::chrono::milliseconds> patience)
    : std::ostream(nullptr), buffer_(fd, patience) {
  if (fd < 0 || isatty(fd) != 1) {
    rdbuf(out.rdbuf());
    return;
  }
  out.flush();  // what it holds goes before
  rdbuf(&buffer_);
}

TerminalStream::~TerminalStream() { flush(); }

int TerminalStream::Buffer::sync() {
  if (pending_.empty()) return 0;
  WriteLimits limits;
  if (patience_) limits.deadline = std::chrono::steady_clock::now() + *patience_;
  const Written written = WriteToTerminal(fd_, pending_, limits);
  pending_.clear();
  // A terminal that is not the program's takes nothing, as it should; only
  // a failed write is the stream's failure.
  return written == Written::Failed ? -1 : 0;
}

TerminalStream::Buffer::int_type TerminalStream::Buffer::overflow(int_type c) {
  if (!traits_type::eq_int_type(c, traits_type::eof())) pending_.push_back(traits_type::to_char_type(c));
  return traits_type::not_eof(c);
}

std::streamsize TerminalStream::Buffer::xsputn(const char* s, std::streamsize n) {
  pending_.append(s, static_cast<size_t>(n));
  return n;
}

}  // namespace term
