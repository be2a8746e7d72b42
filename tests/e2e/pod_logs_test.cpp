// `pod logs` as a user at a terminal gets it: the built program with its
// standard output on a pseudo-terminal, against the fake control plane.
// The screen default (two screens of lines), its hint, the header lines on
// standard error, local times in the default layout and colour by level,
// beside the same command into a pipe.

#include <gtest/gtest.h>

#include "internal/cli/frame/palette.h"
#include "internal/term/style.h"
#include "tests/e2e/program.h"
#include "tests/fakes/control_plane.h"

namespace {

const std::string kLog =
    "2026-01-10T09:08:07.123456789Z I srv ready\n"
    "2026-01-10T09:08:08Z ERROR out of memory\r\n"
    "2026-01-10T09:08:09Z WARN slow batch\n";

class PodLogsTerminalTest : public ::testing::Test {
 protected:
  PodLogsTerminalTest() {
    cp.On("GET", "/v1/pods/chat-0/logs")
        .Reply(200, kLog,
               {{"Content-Type", "text/plain"},
                {"X-Halvon-Log-Source", "chat-0/main"},
                {"X-Halvon-Log-Window", "since container start (3 lines)"}});
  }

  // A user's environment against the fake; a run that pages would show
  // the pager's output rather than wait for keys (cat is no pager).
  void Prepare(e2e::Program& program) const {
    program.env["HALVON_SERVER"] = cp.URL();
    program.env["HALVON_TOKEN"] = "T";
    program.env["TZ"] = "Europe/Berlin";
    program.env["PAGER"] = "cat";
  }

  fakes::ControlPlane cp;
};

// The terminal's answer to the background question (dark or light), and
// the question as the program writes it.
const std::string kAsked = "\x1b]11;?\x1b\\\x1b[c";
std::string Background(const char* rgb) { return std::string("\x1b]11;rgb:") + rgb + "\x1b\\\x1b[?62c"; }

// The log as the terminal shows it in `palette`.
std::string Colored(const cli::Palette& palette) {
  const std::string dim = palette.dimStyle.Prefix();
  const std::string err = palette.errorStyle.Prefix();
  const std::string reset(term::kReset);
  return dim + "2026-01-10 10:08:07  " + reset + "I srv ready\n" +                          //
         dim + "2026-01-10 10:08:08  " + reset + err + "ERROR out of memory" + reset + "\n" +  //
         dim + "2026-01-10 10:08:09  " + reset + err + "WARN" + reset + " slow batch\n";
}

TEST_F(PodLogsTerminalTest, ScreenDefaultsAtATerminalAndNoneIntoAPipe) {
  const std::string headers =
      "==> chat-0/main\n"
      "==> window: since container start (3 lines)\n";
  const std::string hint60 =
      "==> last 60 lines; --tail=-1 pages through the whole window, --since 1h narrows by time, -f follows\n";
  const std::string plainLog =
      "2026-01-10 10:08:07  I srv ready\n"
      "2026-01-10 10:08:08  ERROR out of memory\n"
      "2026-01-10 10:08:09  WARN slow batch\n";
  const std::string dark = kAsked + Colored(cli::Palette::Build(true));

  struct Case {
    std::string name;
    std::vector<std::string> args;
    unsigned short rows;  // 0: standard input and output are not a terminal
    std::map<std::string, std::string> env;
    std::string background;  // what the terminal answers
    std::string target, err, out;
  };
  const std::vector<Case> cases = {
      {"terminal of 30 rows: two screens, the hint, colour", {}, 30, {}, Background("0000/0000/0000"),
       "/v1/pods/chat-0/logs?tail=60&timestamps=true", headers + hint60, dark},
      {"a light background", {}, 30, {}, Background("ffff/ffff/ffff"), "/v1/pods/chat-0/logs?tail=60&timestamps=true",
       headers + hint60, kAsked + Colored(cli::Palette::Build(false))},
      {"a short terminal still gets 40 lines", {}, 12, {}, Background("0000/0000/0000"),
       "/v1/pods/chat-0/logs?tail=40&timestamps=true",
       headers +
           "==> last 40 lines; --tail=-1 pages through the whole window, --since 1h narrows by time, -f follows\n",
       dark},
      {"NO_COLOR: the screen default, no colour, no question", {}, 30, {{"NO_COLOR", "1"}},
       Background("0000/0000/0000"), "/v1/pods/chat-0/logs?tail=60&timestamps=true", headers + hint60, plainLog},
      {"a --since given at the terminal: no default, no hint", {"--since", "1h"}, 30, {},
       Background("0000/0000/0000"), "/v1/pods/chat-0/logs?since=1h0m0s&timestamps=true", headers, dark},
      {"into a pipe: the whole window, no hint, no colour", {}, 0, {}, "", "/v1/pods/chat-0/logs?timestamps=true",
       headers, plainLog},
  };
  for (const Case& c : cases) {
    e2e::Program run;
    Prepare(run);
    for (const auto& [k, v] : c.env) run.env[k] = v;
    run.terminalReplies = {{kAsked, c.background}};
    std::vector<std::string> args = {"pod", "logs", "chat-0"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const e2e::Outcome r = c.rows > 0 ? run.RunOnTerminal(args, c.rows) : run.Run(args);
    ASSERT_EQ(r.code, 0) << c.name << ": " << r.err;
    EXPECT_EQ(cp.Last().target, c.target) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
    EXPECT_EQ(r.out, c.out) << c.name;
  }
}

}  // namespace
