#include "internal/term/program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "core/file_descriptor.h"
#include "core/io.h"
#include "core/os_error.h"
#include "core/thread.h"
#include "internal/process/signals.h"
#include "internal/term/console.h"
#include "internal/term/turn.h"
#include "internal/term/width.h"

// The loop is one thread (the caller's) polling three things: the key input,
// a pipe that command tasks and the context's cancellation write to when a
// message is ready, and the pipe of the signal hold (process::SignalHold),
// where the signal thread writes each signal's number. A frame is drawn
// only while the terminal is the program's (term/turn.h): while a stop gave
// it back and it was not taken again, or another job holds the terminal's
// foreground, nothing is drawn, and a frame waits for a terminal that takes
// no more only until a signal comes.
// Timers need no thread: the poll's limit is the next timer's due time.

namespace term {

// ---- commands --------------------------------------------------------------------

Cmd Run(std::function<Msg(const core::Context&)> work, std::function<Msg(const core::Error&)> refused) {
  Cmd c;
  if (!work) return c;
  c.kind = Cmd::Kind::Run;
  c.run = std::move(work);
  c.refused = std::move(refused);
  return c;
}

Cmd Batch(std::vector<Cmd> cmds) {
  std::erase_if(cmds, [](const Cmd& c) { return !c; });
  if (cmds.empty()) return {};
  if (cmds.size() == 1) return std::move(cmds.front());
  Cmd c;
  c.kind = Cmd::Kind::Batch;
  c.batch = std::move(cmds);
  return c;
}

Cmd Timer(std::chrono::milliseconds after, std::function<Msg(core::Time fired)> fire) {
  Cmd c;
  c.kind = Cmd::Kind::Timer;
  c.after = after;
  c.fire = std::move(fire);
  return c;
}

Cmd Quit() {
  Cmd c;
  c.kind = Cmd::Kind::Quit;
  return c;
}

// ---- the loop -----------------------------------------------------------------------

namespace {

// Whether a program is running: there is one at a time.
std::atomic<bool> gRunning{false};

// The running program's screen as a stop must leave it and a continue
// take it again (term::AddWords): its descriptor, whether it shows
// the alternate screen, whether it hides the cursor.
std::atomic<int> gScreenFd{-1};
std::atomic<bool> gScreenAlt{false};
std::atomic<bool> gScreenDrawn{false};

void LeaveScreen(const TerminalTurn& turn) {
  if (!gScreenDrawn.load()) return;
  const int fd = gScreenFd.load();
  if (gScreenAlt.load()) turn.Write(fd, "\x1b[?1049l");
  turn.Write(fd, kShowCursor);
}

void TakeScreen(const TerminalTurn& turn) {
  if (!gScreenDrawn.load()) return;
  const int fd = gScreenFd.load();
  turn.Write(fd, kHideCursor);
  if (gScreenAlt.load()) turn.Write(fd, "\x1b[?1049h");
}

// How often a loop whose terminal another job has looks whether it is
// back.
constexpr std::chrono::milliseconds kLookForTheTerminal{200};

// How long the screen's last bytes may take to go out once the loop ended:
// a terminal that stops reading must not hold up the program's end.
constexpr std::chrono::milliseconds kRestoreLimit{500};

void Drain(int fd) {
  char buf[64];
  while (read(fd, buf, sizeof buf) > 0) {
  }
}

std::vector<std::string_view> SplitFrame(std::string_view text) {
  std::vector<std::string_view> lines;
  for (;;) {
    size_t nl = text.find('\n');
    lines.push_back(text.substr(0, nl));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

// Draws frames: on the alternate screen from its top left corner, on the
// normal screen over the previous normal frame. Every frame is built whole,
// but only the rows that differ from what the screen shows are written: the
// renderer keeps each screen's rows as it wrote them and moves the cursor to
// a changed row (absolutely on the alternate screen, relative to the last
// row on the normal one, where the frame's place is not known). A row
// shorter than the screen is followed by an erase to its end (not a full
// one: at the last column an erase would take the row's last character with
// it); rows of a previous, longer frame are erased one by one. A row is
// written on its own, so a frame styles each of its lines on its own (as
// term::Style and Tint do): attributes left open at the end of one line do
// not reach the next changed one. After a resize every row is written anew.
class Renderer {
 public:
  explicit Renderer(int fd) : fd_(fd) {}

  void Resize(int width, int height) {
    width_ = width;
    height_ = height;
    clear_ = true;
  }

  /// After a stop: the screen may show anything, so the next frame is
  /// written whole, on an alternate screen that starts out empty.
  void Redraw() {
    clear_ = true;
    altRows_.clear();
  }

  /// The bytes that turn the screen into `frame`; empty when it shows it
  /// already.
  std::string Next(const Frame& frame) {
    if (drawn_ && !clear_ && frame.text == last_.text && frame.altScreen == last_.altScreen) return "";
    std::string out;
    if (!drawn_) out += kHideCursor;
    if (frame.altScreen != alt_) {
      out += frame.altScreen ? "\x1b[?1049h" : "\x1b[?1049l";
      alt_ = frame.altScreen;
      gScreenAlt.store(alt_);
      if (alt_) altRows_.clear();  // the alternate screen starts out empty
    }
    std::vector<std::string_view> lines = SplitFrame(frame.text);
    if (height_ > 0 && lines.size() > static_cast<size_t>(height_)) lines.resize(static_cast<size_t>(height_));
    std::vector<std::string> rows;
    rows.reserve(lines.size());
    for (std::string_view line : lines) {
      const size_t w = DisplayWidth(line);
      if (width_ > 0 && w > static_cast<size_t>(width_)) {
        rows.push_back(Truncate(line, static_cast<size_t>(width_)));
      } else {
        std::string row(line);
        if (width_ <= 0 || w < static_cast<size_t>(width_)) row += "\x1b[K";
        rows.push_back(std::move(row));
      }
    }
    std::vector<std::string>& previous = alt_ ? altRows_ : normalRows_;
    if (alt_) {
      DrawAlt(out, previous, rows);
    } else {
      DrawNormal(out, previous, rows);
    }
    previous = std::move(rows);
    drawn_ = true;
    gScreenDrawn.store(true);
    clear_ = false;
    last_ = frame;
    return out;
  }

  /// Draws `frame` while the terminal is the program's; otherwise (given
  /// back at a stop, another job in its foreground) draws nothing, and the
  /// first frame once it is ours again is written whole. A terminal that
  /// takes no more is waited for until `interruptFd` (the loop's signals)
  /// turns readable; the frame is then given up, and the next is whole.
  core::Status Draw(const Frame& frame, int interruptFd) {
    bool ours = false;
    {
      TerminalTurn turn;
      if (turn.Reclaim(fd_)) Redraw();
      ours = turn.Ours(fd_);
    }
    if (!ours) {
      Redraw();
      return core::Ok();
    }
    const std::string out = Next(frame);
    if (out.empty()) return core::Ok();
    switch (WriteToTerminal(fd_, out, {.interruptFd = interruptFd})) {
      case Written::All:
        return core::Ok();
      case Written::Failed:
        return core::Fail(std::string("writing to the terminal: ") + core::ErrnoReason(errno));
      case Written::NotOurs:
      case Written::Interrupted:
      case Written::TimedOut:
        Redraw();
        return core::Ok();
    }
    return core::Ok();
  }

  /// Puts the screen back (Restore) while the terminal is the program's,
  /// within kRestoreLimit.
  void End() {
    if (std::string restore = Restore(); !restore.empty()) {
      (void)WriteToTerminal(fd_, restore, {.deadline = std::chrono::steady_clock::now() + kRestoreLimit});
    }
  }

  /// What puts the screen back: the normal screen with the cursor below the
  /// last frame drawn there, and the cursor shown.
  std::string Restore() const {
    if (!drawn_) return "";
    std::string out;
    if (alt_) out += "\x1b[?1049l";
    if (!normalRows_.empty()) out += "\r\n";
    out += kShowCursor;
    return out;
  }

 private:
  static void Move(std::string& out, char direction, size_t n) {
    if (n == 0) return;
    out += "\x1b[";
    if (n > 1) out += std::to_string(n);
    out += direction;
  }

  void DrawAlt(std::string& out, const std::vector<std::string>& previous, const std::vector<std::string>& rows) {
    if (clear_) out += "\x1b[H\x1b[2J";
    const bool all = clear_;
    std::optional<size_t> at;  // the row the cursor is on, once one was written
    for (size_t i = 0; i < rows.size(); ++i) {
      if (!all && i < previous.size() && previous[i] == rows[i]) continue;
      if (at && *at + 1 == i) {
        out += "\r\n";
      } else {
        out += "\x1b[" + std::to_string(i + 1) + "H";
      }
      out += rows[i];
      at = i;
    }
    if (!all) {
      for (size_t i = rows.size(); i < previous.size(); ++i) out += "\x1b[" + std::to_string(i + 1) + "H\x1b[2K";
    }
  }

  // Between draws the cursor stays on the frame's last row; every row is
  // written from its first column.
  void DrawNormal(std::string& out, const std::vector<std::string>& previous, const std::vector<std::string>& rows) {
    size_t at = previous.empty() ? 0 : previous.size() - 1;
    auto moveTo = [&](size_t row) {
      if (row < at) Move(out, 'A', at - row);
      if (row > at) Move(out, 'B', row - at);
      at = row;
    };
    // The rows on screen: the previous frame's, or the cursor's own row.
    const size_t existing = std::max<size_t>(previous.size(), 1);
    for (size_t i = 0; i < rows.size(); ++i) {
      if (i < existing) {
        if (!clear_ && i < previous.size() && previous[i] == rows[i]) continue;
        moveTo(i);
        out += '\r';
      } else {
        // Below the previous frame: a new row, made by a line feed.
        moveTo(i - 1);
        out += "\r\n";
        at = i;
      }
      out += rows[i];
    }
    for (size_t i = rows.size(); i < previous.size(); ++i) {
      moveTo(i);
      out += "\r\x1b[2K";
    }
    moveTo(rows.empty() ? 0 : rows.size() - 1);
  }

  int fd_;
  int width_ = 0, height_ = 0;
  bool drawn_ = false, alt_ = false, clear_ = false;
  std::vector<std::string> altRows_, normalRows_;
  Frame last_;
};

// The threads that run the commands' tasks. A task goes to an idle thread
// when there is one and to a new one otherwise, so tasks never wait for each
// other; a thread that finishes stays for the next task (a followed log
// hands over a batch many times a second, and starting a thread costs far
// more than that), up to kMaxIdle of them; further ones end and are joined
// when the next task starts. Stop lets every started task finish, then ends
// and joins all threads. Only the loop's thread starts tasks.
class TaskPool {
 public:
  ~TaskPool() { Stop(); }

  /// Runs `fn` on a thread of the pool; an error when there is no idle
  /// thread and the system refuses a new one (`fn` then never runs).
  core::Status Start(std::function<void()> fn) {
    std::unique_lock lock(mu_);
    Reap(lock);
    queue_.push_back(std::move(fn));
    // Every waiting thread takes tasks until the queue is empty, so as many
    // waiting threads as queued tasks are enough.
    if (waiting_ >= queue_.size()) {
      lock.unlock();  // the woken thread takes the lock at once
      ready_.notify_one();
      return core::Ok();
    }
    workers_.emplace_back();
    auto self = std::prev(workers_.end());
    // The lock is held: no thread can take the task before the start is known.
    auto thread = core::StartThread([this, self] { Work(self); });
    if (!thread) {
      workers_.erase(self);
      queue_.pop_back();
      return core::Fail(std::move(thread).error());
    }
    self->thread = std::move(*thread);
    return core::Ok();
  }

  void Stop() {
    std::unique_lock lock(mu_);
    stopping_ = true;
    ready_.notify_all();
    lock.unlock();
    for (Worker& w : workers_) w.thread.join();
    workers_.clear();
    lock.lock();
    stopping_ = false;
  }

 private:
  static constexpr size_t kMaxIdle = 4;
  struct Worker {
    std::thread thread;
    bool done = false;
  };

  void Work(std::list<Worker>::iterator self) {
    std::unique_lock lock(mu_);
    for (;;) {
      while (!queue_.empty()) {
        std::function<void()> fn = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        fn();
        fn = nullptr;  // the task's captures go before the lock is taken again
        lock.lock();
      }
      if (stopping_ || waiting_ >= kMaxIdle) break;
      ++waiting_;
      ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      --waiting_;
    }
    self->done = true;
  }

  // Joins the threads that ended on their own.
  void Reap(std::unique_lock<std::mutex>& lock) {
    std::list<Worker> ended;
    for (auto it = workers_.begin(); it != workers_.end();) {
      auto next = std::next(it);
      if (it->done) ended.splice(ended.end(), workers_, it);
      it = next;
    }
    if (ended.empty()) return;
    lock.unlock();
    for (Worker& w : ended) w.thread.join();
    lock.lock();
  }

  std::mutex mu_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  size_t waiting_ = 0;
  bool stopping_ = false;
  std::list<Worker> workers_;
};

class Loop {
 public:
  Loop(const core::Context& ctx, Model& model, ProgramOptions options)
      : ctx_(ctx), model_(model), opts_(std::move(options)), renderer_(opts_.outFd) {
    auto [progCtx, cancel] = core::WithCancel(core::Context::Background());
    progCtx_ = progCtx;
    cancelTasks_ = cancel;
  }

  ~Loop() {
    cancelTasks_();
    tasks_.Stop();
  }

  core::Status Run() {
    auto wake = core::Pipe::Open(O_CLOEXEC | O_NONBLOCK);
    if (!wake) return core::Fail(core::Error::Wrap("terminal program", wake.error()));
    wake_ = *std::move(wake);
    if (gRunning.exchange(true)) return core::Fail("terminal program: another one is running");
    running_ = true;
    // The mode before the hold, and back in reverse: the signals that the
    // mode would put the terminal back for are the loop's while it runs.
    if (opts_.inFd >= 0 && IsTerminal(opts_.inFd)) {
      auto raw = RawMode::Enable(opts_.inFd);
      if (!raw) {
        Release();
        return core::Fail(raw.error());
      }
      raw_.emplace(std::move(*raw));
    }
    // Newer than the raw mode's: a stop leaves the screen before the mode.
    gScreenFd.store(opts_.outFd);
    gScreenAlt.store(false);
    gScreenDrawn.store(false);
    AddWords(opts_.outFd, LeaveScreen, TakeScreen);
    auto hold = process::SignalHold::Begin({.notify = {SIGWINCH, SIGCONT}});
    if (!hold) {
      RemoveWords(LeaveScreen);
      raw_.reset();
      Release();
      return core::Fail("terminal program: " + hold.error().message());
    }
    signals_ = *std::move(hold);
    core::Status result = Loop::Body();
    // The terminal first, whatever ended the loop; then the tasks, which
    // end with the program's context.
    renderer_.End();
    signal_ = signals_->End();
    signals_.reset();
    RemoveWords(LeaveScreen);
    Release();
    raw_.reset();
    cancelTasks_();
    tasks_.Stop();
    // The command ends by the signal, like every other one that took one:
    // the program does, once everything above the loop is cleaned up too.
    if (signal_ != 0) return core::Fail(process::SignalEndError(signal_));
    return result;
  }

 private:
  struct PendingTimer {
    core::Clock::time_point due;
    std::function<Msg(core::Time)> fire;
  };

  core::Status Body() {
    auto wakeOnCancel = ctx_.OnCancel([fd = wake_.write.Get()] {
      const char byte = 0;
      (void)!write(fd, &byte, 1);
    });
    Start(model_.Init());
    if (auto size = GetSize(opts_.outFd)) Deliver(WindowSizeMsg{size->columns, size->rows});
    TRY(renderer_.Draw(model_.View(), signals_->ReadFd()));
    KeyReader keys;
    // When the start of a key that waits for its rest is taken as it is;
    // never while none waits.
    constexpr core::Clock::time_point kNever = core::Clock::time_point::max();
    core::Clock::time_point escapeDue = kNever;
    int inFd = opts_.inFd;
    while (!quit_) {
      if (ctx_.Done()) return core::Fail(*ctx_.Err());
      int timeout = -1;
      auto limit = [&](core::Clock::time_point due) {
        auto ms = std::chrono::ceil<std::chrono::milliseconds>(due - core::Clock::now()).count();
        ms = std::max<long long>(ms, 0);
        if (timeout < 0 || ms < timeout) timeout = static_cast<int>(std::min<long long>(ms, 1 << 30));
      };
      for (const auto& t : timers_) limit(t.due);
      if (escapeDue != kNever) limit(escapeDue);
      // Keys are read only while the terminal is ours: a read from the
      // background would stop the program (SIGTTIN), and the keys there
      // are another job's. A shell's fg of a job that runs in the
      // background sends no signal, so meanwhile the loop looks again now
      // and then whether the terminal is back.
      const bool keysOurs = inFd >= 0 && KeysOurs(inFd);
      if (inFd >= 0 && !keysOurs) limit(core::Clock::now() + kLookForTheTerminal);
      pollfd fds[3] = {{wake_.read.Get(), POLLIN, 0}, {signals_->ReadFd(), POLLIN, 0}, {inFd, POLLIN, 0}};
      int n = poll(fds, keysOurs ? 3 : 2, timeout);
      if (n < 0 && errno != EINTR) return core::Fail(std::string("terminal program: ") + core::ErrnoReason(errno));
      if (n > 0 && fds[1].revents != 0) {
        for (const int sig : signals_->Arrivals()) {
          if (sig == SIGCONT) renderer_.Redraw();  // back from a stop: the screen is ours again
          if (sig != SIGWINCH && sig != SIGCONT) continue;
          if (auto size = GetSize(opts_.outFd)) Deliver(WindowSizeMsg{size->columns, size->rows});
        }
        if (signals_->caught() != 0) return core::Ok();
      }
      if (n > 0 && keysOurs && fds[2].revents != 0 && KeysOurs(inFd)) {
        char buf[4096];
        ssize_t got = read(inFd, buf, sizeof buf);
        if (got > 0) {
          keys.Add(std::string_view(buf, static_cast<size_t>(got)));
          escapeDue = kNever;
        } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
          inFd = -1;  // the input is gone: no more keys
        }
      }
      const bool flush = escapeDue != kNever && core::Clock::now() >= escapeDue;
      while (!quit_) {
        std::optional<KeyMsg> key = keys.Next(flush);
        if (!key) break;
        Deliver(*key);
      }
      if (flush || !keys.Waiting()) escapeDue = kNever;
      if (keys.Waiting() && escapeDue == kNever) escapeDue = core::Clock::now() + kKeyWait;
      FireTimers();
      if (n > 0 && fds[0].revents != 0) {
        Drain(wake_.read.Get());
        TakeMessages();
      }
      TRY(renderer_.Draw(model_.View(), signals_->ReadFd()));
    }
    return core::Ok();
  }

  // Whether the keys of `fd` are the program's to read; a terminal found
  // back in the program's foreground is taken again, its frame due whole.
  bool KeysOurs(int fd) {
    TerminalTurn turn;
    if (turn.Reclaim(fd)) renderer_.Redraw();
    return turn.Ours(fd);
  }

  void Deliver(const Msg& msg) {
    if (quit_ || !msg.has_value()) return;
    if (auto* size = MsgAs<WindowSizeMsg>(msg)) renderer_.Resize(size->width, size->height);
    Start(model_.Update(msg));
  }

  void Start(Cmd cmd) {
    switch (cmd.kind) {
      case Cmd::Kind::None:
        return;
      case Cmd::Kind::Quit:
        quit_ = true;
        return;
      case Cmd::Kind::Batch:
        for (Cmd& c : cmd.batch) Start(std::move(c));
        return;
      case Cmd::Kind::Timer:
        timers_.push_back({core::Clock::now() + cmd.after, std::move(cmd.fire)});
        return;
      case Cmd::Kind::Run: {
        std::function<Msg(const core::Error&)> refused = std::move(cmd.refused);
        core::Status started = tasks_.Start([this, work = std::move(cmd.run), ctx = progCtx_] {
          Post(work(ctx));
        });
        if (!started) {
          // No thread for the task: its message says so, on the next turn of the loop.
          Post(refused ? refused(started.error()) : Msg(TaskRefusedMsg{started.error()}));
        }
        return;
      }
    }
  }

  // Hands a task's message to the loop.
  void Post(Msg msg) {
    {
      std::lock_guard lock(mu_);
      inbox_.push_back(std::move(msg));
    }
    const char byte = 0;
    (void)!write(wake_.write.Get(), &byte, 1);
  }

  void FireTimers() {
    const auto now = core::Clock::now();
    std::vector<PendingTimer> due;
    for (auto it = timers_.begin(); it != timers_.end();) {
      if (it->due <= now) {
        due.push_back(std::move(*it));
        it = timers_.erase(it);
      } else {
        ++it;
      }
    }
    std::sort(due.begin(), due.end(), [](const PendingTimer& a, const PendingTimer& b) { return a.due < b.due; });
    for (auto& t : due) {
      if (quit_) return;
      core::Time at = opts_.now ? opts_.now() : core::Time::Now();
      Deliver(t.fire ? t.fire(at) : Msg{});
    }
  }

  void TakeMessages() {
    std::deque<Msg> inbox;
    {
      std::lock_guard lock(mu_);
      inbox.swap(inbox_);
    }
    for (Msg& msg : inbox) Deliver(msg);
  }

  void Release() {
    if (running_) gRunning.store(false);
    running_ = false;
  }

  core::Context ctx_;
  Model& model_;
  ProgramOptions opts_;
  Renderer renderer_;
  core::Context progCtx_ = core::Context::Background();
  core::CancelFunc cancelTasks_;
  std::optional<RawMode> raw_;
  core::Pipe wake_;
  std::unique_ptr<process::SignalHold> signals_;  // the ending signals and SIGWINCH, while the loop runs
  bool running_ = false;  // this loop is the program running
  int signal_ = 0;
  bool quit_ = false;
  std::vector<PendingTimer> timers_;
  std::mutex mu_;
  std::deque<Msg> inbox_;
  TaskPool tasks_;  // last: its threads end before the rest goes
};

}  // namespace

core::Status RunProgram(const core::Context& ctx, Model& model, ProgramOptions options) {
  Loop loop(ctx, model, std::move(options));
  return loop.Run();
}

}  // namespace term
