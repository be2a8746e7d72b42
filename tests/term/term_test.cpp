#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <thread>

#include "core/sanitize.h"
#include "internal/term/console.h"
#include "internal/term/form.h"
#include "internal/term/keys.h"
#include "internal/term/table.h"
#include "internal/term/tabwriter.h"
#include "internal/term/width.h"

namespace {

TEST(WidthTest, CountsColumnsNotBytes) {
  struct Case {
    std::string text;
    size_t width;
  } cases[] = {
      {"", 0},
      {"abc", 3},
      {"\x1b[1;38;2;1;76;106mReady\x1b[0m", 5},
      {"日本", 4},
      {"e\xcc\x81", 1},  // e + combining acute
      {"grüße", 5},
      {"\x1b]8;;http://x\x07link\x1b]8;;\x07", 4},
      {"\xff", 1},  // a bad byte shows as one replacement character
  };
  for (const auto& c : cases) EXPECT_EQ(term::DisplayWidth(c.text), c.width) << c.text;
}

TEST(WidthTest, TruncateKeepsEscapesAndAddsTail) {
  EXPECT_EQ(term::Truncate("abcdef", 4, "…"), "abc…");
  EXPECT_EQ(term::Truncate("abc", 4, "…"), "abc");
  EXPECT_EQ(term::Truncate("日本語", 5), "日本");
  EXPECT_EQ(term::Truncate("\x1b[1mabcdef\x1b[0m", 3), "\x1b[1mabc\x1b[0m");
}

std::string Tabbed(std::string_view text) {
  std::ostringstream out;
  term::TabWriter w(out, 2, 2);
  w.Write(text);
  EXPECT_TRUE(w.Flush().has_value());
  return out.str();
}

// Every escape of the control filter is as wide as its text, so a table
// column stays aligned.
TEST(WidthTest, FilteredTextIsAsWideAsItsEscapes) {
  EXPECT_EQ(term::DisplayWidth(core::SafeText("a\x1b[2Jb")), 9u);
}

TEST(TabWriterTest, GoColumnRules) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"NAME\tPHASE\tAGE\na\tReady\t5m\nlonger-name\tPending\t1h\n",
       "NAME         PHASE    AGE\na            Ready    5m\nlonger-name  Pending  1h\n"},
      // minimum width 2 and padding 2: a one-character column is three wide
      {"a\tb\nc\td\n", "a  b\nc  d\n"},
      {"\t\tx\n", "    x\n"},
      // a line without the column ends the block: widths start over after it
      {"aaaaaa\tb\nsingle\nc\td\n", "aaaaaa  b\nsingle\nc  d\n"},
      // a shorter line in the middle ends the block of the longer column only
      {"a\tbbbbbb\tc\nd\te\nf\tg\th\n", "a  bbbbbb  c\nd  e\nf  g  h\n"},
      {"no newline\tat end", "no newline  at end"},
      {"日本\tx\nab\ty\n", "日本  x\nab    y\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(Tabbed(c.in), c.out) << c.in;
}

// WriteColumns is the TabWriter's layout for lines of one length, written
// from the cells: the same bytes for every such table.
TEST(TabWriterTest, WriteColumnsWritesWhatTheTabWriterWrites) {
  struct Case {
    std::vector<std::string_view> headers;
    std::vector<std::string_view> cells;
    size_t minWidth;
  } cases[] = {
      {{"NAME", "PHASE", "AGE"}, {"a", "Ready", "5m", "longer-name", "Pending", "1h"}, 2},
      {{"NAME", "PHASE", "AGE"}, {}, 2},
      {{"A"}, {"x", "", "yyyy"}, 2},
      {{"", "B"}, {"", "", "日本", "🙂", "é", "z"}, 2},
      {{"LONG HEADER", "X", "LAST"}, {"a", "b", "c"}, 0},
      {{"H", "I"}, {"a", "b"}, 6},
  };
  for (const Case& c : cases) {
    std::string tabbed;
    std::vector<std::string_view> all(c.headers);
    all.insert(all.end(), c.cells.begin(), c.cells.end());
    for (size_t i = 0; i < all.size(); ++i) {
      tabbed.append(all[i]);
      tabbed += (i + 1) % c.headers.size() == 0 ? '\n' : '\t';
    }
    std::ostringstream want;
    term::TabWriter w(want, c.minWidth, 2);
    w.Write(tabbed);
    ASSERT_TRUE(w.Flush().has_value());
    std::ostringstream got;
    const size_t columns = c.headers.size();
    ASSERT_TRUE(term::WriteColumns(got, c.headers, c.cells.size() / columns,
                                   [&](size_t row, size_t column) { return c.cells[row * columns + column]; },
                                   c.minWidth, 2)
                    .has_value());
    EXPECT_EQ(got.str(), want.str()) << tabbed;
  }
}

