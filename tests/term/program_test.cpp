// The terminal program loop on a pseudo-terminal: keys in, frames out, the
// terminal handed back as it was on every way out.

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/scope_exit.h"
#include "core/thread.h"
#include "internal/term/program.h"
#include "internal/process/signals.h"
#include "tests/support/signals.h"

namespace {

using namespace std::chrono_literals;

// A pseudo-terminal left as a shell leaves it (cooked, echo on), with a
// thread that keeps reading what the program draws, so that the program
// never blocks on a full terminal.
class Screen {
 public:
  Screen(int columns = 80, int rows = 24) {
    winsize ws{};
    ws.ws_col = static_cast<unsigned short>(columns);
    ws.ws_row = static_cast<unsigned short>(rows);
    EXPECT_EQ(openpty(&master_, &slave_, nullptr, nullptr, &ws), 0);
    EXPECT_EQ(pipe(stop_), 0);
    reader_ = std::thread([this] { Read(); });
  }
  ~Screen() {
    (void)!write(stop_[1], "x", 1);
    reader_.join();
    close(stop_[0]);
    close(stop_[1]);
    close(master_);
    close(slave_);
  }
  int slave() const { return slave_; }
  int master() const { return master_; }

  void Type(std::string_view keys) { ASSERT_EQ(write(master_, keys.data(), keys.size()), ssize_t(keys.size())); }

  /// Waits until the output holds `text` after the offset `from`; fails
  /// the test (instead of hanging) should it never come.
  bool WaitFor(std::string_view text, size_t from = 0) {
    std::unique_lock lock(mu_);
    bool ok = cv_.wait_for(lock, 10s, [&] { return output_.find(text, from) != std::string::npos; });
    EXPECT_TRUE(ok) << "never drawn: " << text << "\noutput: " << output_;
    return ok;
  }
  std::string Output() {
    std::lock_guard lock(mu_);
    return output_;
  }
  /// Everything written so far, the program's last write whole; for once
  /// the output shows that this write has begun. A mark written to the
  /// terminal here waits for a write under way to end (a terminal takes one
  /// write at a time) and comes out after it; the mark is taken out again.
  std::string Settled() {
    static constexpr std::string_view kMark = "\x1b[?7777h";  // a mode that no terminal has
    EXPECT_EQ(write(slave_, kMark.data(), kMark.size()), static_cast<ssize_t>(kMark.size()));
    std::unique_lock lock(mu_);
    const bool ok = cv_.wait_for(lock, 10s, [&] { return output_.find(kMark) != std::string::npos; });
    EXPECT_TRUE(ok) << "the mark never came back: " << output_;
    if (ok) output_.erase(output_.find(kMark), kMark.size());
    return output_;
  }
  /// Everything written, once the program has shown the cursor again (the
  /// last thing it writes).
  std::string Drained() {
    std::unique_lock lock(mu_);
    bool ok = cv_.wait_for(lock, 10s, [&] { return output_.ends_with("\x1b[?25h"); });
    EXPECT_TRUE(ok) << "the cursor never came back: " << output_;
    return output_;
  }

