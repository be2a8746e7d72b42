// The choice and text forms and the spinner on a pseudo-terminal.

#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <sstream>

#include "internal/term/console.h"
#include "internal/term/form.h"
#include "internal/term/spinner.h"
#include "tests/term/plain.h"

namespace {

using term_test::Plain;

// A pseudo-terminal with keys typed ahead; raw, so that they arrive as they
// are, unless `raw` is false (a terminal as a shell leaves it).
struct Terminal {
  int master = -1;
  int slave = -1;
  explicit Terminal(std::string_view keys, bool raw = true) {
    EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    if (raw) {
      termios mode{};
      tcgetattr(slave, &mode);
      cfmakeraw(&mode);
      tcsetattr(slave, TCSANOW, &mode);
    }
    EXPECT_EQ(write(master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  ~Terminal() {
    close(master);
    close(slave);
  }
};

const term::SelectForm kMenu{
    .title = "Pick one",
    .description = "a hint",
    .labels = {"first", "second", "third"},
};

TEST(SelectFormTest, Keys) {
  struct Case {
    std::string keys;
    size_t cursor;
    long chosen;  // -1: aborted
  };
  const Case cases[] = {
      {"\r", 0, 0},
      {"\r", 2, 2},
      {"\x1b[B\r", 0, 1},
      {"\x1b[B\x1b[B\x1b[B\x1b[B\r", 0, 2},  // no wrapping at the end
      {"\x1b[A\r", 0, 0},                  // nor at the start
      {"jjk\r", 0, 1},
      {"\t\x1b[Z\t\r", 0, 1},
      {"x\r", 1, 1},  // other keys do nothing
      {"\x03", 0, -1},
      {"\x04", 0, -1},
      {"\x1b", 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.keys));
    Terminal t(c.keys);
    term::SelectForm form = kMenu;
    form.cursor = c.cursor;
    std::ostringstream out;
    auto chosen = form.Run(t.slave, out);
    if (c.chosen < 0) {
      ASSERT_FALSE(chosen);
      EXPECT_TRUE(core::Is(chosen.error(), term::ErrUserAborted));
      EXPECT_EQ(chosen.error().message(), "user aborted");
    } else {
      ASSERT_TRUE(chosen) << chosen.error().message();
      EXPECT_EQ(*chosen, static_cast<size_t>(c.chosen));
    }
  }
}

TEST(SelectFormTest, Drawing) {
  Terminal t("\x1b[B\r");
  std::ostringstream out;
  ASSERT_TRUE(kMenu.Run(t.slave, out));
  // Title and description once, the entries redrawn in place after the move.
  EXPECT_EQ(Plain(out.str()),
            "Pick one\r\na hint\r\n"
            "> first\r\n  second\r\n  third"
            "\r"
            "  first\r\n> second\r\n  third"
            "\r\n");
  EXPECT_NE(out.str().find("\x1b[2A\r\x1b[J"), std::string::npos) << "up over the other two entries";
  EXPECT_EQ(kMenu.RenderEntries(0, 5), (std::vector<std::string>{"> fi…", "  se…", "  th…"}));

  term::SelectForm empty;
  EXPECT_FALSE(empty.Run(t.slave, out));
}

// Keys typed ahead for two forms reach both: a form reads no further than
// its own last key.
TEST(SelectFormTest, TypeAheadSurvivesTheFirstForm) {
  Terminal t("\x1b[B\rhello\r");
  std::ostringstream out;
  auto chosen = kMenu.Run(t.slave, out);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(*chosen, 1u);
  auto text = term::InputForm{.title = "Name"}.Run(t.slave, out);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "hello");
}

TEST(InputFormTest, Keys) {
  struct Case {
    std::string keys;
    std::string text;  // the value; "<aborted>" for an abort
  };
  const Case cases[] = {
      {"abc\r", "abc"},
      {"\r", ""},
      {"ab\x7f" "c\r", "ac"},
      {"gr\xc3\xbc\x7f" "u\r", "gru"},  // backspace takes a whole character
      {"xyz\x15" "ok\r", "ok"},          // Ctrl+U clears
      {"a\x1b[Db\r", "ab"},              // arrows type nothing
      {"a\xc2\x9b" "b\r", "ab"},         // nor C1 controls
      {"\x80x\r", "x"},                 // a stray byte is dropped, the key after it kept
      {"a\xe6\x97x\r", "ax"},          // so is a character cut short
      {"日本\r", "日本"},
      {"abc\x03", "<aborted>"},
      {"\x1b", "<aborted>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.keys));
    Terminal t(c.keys);
    std::ostringstream out;
    auto text = term::InputForm{.title = "Name"}.Run(t.slave, out);
    if (c.text == "<aborted>") {
      ASSERT_FALSE(text);
      EXPECT_TRUE(core::Is(text.error(), term::ErrUserAborted));
    } else {
      ASSERT_TRUE(text) << text.error().message();
      EXPECT_EQ(*text, c.text);
    }
  }
}

TEST(InputFormTest, MaskedWithValidation) {
  Terminal t(" \rpw\r");
  std::ostringstream out;
  int checks = 0;
  const term::InputForm form{
      .title = "Secret",
      .masked = true,
      .validate = [&checks](std::string_view v) -> core::Status {
        ++checks;
        if (v.find_first_not_of(' ') == std::string_view::npos) return core::Fail("must not be empty");
        return core::Ok();
      },
  };
  auto text = form.Run(t.slave, out);
  ASSERT_TRUE(text) << text.error().message();
  EXPECT_EQ(*text, " pw");
  EXPECT_EQ(checks, 2);
  const std::string drawn = Plain(out.str());
  EXPECT_EQ(drawn.find("pw"), std::string::npos) << drawn;
  EXPECT_NE(drawn.find("> •\r\nmust not be empty"), std::string::npos) << drawn;
  // The final line shows the accepted value masked, without the old message.
  EXPECT_TRUE(drawn.ends_with("> •••\r\n")) << drawn;
  EXPECT_EQ(form.RenderInput("geheim", 0), "> ••••••");
  // Too long for the line: the end stays in view.
  EXPECT_EQ(term::InputForm{}.RenderInput("abcdefghij", 8), "> …fghij");
}

TEST(SpinnerTest, RunsTheActionAndClearsItsLine) {
  Terminal t("", false);
  term::Spinner spinner{.title = "Waiting …"};
  std::ostringstream out;
  std::atomic<bool> ran{false};
  bool echoOff = false;
  spinner.Run(t.slave, -1, out, [&] {
    termios mode{};
    tcgetattr(t.slave, &mode);
    echoOff = (mode.c_lflag & ECHO) == 0;
    ran = true;
  });
  EXPECT_TRUE(ran);
  EXPECT_TRUE(echoOff) << "typed keys are not echoed over the spinner";
  const std::string text = out.str();
  EXPECT_NE(text.find("⣾ Waiting …"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with("\r\x1b[2K\x1b[?25h")) << text;
  EXPECT_EQ(spinner.RenderFrame(9), "⣽ Waiting …");
  EXPECT_EQ(term::Spinner::kFrames.size(), 8u);
}

TEST(SpinnerTest, QuietModeKeepsInterrupts) {
  Terminal t("", false);
  {
    auto quiet = term::RawMode::Quiet(t.slave);
    ASSERT_TRUE(quiet);
    termios mode{};
    tcgetattr(t.slave, &mode);
    EXPECT_EQ(mode.c_lflag & (ECHO | ICANON), 0u);
    EXPECT_NE(mode.c_lflag & ISIG, 0u) << "Ctrl+C still interrupts";
  }
  termios restored{};
  tcgetattr(t.slave, &restored);
  EXPECT_NE(restored.c_lflag & ECHO, 0u) << "the mode before is back";
}

}  // namespace