TEST(TabWriterTest, WriteColumnsOfALongTableInPiecesAndAFailedStream) {
  std::vector<std::string> texts;
  for (int i = 0; i < 20000; ++i) texts.push_back(std::string(static_cast<size_t>(i % 37), 'a' + i % 26));
  const std::vector<std::string_view> cells(texts.begin(), texts.end());
  std::ostringstream got;
  auto cell = [&](size_t row, size_t column) { return cells[row * 4 + column]; };
  ASSERT_TRUE(term::WriteColumns(got, std::vector<std::string_view>{"A", "B", "C", "D"}, cells.size() / 4, cell, 2, 2)
                  .has_value());
  std::string tabbed = "A\tB\tC\tD\n";
  for (size_t i = 0; i < texts.size(); ++i) tabbed += texts[i] + ((i + 1) % 4 == 0 ? "\n" : "\t");
  EXPECT_EQ(got.str(), Tabbed(tabbed));

  std::ostringstream failed;
  failed.setstate(std::ios::badbit);
  EXPECT_FALSE(
      term::WriteColumns(failed, std::vector<std::string_view>{"A", "B", "C", "D"}, cells.size() / 4, cell, 2, 2)
          .has_value());
}

TEST(TableTest, PlainStylesGiveTheBorderLayout) {
  std::string out = term::RenderBorderedTable({"NAME", "PHASE"}, {{"a", "Ready"}, {"longer", ""}}, {});
  EXPECT_EQ(out,
            "┌────────┬───────┐\n"
            "│ NAME   │ PHASE │\n"
            "├────────┼───────┤\n"
            "│ a      │ Ready │\n"
            "│ longer │       │\n"
            "└────────┴───────┘\n");
}

TEST(TableTest, StyledCellsAreMeasuredWithoutEscapes) {
  term::TableStyles styles;
  styles.border.faint = true;
  std::string phase = "\x1b[38;2;30;122;74mLive\x1b[0m";
  std::string out = term::RenderBorderedTable({"P"}, {{phase}}, styles);
  EXPECT_NE(out.find("\x1b[2m┌──────┐\x1b[0m\n"), std::string::npos) << out;
  EXPECT_NE(out.find(" " + phase + " "), std::string::npos);
}

TEST(StyleTest, EscapesAndBoxes) {
  term::Style s;
  s.foreground = term::Color::Hex("#014C6A");
  s.bold = true;
  EXPECT_EQ(s.Render("x"), "\x1b[1;38;2;1;76;106mx\x1b[0m");
  EXPECT_EQ(s.Render("a\nb"), "\x1b[1;38;2;1;76;106ma\x1b[0m\n\x1b[1;38;2;1;76;106mb\x1b[0m");
  EXPECT_EQ(term::Style{}.Render("plain"), "plain");
  term::Style box;
  box.border = true;
  box.paddingLeft = box.paddingRight = 2;
  EXPECT_EQ(box.Render("ab\nc"), "┌──────┐\n│  ab  │\n│  c   │\n└──────┘");
}

TEST(ConsoleTest, BackgroundAnswers) {
  EXPECT_EQ(term::ParseBackgroundAnswer("\x1b]11;rgb:0000/0000/0000\x1b\\"), true);
  EXPECT_EQ(term::ParseBackgroundAnswer("\x1b]11;rgb:ffff/ffff/ffff\x07"), false);
  EXPECT_EQ(term::ParseBackgroundAnswer("\x1b]11;rgb:1e/1e/2e\x07"), true);
  EXPECT_EQ(term::ParseBackgroundAnswer("\x1b[?62c"), std::nullopt);
  EXPECT_EQ(term::ParseBackgroundAnswer("\x1b]11;rgb:zz/00/00\x07"), std::nullopt);
}

TEST(ConsoleTest, KeysTypedAheadAreLeftForTheNextReader) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  auto raw = term::RawMode::Enable(slave);  // keys readable before a line ends
  ASSERT_TRUE(raw.has_value());
  EXPECT_FALSE(term::InputWaiting(slave));
  ASSERT_EQ(write(master, "ls\r", 3), 3);
  pollfd arrived{slave, POLLIN, 0};
  ASSERT_EQ(poll(&arrived, 1, 5000), 1);
  EXPECT_TRUE(term::InputWaiting(slave));

  EXPECT_EQ(term::QueryDarkBackground(slave, slave, std::chrono::milliseconds(200)), true);
  pollfd asked{master, POLLIN, 0};
  EXPECT_EQ(poll(&asked, 1, 0), 0) << "no question went to the terminal";
  char typed[8] = {};
  EXPECT_EQ(read(slave, typed, sizeof typed), 3);
  EXPECT_STREQ(typed, "ls\r");
  close(master);
  close(slave);
}