 private:
  void Read() {
    pollfd fds[2] = {{master_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    for (;;) {
      if (poll(fds, 2, -1) < 0) continue;
      if (fds[0].revents & POLLIN) {
        char buf[4096];
        ssize_t n = read(master_, buf, sizeof buf);
        if (n > 0) {
          std::lock_guard lock(mu_);
          output_.append(buf, static_cast<size_t>(n));
          cv_.notify_all();
          continue;
        }
      }
      if (fds[1].revents != 0) return;
    }
  }

  int master_ = -1, slave_ = -1;
  int stop_[2] = {-1, -1};
  std::mutex mu_;
  std::condition_variable cv_;
  std::string output_;
  std::thread reader_;
};

termios ModeOf(int fd) {
  termios mode{};
  tcgetattr(fd, &mode);
  return mode;
}

void ExpectSameMode(const termios& before, const termios& after) {
  EXPECT_EQ(before.c_iflag, after.c_iflag);
  EXPECT_EQ(before.c_oflag, after.c_oflag);
  EXPECT_EQ(before.c_lflag, after.c_lflag);
  EXPECT_EQ(before.c_cflag, after.c_cflag);
}

// Keeps what it was told, quits on "q", and draws every event on the
// alternate screen until then; the frame after "q" is the normal screen's.
class Recorder final : public term::Model {
 public:
  term::Cmd initial;
  std::vector<std::string> events;
  bool quitting = false;
  int quitAfterMessages = 0;  // quit after this many string messages (0: only on "q")
  int messages = 0;

  term::Cmd Init() override { return std::move(initial); }
  term::Cmd Update(const term::Msg& msg) override {
    if (auto* key = term::MsgAs<term::KeyMsg>(msg)) {
      events.push_back("key " + key->Text());
      if (key->Text() == "q") {
        quitting = true;
        return term::Quit();
      }
    } else if (auto* size = term::MsgAs<term::WindowSizeMsg>(msg)) {
      events.push_back("size " + std::to_string(size->width) + "x" + std::to_string(size->height));
    } else if (auto* text = term::MsgAs<std::string>(msg)) {
      events.push_back(*text);
      if (quitAfterMessages > 0 && ++messages == quitAfterMessages) {
        quitting = true;
        return term::Quit();
      }
    }
    return {};
  }
  term::Frame View() const override {
    std::string text = quitting ? "bye" : "ready";
    for (const auto& e : events) text += "\n" + e;
    return {text, !quitting};
  }
};

// The program on a thread of its own, drawing on `screen`. Should a test
// stop early, "q" ends it, so the thread is always joined.
class Running {
 public:
  Running(Screen& screen, Recorder& model, core::Context ctx = core::Context::Background())
      : screen_(screen), thread_([this, &model, ctx] {
          result_ = term::RunProgram(ctx, model, {.inFd = screen_.slave(), .outFd = screen_.slave()});
        }) {}
  ~Running() {
    if (!thread_.joinable()) return;
    screen_.Type("q");
    thread_.join();
  }
  core::Status Join() {
    thread_.join();
    return result_;
  }

 private:
  Screen& screen_;
  core::Status result_;
  std::thread thread_;
};

TEST(ProgramTest, KeysReachTheModelAsTextAndTheLastFrameStays) {
  Screen screen;
  const termios before = ModeOf(screen.slave());
  Recorder model;
  Running run(screen, model);
  ASSERT_TRUE(screen.WaitFor("\x1b[?1049h"));
  ASSERT_TRUE(screen.WaitFor("size 80x24"));
  // Raw mode is on once the first frame is out: every byte is a key.
  screen.Type("aé\t\x1b[Z\x1b[A\x1b[1;5C\x01\x03 \x1bx\x7f\r");
  ASSERT_TRUE(screen.WaitFor("key enter"));
  screen.Type("\x1b");  // alone: the escape key, once nothing follows
  ASSERT_TRUE(screen.WaitFor("key esc"));
  screen.Type("q");
  core::Status result = run.Join();
  ASSERT_TRUE(result) << result.error().message();

  const std::vector<std::string> want = {"size 80x24",  "key a",      "key é",      "key tab",
                                         "key shift+tab", "key up",   "key ctrl+right", "key ctrl+a",
                                         "key ctrl+c",  "key space",  "key alt+x",  "key backspace",
                                         "key enter",   "key esc",    "key q"};
  EXPECT_EQ(model.events, want);
  ExpectSameMode(before, ModeOf(screen.slave()));
  const std::string out = screen.Drained();
  const size_t left = out.rfind("\x1b[?1049l");
  ASSERT_NE(left, std::string::npos) << out;
  EXPECT_NE(out.find("bye", left), std::string::npos) << "the last frame is drawn on the normal screen";
  EXPECT_TRUE(out.ends_with("\r\n\x1b[?25h")) << out;
}

TEST(ProgramTest, CommandsRunOffTheLoopAndAllEndBeforeItReturns) {
  Screen screen;
  Recorder model;
  model.quitAfterMessages = 3;
  std::atomic<bool> blockedEnded{false};
  model.initial = term::Batch({
      term::Run([](const core::Context&) { return term::Msg(std::string("ran")); }),
      term::Timer(1ms, [](core::Time at) { return term::Msg("fired " + at.FormatRFC3339()); }),
      term::Batch({term::Run([](const core::Context&) { return term::Msg(std::string("nested")); }), {}}),
      // Never answers by itself: only the end of the program stops it.
      term::Run([&](const core::Context& ctx) {
        while (!ctx.Done()) std::this_thread::sleep_for(1ms);
        blockedEnded = true;
        return term::Msg();
      }),
  });
  auto status = term::RunProgram(core::Context::Background(), model,
                                 {.outFd = screen.slave(), .now = [] { return core::Time::FromUnix(1767225600); }});
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_TRUE(blockedEnded) << "the task ended before the loop returned";
  std::vector<std::string> got(model.events.begin() + 1, model.events.end());  // after the size
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"fired 2026-01-01T00:00:00Z", "nested", "ran"}));
}

