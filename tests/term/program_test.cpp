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

#include "internal/term/program.h"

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

TEST(ProgramTest, SignalsRestoreTheTerminalAndReachThePreviousHandler) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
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
    core::Status result = run.Join();
    sigaction(sig, &old, nullptr);

    ASSERT_FALSE(result);
    EXPECT_NE(result.error().message().find("terminated by signal SIG"), std::string::npos)
        << result.error().message();
    EXPECT_EQ(gCaught.load(), 1) << "raised again for the handler that was there before";
    ExpectSameMode(before, ModeOf(screen.slave()));
    EXPECT_TRUE(screen.Drained().ends_with("\x1b[?1049l\x1b[?25h"));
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

}  // namespace