// Whether this kernel lets a process type into its own terminal (TIOCSTI),
// which is how keys read with a late answer go back.
bool CanGiveKeysBack() {
  FILE* f = std::fopen("/proc/sys/dev/tty/legacy_tiocsti", "r");
  if (f == nullptr) return true;  // older kernels always allow it
  const int c = std::fgetc(f);
  std::fclose(f);
  return c != '0';
}

// A terminal on a slow link: its answers come after the program stopped
// waiting for them, with keys typed before and after. The question runs in
// a child whose controlling terminal the pty is, as in a user's shell; what
// the next reader then finds in the terminal's input comes back through a
// pipe.
TEST(ConsoleTest, LateAnswersAreConsumedAndTypedKeysKept) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  termios mode{};
  ASSERT_EQ(tcgetattr(slave, &mode), 0);
  cfmakeraw(&mode);  // byte by byte for the next reader
  ASSERT_EQ(tcsetattr(slave, TCSANOW, &mode), 0);
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(master);
    close(report[0]);
    if (setsid() < 0 || ioctl(slave, TIOCSCTTY, 0) != 0) _exit(3);
    const std::optional<bool> dark = term::QueryDarkBackground(slave, slave, std::chrono::milliseconds(100));
    // The next reader: everything in the input right now.
    std::string left = dark ? "answered" : "unanswered";
    left += ":";
    pollfd p{slave, POLLIN, 0};
    char buf[256];
    while (poll(&p, 1, 200) == 1) {
      const ssize_t n = read(slave, buf, sizeof buf);
      if (n <= 0) break;
      left.append(buf, static_cast<size_t>(n));
    }
    (void)!write(report[1], left.data(), left.size());
    _exit(0);
  }
  close(report[1]);
  // The question arrives; a key is typed; the answers come late.
  std::string asked;
  pollfd q{master, POLLIN, 0};
  while (asked.find("\x1b[c") == std::string::npos && poll(&q, 1, 5000) == 1) {
    char buf[64];
    const ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;
    asked.append(buf, static_cast<size_t>(n));
  }
  EXPECT_EQ(asked, "\x1b]11;?\x1b\\\x1b[c");
  const auto questionRead = std::chrono::steady_clock::now();
  ASSERT_EQ(write(master, "k", 1), 1);
  // Late: the child stops waiting 100 ms after it asked and takes late
  // answers for a second after it asked. Its clock starts about when the
  // question was read here; halfway between the two leaves the most room on
  // either side to a loaded machine.
  std::this_thread::sleep_until(questionRead + std::chrono::milliseconds(550));
  const std::string late = "\x1b]11;rgb:0000/0000/0000\x1b\\\x1b[A\x1b[?62;22cz";
  ASSERT_EQ(write(master, late.data(), late.size()), static_cast<ssize_t>(late.size()));

  std::string left;
  char buf[256];
  ssize_t n;
  while ((n = read(report[0], buf, sizeof buf)) > 0) left.append(buf, static_cast<size_t>(n));
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // The palette was chosen without the late answer; the arrow key and the
  // letters stay, in the order typed.
  if (CanGiveKeysBack()) {
    EXPECT_EQ(left, "unanswered:k\x1b[Az");
  } else {
    EXPECT_EQ(left, "unanswered:");
  }
  close(report[0]);
  close(master);
  close(slave);
}

TEST(KeysTest, DecodesSequences) {
  using T = term::Key::Type;
  struct Case {
    std::string in;
    T type;
    size_t used;
  } cases[] = {
      {"\r", T::Enter, 1}, {"\x1b[D", T::Left, 3}, {"\x1b[C", T::Right, 3}, {"\x1b[Z", T::BackTab, 3},
      {"\x03", T::CtrlC, 1}, {"y", T::Rune, 1},     {"ü", T::Rune, 2},       {"\x1bx", T::Other, 2},  // alt+x
  };
  for (const auto& c : cases) {
    auto k = term::DecodeKey(c.in);
    ASSERT_TRUE(k) << c.in;
    EXPECT_EQ(k->first.type, c.type) << c.in;
    EXPECT_EQ(k->second, c.used) << c.in;
  }
  EXPECT_FALSE(term::DecodeKey("\x1b["));
  EXPECT_FALSE(term::DecodeKey("\xc3"));
}