// What a terminal of `columns` by `rows` cells shows after the bytes the
// program wrote: the sequences the loop uses (cursor moves and positions,
// erases, the alternate screen), ASCII text.
class Emulator {
 public:
  Emulator(int columns, int rows) : columns_(columns), rows_(rows) {
    for (auto& s : screens_) s.assign(static_cast<size_t>(rows), std::string());
  }

  void Feed(std::string_view bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) {
      const char c = bytes[i];
      if (c == '\r') {
        col_ = 0;
      } else if (c == '\n') {
        LineFeed();
      } else if (c == '\x1b' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
        size_t end = i + 2;
        while (end < bytes.size() && !(bytes[end] >= 0x40 && bytes[end] <= 0x7e)) ++end;
        ASSERT_LT(end, bytes.size()) << "a cut sequence";
        Sequence(bytes.substr(i + 2, end - i - 2), bytes[end]);
        i = end;
      } else {
        if (col_ >= columns_) {  // the pending wrap of a full row
          col_ = 0;
          LineFeed();
        }
        std::string& line = screen()[static_cast<size_t>(row_)];
        if (line.size() < static_cast<size_t>(col_) + 1) line.resize(static_cast<size_t>(col_) + 1, ' ');
        line[static_cast<size_t>(col_++)] = c;
      }
    }
  }
  /// The rows of the current screen, blanks at their ends cut.
  std::vector<std::string> Rows() const {
    std::vector<std::string> out = screens_[alt_];
    for (auto& r : out) r.erase(r.find_last_not_of(' ') + 1);
    return out;
  }
  int Row() const { return row_; }

 private:
  std::vector<std::string>& screen() { return screens_[alt_]; }
  void LineFeed() {
    if (row_ + 1 < rows_) {
      ++row_;
      return;
    }
    screen().erase(screen().begin());
    screen().emplace_back();
  }
  void Sequence(std::string_view params, char final) {
    if (params == "?1049h") {
      alt_ = 1;
      screens_[1].assign(static_cast<size_t>(rows_), std::string());
      return;
    }
    if (params == "?1049l") {
      alt_ = 0;
      return;
    }
    if (params.starts_with('?')) return;  // the cursor's visibility
    int first = 0, second = 0;
    bool inSecond = false, given = false;
    for (char c : params) {
      if (c == ';') {
        inSecond = true;
      } else {
        (inSecond ? second : first) = (inSecond ? second : first) * 10 + (c - '0');
        given = given || !inSecond;
      }
    }
    const int n = given ? first : 1;
    std::string& line = screen()[static_cast<size_t>(row_)];
    switch (final) {
      case 'A': row_ = std::max(row_ - n, 0); break;
      case 'B': row_ = std::min(row_ + n, rows_ - 1); break;
      case 'C': col_ = std::min(col_ + n, columns_ - 1); break;
      case 'H':
        row_ = std::max(given ? first : 1, 1) - 1;
        col_ = std::max(second, 1) - 1;
        break;
      case 'K':
        if (first == 2) {
          line.clear();
        } else if (line.size() > static_cast<size_t>(col_)) {
          line.resize(static_cast<size_t>(col_));
        }
        break;
      case 'J':
        for (auto& l : screen()) l.clear();
        break;
      case 'm': break;
      default: ADD_FAILURE() << "unknown sequence " << params << final;
    }
  }

  int columns_, rows_;
  std::vector<std::string> screens_[2];
  int alt_ = 0;
  int row_ = 0, col_ = 0;
};

// Rows of text that the keys change: "a" changes row 3, "n" changes
// nothing, "s" drops the last two rows, "l" adds three, "w" makes row 1
// as wide as the screen, "c" changes row 0 and the last one; every step
// counts up in the last row but one, so that a test sees each frame arrive.
class Lines final : public term::Model {
 public:
  explicit Lines(bool alt) : alt_(alt) {
    for (int i = 0; i < 10; ++i) rows_.push_back("row " + std::to_string(i));
  }
  // What the test reads while the program runs on its own thread: the
  // screen orders the two, but a race detector does not see that.
  std::vector<std::string> rows() const {
    std::lock_guard lock(mu_);
    return rows_;
  }
  int steps() const {
    std::lock_guard lock(mu_);
    return steps_;
  }

  term::Cmd Init() override { return {}; }
  term::Cmd Update(const term::Msg& msg) override {
    auto* key = term::MsgAs<term::KeyMsg>(msg);
    if (key == nullptr) return {};
    const std::string k = key->Text();
    if (k == "q") return term::Quit();
    std::lock_guard lock(mu_);
    if (k == "a") rows_[3] += " changed";
    if (k == "s") rows_.resize(rows_.size() - 2);
    if (k == "l") rows_.insert(rows_.end(), {"new 1", "new 2", "new 3"});
    if (k == "w") rows_[1] = std::string(40, 'w');
    if (k == "c") {
      rows_[0] = "top " + std::to_string(steps_);
      rows_.back() = "bottom " + std::to_string(steps_);
    }
    if (k != "n") rows_[rows_.size() - 2] = "step " + std::to_string(++steps_);
    return {};
  }
  term::Frame View() const override {
    std::lock_guard lock(mu_);
    std::string text;
    for (size_t i = 0; i < rows_.size(); ++i) text += (i > 0 ? "\n" : "") + rows_[i];
    return {text, alt_};
  }

 private:
  bool alt_;
  mutable std::mutex mu_;
  std::vector<std::string> rows_;
  int steps_ = 0;
};