// What each mode turns off on a terminal left as a shell leaves it, and
// that the mode before comes back.
TEST(ConsoleTest, ModesTurnOffWhatTheySay) {
  struct Case {
    std::string name;
    core::Result<term::RawMode> (*enable)(int);
    bool echo, lines, signalKeys, outputProcessed;
  };
  const Case cases[] = {
      {"raw", term::RawMode::Enable, false, false, false, false},
      {"quiet", term::RawMode::Quiet, false, false, true, true},
      {"no echo", term::RawMode::NoEcho, false, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    termios before{};
    tcgetattr(slave, &before);
    ASSERT_NE(before.c_oflag & OPOST, 0u);
    {
      auto mode = c.enable(slave);
      ASSERT_TRUE(mode);
      termios now{};
      tcgetattr(slave, &now);
      EXPECT_EQ((now.c_lflag & ECHO) != 0, c.echo);
      EXPECT_EQ((now.c_lflag & ICANON) != 0, c.lines);
      EXPECT_EQ((now.c_lflag & ISIG) != 0, c.signalKeys);
      EXPECT_EQ((now.c_oflag & OPOST) != 0, c.outputProcessed);
      // What a program writes is what the terminal shows, or a line feed
      // turns into a new line.
      ASSERT_EQ(write(slave, "a\nb", 3), 3);
      // The terminal may hand the bytes over in more than one read.
      const std::string want = c.outputProcessed ? "a\r\nb" : "a\nb";
      std::string shown;
      while (shown.size() < want.size()) {
        pollfd ready{master, POLLIN, 0};
        ASSERT_EQ(poll(&ready, 1, 5000), 1) << "shown so far: " << shown;
        char chunk[8];
        ssize_t n = read(master, chunk, sizeof chunk);
        ASSERT_GT(n, 0);
        shown.append(chunk, size_t(n));
      }
      EXPECT_EQ(shown, want);
    }
    termios after{};
    tcgetattr(slave, &after);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    close(master);
    close(slave);
  }
}

// A descriptor that is no terminal: every mode fails with the system's
// reason, worded as every other system error.
TEST(ConsoleTest, ModesOnANonTerminalFailWithTheReason) {
  const int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
  ASSERT_GE(devNull, 0);
  for (auto enable : {term::RawMode::Enable, term::RawMode::Quiet, term::RawMode::NoEcho}) {
    auto mode = enable(devNull);
    ASSERT_FALSE(mode);
    EXPECT_EQ(mode.error().message(), "raw mode: inappropriate ioctl for device");
  }
  close(devNull);
}

// The confirmation draws on a raw terminal: every line it ends goes back to
// the first column itself.
TEST(FormTest, ConfirmEndsItsLinesWithCarriageReturns) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  term::ConfirmForm form{.title = "sure?", .affirmative = "yes", .negative = "no", .description = "/usr/bin/x"};
  std::ostringstream out;
  core::Result<term::Answer> answer = core::Fail("not asked");
  {
    auto raw = term::RawMode::Enable(slave);  // the keys arrive as typed
    ASSERT_TRUE(raw);
    ASSERT_EQ(write(master, "\t\r", 2), 2);
    answer = form.Run(slave, out);
  }
  close(master);
  close(slave);
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, term::Answer::Yes);
  const std::string text = out.str();
  EXPECT_TRUE(text.starts_with("sure?\r\n/usr/bin/x\r\n")) << text;
  for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1)) {
    EXPECT_TRUE(at > 0 && text[at - 1] == '\r') << "a bare line feed at " << at << " in " << text;
  }
}

// Runs the confirmation form on a pseudo terminal fed with `keys`.
term::Answer AskOnPty(const std::string& keys) {
  int master = -1, slave = -1;
  EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  EXPECT_TRUE(term::IsTerminal(slave));
  // Raw before the keys arrive, so the line discipline neither buffers them
  // as a line nor turns Ctrl+C into a signal.
  auto raw = term::RawMode::Enable(slave);
  EXPECT_TRUE(raw.has_value());
  EXPECT_EQ(write(master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  term::ConfirmForm form{"deleting \"x\" tears it down?", "Ja, löschen", "Abbrechen"};
  std::ostringstream out;
  auto answer = form.Run(slave, out);
  close(master);
  close(slave);
  EXPECT_TRUE(answer.has_value());
  EXPECT_NE(out.str().find("Abbrechen"), std::string::npos);
  return answer.value_or(term::Answer::Aborted);
}

TEST(FormTest, ConfirmOnAPseudoTerminal) {
  EXPECT_EQ(AskOnPty("\r"), term::Answer::No) << "preselected on no";
  EXPECT_EQ(AskOnPty("\x1b[D\r"), term::Answer::Yes);
  EXPECT_EQ(AskOnPty("y"), term::Answer::Yes);
  EXPECT_EQ(AskOnPty("\x03"), term::Answer::Aborted);
  EXPECT_EQ(AskOnPty("\t\t\r"), term::Answer::No);
}

}  // namespace