TEST(ProgramTest, OnlyChangedRowsAreWrittenAndTheScreenShowsTheFrame) {
  for (bool alt : {true, false}) {
    SCOPED_TRACE(alt ? "alternate screen" : "normal screen");
    Screen screen(40, 20);
    Lines model(alt);
    std::thread program([&] {
      (void)term::RunProgram(core::Context::Background(), model, {.inFd = screen.slave(), .outFd = screen.slave()});
    });
    core::ScopeExit joinOnExit([&] {
      if (!program.joinable()) return;
      screen.Type("q");
      program.join();
    });
    ASSERT_TRUE(screen.WaitFor("row 9"));
    Emulator term(40, 20);
    size_t seen = 0;
    auto expectShown = [&](const std::string& what) {
      const std::string out = screen.Settled();
      term.Feed(std::string_view(out).substr(seen));
      std::vector<std::string> rows = term.Rows();
      const std::vector<std::string> shown = model.rows();
      rows.resize(shown.size());
      EXPECT_EQ(rows, shown) << what;
      if (!alt) {
        EXPECT_EQ(term.Row(), static_cast<int>(shown.size()) - 1) << "the cursor on the last row";
      }
      const size_t written = out.size() - seen;
      seen = out.size();
      return written;
    };
    expectShown("the first frame");
    struct Step {
      std::string key;
      size_t most;  // bytes the step may write
    };
    const Step steps[] = {{"a", 60}, {"s", 60}, {"l", 80}, {"w", 80}, {"c", 80}, {"a", 60}};
    for (const Step& step : steps) {
      const int before = model.steps();
      screen.Type(step.key);
      ASSERT_TRUE(screen.WaitFor("step " + std::to_string(before + 1), seen));
      const size_t written = expectShown("after " + step.key);
      EXPECT_LE(written, step.most) << "after " << step.key;
    }
    screen.Type("n");  // a message that changes nothing writes nothing
    screen.Type("q");
    program.join();
    const std::string out = screen.Drained();
    EXPECT_EQ(out.find("step", seen), std::string::npos) << "no row written again";
  }
}

TEST(ProgramTest, ATaskWithoutAThreadIsAnsweredWithItsError) {
  Screen screen;
  Recorder model;
  model.quitAfterMessages = 3;
  model.initial = term::Batch({
      term::Run([](const core::Context&) { return term::Msg(std::string("never runs")); },
                [](const core::Error& err) { return term::Msg("refused: " + err.message()); }),
      term::Run([](const core::Context&) { return term::Msg(std::string("never runs either")); }),
      term::Run([](const core::Context&) { return term::Msg(std::string("ran")); }),
  });
  // The refused message of the second task arrives as a TaskRefusedMsg,
  // which the recorder does not count: it quits after its third string.
  struct Forward final : public term::Model {
    Recorder& inner;
    explicit Forward(Recorder& r) : inner(r) {}
    term::Cmd Init() override { return inner.Init(); }
    term::Cmd Update(const term::Msg& msg) override {
      if (auto* refused = term::MsgAs<term::TaskRefusedMsg>(msg)) {
        return inner.Update(term::Msg("task refused: " + refused->error.message()));
      }
      return inner.Update(msg);
    }
    term::Frame View() const override { return inner.View(); }
  } forward(model);
  core::testing::FailThreadStarts(2);
  auto status = term::RunProgram(core::Context::Background(), forward, {.outFd = screen.slave()});
  core::testing::FailThreadStarts(0);
  ASSERT_TRUE(status) << status.error().message();
  std::vector<std::string> got(model.events.begin() + 1, model.events.end());  // after the size
  std::sort(got.begin(), got.end());
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], "ran");
  EXPECT_TRUE(got[1].starts_with("refused: cannot start a thread")) << got[1];
  EXPECT_TRUE(got[2].starts_with("task refused: cannot start a thread")) << got[2];
}

TEST(ProgramTest, BatchesDropEmptyCommands) {
  EXPECT_FALSE(term::Batch({}));
  EXPECT_FALSE(term::Batch({term::Cmd{}, term::Cmd{}}));
  EXPECT_EQ(term::Batch({term::Cmd{}, term::Quit()}).kind, term::Cmd::Kind::Quit);
  term::Cmd two = term::Batch({term::Quit(), term::Timer(5s, nullptr), {}});
  ASSERT_EQ(two.kind, term::Cmd::Kind::Batch);
  EXPECT_EQ(two.batch.size(), 2u);
  EXPECT_FALSE(term::Run(nullptr));
}

TEST(ProgramTest, ResizesArriveAsSizeMessages) {
  const test_support::DefaultSignals defaults({SIGWINCH});
  Screen screen(50, 10);
  Recorder model;
  Running run(screen, model);
  ASSERT_TRUE(screen.WaitFor("size 50x10"));
  winsize ws{};
  ws.ws_col = 70;
  ws.ws_row = 20;
  ASSERT_EQ(ioctl(screen.master(), TIOCSWINSZ, &ws), 0);
  // The terminal is not the test's controlling one, so the signal that a
  // resize sends to its foreground comes by hand.
  kill(getpid(), SIGWINCH);
  EXPECT_TRUE(screen.WaitFor("size 70x20"));
  screen.Type("q");
  ASSERT_TRUE(run.Join());
  EXPECT_EQ(model.events.back(), "key q");
}

TEST(ProgramTest, TheEndOfTheContextEndsTheLoop) {
  Screen screen;
  const termios before = ModeOf(screen.slave());
  Recorder model;
  auto [ctx, cancel] = core::WithCancel(core::Context::Background());
  Running run(screen, model, ctx);
  ASSERT_TRUE(screen.WaitFor("ready"));
  cancel();
  core::Status result = run.Join();
  ASSERT_FALSE(result);
  EXPECT_TRUE(core::Is(result.error(), core::ErrCanceled)) << result.error().message();
  ExpectSameMode(before, ModeOf(screen.slave()));
  EXPECT_TRUE(screen.Drained().ends_with("\x1b[?1049l\x1b[?25h"));
}

std::atomic<int> gCaught{0};
void CatchSignal(int) { gCaught.fetch_add(1); }

TEST(ProgramTest, SignalsRestoreTheTerminalAndEndTheCommandByTheSignal) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(sig);
    struct sigaction catcher {}, old {};
    catcher.sa_handler = CatchSignal;
    sigemptyset(&catcher.sa_mask);
    ASSERT_EQ(sigaction(sig, &catcher, &old), 0);
    gCaught = 0;

    Screen screen;
    const termios before = ModeOf(screen.slave());
    Recorder model;
    Running run(screen, model);
    ASSERT_TRUE(screen.WaitFor("ready"));
    kill(getpid(), sig);
    // The screen is given back before the loop ends; should the signal
    // not end it, the test fails instead of waiting for ever.
    const std::string drawn = screen.Drained();
    if (!drawn.ends_with("\x1b[?25h")) screen.Type("q");
    core::Status result = run.Join();
    sigaction(sig, &old, nullptr);

    ASSERT_FALSE(result);
    const process::SignalEnd* ended = result.error().As<process::SignalEnd>();
    ASSERT_NE(ended, nullptr) << result.error().message();
    EXPECT_EQ(ended->signal, sig);
    EXPECT_EQ(gCaught.load(), 0) << "the command ends by it, through the program's one way; nothing raises it again";
    ExpectSameMode(before, ModeOf(screen.slave()));
    EXPECT_TRUE(drawn.ends_with("\x1b[?1049l\x1b[?25h"));
  }
}

// A signal the process ignores (the screen run under nohup) stays ignored:
// the loop goes on until it is quit, and the disposition is unchanged.
TEST(ProgramTest, IgnoredSignalsLeaveTheLoopRunning) {
  for (int sig : {SIGHUP, SIGINT, SIGTERM, SIGQUIT, SIGWINCH}) {
    SCOPED_TRACE(strsignal(sig));
    struct sigaction ignore {}, old {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ASSERT_EQ(sigaction(sig, &ignore, &old), 0);

    Screen screen;
    Recorder model;
    Running run(screen, model);
    ASSERT_TRUE(screen.WaitFor("ready"));
    // Sent to this process, a signal that is taken has reached its handler
    // before kill returns: the key comes after it.
    kill(getpid(), sig);
    screen.Type("q");
    core::Status result = run.Join();
    struct sigaction now {};
    sigaction(sig, nullptr, &now);
    sigaction(sig, &old, nullptr);

    EXPECT_TRUE(result) << result.error().message();
    EXPECT_EQ(model.events.back(), "key q");
    EXPECT_EQ(now.sa_handler, SIG_IGN);
  }
}

TEST(KeyDecodeTest, BytesToKeyText) {
  struct Case {
    std::string in;
    bool final;
    std::string text;  // "" : no key
    size_t used;       // 0 : incomplete (nullopt)
  };
  const Case cases[] = {
      {"q", false, "q", 1},
      {"日x", false, "日", 3},
      {"\xe6\x97", false, "", 0},   // a character cut short waits for the rest
      {"\xe6\x97", true, "", 2},    // ... unless nothing more comes
      {"\xff", false, "", 1},       // no character at all
      {"\xc2\x85", false, "", 2},   // a C1 control is no key
      {" ", false, "space", 1},
      {"\t", false, "tab", 1},
      {"\r", false, "enter", 1},
      {"\x03", false, "ctrl+c", 1},
      {"\x1a", false, "ctrl+z", 1},
      {"\x7f", false, "backspace", 1},
      {"\x1b", false, "", 0},
      {"\x1b", true, "esc", 1},
      {"\x1b[", false, "", 0},
      {"\x1b[", true, "esc", 1},
      {"\x1b[A", false, "up", 3},
      {"\x1bOB", false, "down", 3},
      {"\x1b[C", false, "right", 3},
      {"\x1b[D", false, "left", 3},
      {"\x1b[Z", false, "shift+tab", 3},
      {"\x1b[1;2D", false, "shift+left", 6},
      {"\x1b[5~", false, "pgup", 4},
      {"\x1b[3;5~", false, "ctrl+delete", 6},
      {"\x1b[200~", false, "", 6},  // a sequence we do not know uses its bytes
      {"\x1bq", false, "alt+q", 2},
      {"\x1b\x1b", false, "esc", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    auto got = term::DecodeKeyPress(c.in, c.final);
    if (c.used == 0) {
      EXPECT_FALSE(got);
      continue;
    }
    ASSERT_TRUE(got);
    EXPECT_EQ(got->used, c.used);
    EXPECT_EQ(got->key ? got->key->Text() : "", c.text);
  }
}


// Malformed and cut input through the one reader of keys, read by read:
// "<wait>" stands for nothing more coming within the key wait.
TEST(KeyReaderTest, MalformedAndSplitInput) {
  struct Case {
    std::vector<std::string> reads;
    std::vector<std::string> keys;
  };
  const Case cases[] = {
      {{"\x80x"}, {"x"}},  // a stray continuation byte never swallows the next key
      {{"\x80", "x"}, {"x"}},
      {{"\xff\xfex"}, {"x"}},                // bytes that start no character
      {{"\xc0\x80x"}, {"x"}},                // overlong NUL
      {{"\xe0\x80\xafx"}, {"x"}},            // overlong "/"
      {{"\xf0\x82\x82\xacx"}, {"x"}},        // overlong euro sign
      {{"\xed\xa0\x80x"}, {"x"}},            // a surrogate
      {{"\xf4\x90\x80\x80x"}, {"x"}},        // beyond U+10FFFF
      {{"\xc2\x9bx"}, {"x"}},                // a C1 control
      {{"\xef\xbf\xbd"}, {"\xef\xbf\xbd"}},  // the replacement character is a character
      {{"a\xe6\x97", "\xa5" "b"}, {"a", "日", "b"}},  // a character cut at the end of a read
      {{"\xe6", "\x97", "\xa5"}, {"日"}},
      {{"a\xe6\x97", "<wait>", "\xa5" "b"}, {"a", "b"}},  // ... and nothing more in time: dropped
      {{"\xe6\x97x"}, {"x"}},                // cut short by a byte that cannot continue it
      {{"\xe6\x97", "x"}, {"x"}},
      {{"\xe6\x1b[A"}, {"up"}},
      {{"\x1b", "[A"}, {"up"}},              // escape sequences cut between reads
      {{"\x1b[", "1;5C"}, {"ctrl+right"}},
      {{"\x1b[1;", "5C"}, {"ctrl+right"}},
      {{"\x1bO", "B"}, {"down"}},
      {{"\x1b[3", "~"}, {"delete"}},
      {{"\x1b", "<wait>"}, {"esc"}},         // a lone ESC
      {{"\x1b", "<wait>", "[A"}, {"esc", "[", "A"}},
      {{"\x1b\x1b", "<wait>"}, {"esc", "esc"}},
      {{"\x1b[1;", "<wait>"}, {"esc", "[", "1", ";"}},
      {{"\x1b", "x"}, {"alt+x"}},
      {{"\x1b[200~x"}, {"x"}},               // a sequence of no key
      {{"\x1b[", "\x03"}, {"ctrl+c"}},       // a sequence cut short by a control
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.reads));
    term::KeyReader reader;
    std::vector<std::string> got;
    for (const std::string& read : c.reads) {
      const bool final = read == "<wait>";
      if (!final) reader.Add(read);
      while (auto key = reader.Next(final)) got.push_back(key->Text());
    }
    EXPECT_EQ(got, c.keys);
  }
}

// The same bytes typed at once reach a form (which reads them one by one)
// and the live screen (one read) as the same keys, the start of a key at
// the end taken once nothing more comes.
TEST(KeyReaderTest, FormsAndTheProgramLoopReadAlike) {
  struct Case {
    std::string typed;
    std::vector<std::string> keys;  // no text twice, so that waiting for the last one is enough
  };
  const Case cases[] = {
      {"\x80x", {"x"}},           {"\xc0\x80x", {"x"}},         {"\xe0\x80\xafx", {"x"}},
      {"\xed\xa0\x80x", {"x"}},   {"\xf4\x90\x80\x80x", {"x"}}, {"\xc2\x9bx", {"x"}},
      {"a\xe6\x97x", {"a", "x"}}, {"日本", {"日", "本"}},       {"b\xe6\x97", {"b"}},
      {"\x1b[1;5C", {"ctrl+right"}}, {"\x1b[200~x", {"x"}},     {"\x1bx", {"alt+x"}},
      {"\x1b", {"esc"}},          {"\x1b[", {"esc", "["}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.typed));
    {
      Screen screen;
      Recorder model;
      Running run(screen, model);
      ASSERT_TRUE(screen.WaitFor("size 80x24"));
      screen.Type(c.typed);
      ASSERT_TRUE(screen.WaitFor("key " + c.keys.back()));
      screen.Type("q");
      ASSERT_TRUE(run.Join());
      std::vector<std::string> want = {"size 80x24"};
      for (const std::string& k : c.keys) want.push_back("key " + k);
      want.push_back("key q");
      EXPECT_EQ(model.events, want) << "the live screen";
    }
    {
      int master = -1, slave = -1;
      ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
      core::ScopeExit closeBoth([&] {
        close(master);
        close(slave);
      });
      termios mode{};
      tcgetattr(slave, &mode);
      cfmakeraw(&mode);
      tcsetattr(slave, TCSANOW, &mode);
      ASSERT_EQ(write(master, c.typed.data(), c.typed.size()), static_cast<ssize_t>(c.typed.size()));
      term::KeyReader reader;
      std::vector<std::string> got;
      for (size_t i = 0; i < c.keys.size(); ++i) {
        auto key = term::ReadKey(slave, reader);
        ASSERT_TRUE(key);
        got.push_back(key->text);
      }
      EXPECT_EQ(got, c.keys) << "a form";
      // Nothing more was made of the bytes: the next key is the next one typed.
      ASSERT_EQ(write(master, "\r", 1), 1);
      auto next = term::ReadKey(slave, reader);
      ASSERT_TRUE(next);
      EXPECT_EQ(next->type, term::Key::Type::Enter);
    }
  }
}

}  // namespace
