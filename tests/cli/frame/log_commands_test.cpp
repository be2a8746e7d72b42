// The log flags: screen default, options, the header lines, pager or not,
// and a reader of standard output that goes away.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ext/stdio_filebuf.h>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "core/io.h"
#include "internal/cli/frame/pager.h"
#include "internal/cli/frame/log_commands.h"
#include "tests/cli/harness.h"
#include "tests/fakes/control_plane.h"

namespace {

using cli_test::Harness;
using cli_test::RunResult;

// What the open function of a run saw and what it answers.
struct FakeLog {
  // The text the opened stream yields; tests that neither page nor colour the output compare
  // standard output with it byte for byte.
  std::string body = "2026-01-10T09:08:07Z I hello\n2026-01-10T09:08:08Z ERROR bye\n";
  // Source and Window are copied into the returned stream; when set, they come back on standard
  // error as the "==> " header lines.
  std::string source;
  std::string window;
  // When set, the open returns this error instead of a stream, and the command prints its message
  // after "Error: ".
  std::optional<core::Error> failure;
  // Counts calls to the open function; the refusal tests require it to stay 0, proving the flags
  // were checked before any request.
  int opened = 0;
  // The options of the last open, so a test can see which tail, follow and timestamp settings the
  // flags produced.
  client::PodLogOptions asked;
};

// Runs `logs ARGS...` of a root with one test command that streams `log`.
RunResult RunLogs(Harness& h, FakeLog& log, const std::vector<std::string>& args) {
  // A fresh root for every run, so flags parsed by one run never carry into the next on the same
  // harness.
  cli::RootCommand root = cli::newRootFrame("v0.58.0", h.Runtime());
  // Shared, so that the run callback captures it by value and keeps it alive as long as the
  // command, which the root owns once added.
  auto flags = std::make_shared<cli::logFlags>();
  auto cmd = std::make_unique<cmdline::Command>(cmdline::CommandInfo{.use = "logs", .shortHelp = "Test logs"});
  flags->registerFlags(*cmd);
  cmd->SetArgs(cmdline::NoArgs());
  cli::rootOptions& opts = *root.options;
  // `opts` refers into `root`, which lives until this function returns; executeRoot runs the
  // callback before then.
  cmd->SetRun([&opts, &log, flags](cmdline::Command& c, const std::vector<std::string>&) -> core::Status {
    // stream calls this open function only after the flags have been turned into options and
    // accepted.
    return flags->stream(c, opts, [&log](const core::Context&, const client::PodLogOptions& o) -> core::Result<client::LogStream> {
      ++log.opened;
      log.asked = o;
      if (log.failure) return core::Fail(*log.failure);
      client::LogStream s(std::make_unique<core::StringReader>(log.body));
      s.Source = log.source;
      s.Window = log.window;
      return s;
    });
  });
  root.command->AddCommand(std::move(cmd));
  std::vector<std::string> words = {"logs"};
  words.insert(words.end(), args.begin(), args.end());
  // The exit code: 0 on success and 1 for any error in these tests.
  const int code = cli::executeRoot(root, words);
  RunResult r{code, h.out.str(), h.err.str()};
  // The harness buffers are emptied so that a later RunLogs on the same harness sees only its own
  // output.
  h.out.str("");
  h.err.str("");
  return r;
}

// The order of the names is the order registerFlags adds them, which the help text shows.
TEST(LogFlagsTest, FlagsInOrderWithTheirDefaults) {
  cli::logFlags flags;
  cmdline::Command cmd("logs", "");
  flags.registerFlags(cmd);
  std::vector<std::string> names;
  for (const auto& f : cmd.Flags().All()) names.push_back(f->Name());
  EXPECT_EQ(names, (std::vector<std::string>{"follow", "tail", "container", "previous", "since", "since-time",
                                             "limit-bytes", "time-format", "color", "pager"}));
  EXPECT_EQ(cmd.Flags().Lookup("follow")->Shorthand(), "f");
  EXPECT_EQ(cmd.Flags().Lookup("color")->DefaultValue(), "auto");
  EXPECT_EQ(cmd.Flags().Lookup("pager")->DefaultValue(), "auto");
  EXPECT_EQ(cmd.Flags().Lookup("tail")->TypeName(), "int");
  EXPECT_EQ(cmd.Flags().Lookup("limit-bytes")->TypeName(), "int64");
}

// options() turns the flag fields into the request options, the time layout and the colour choice,
// or refuses them.
TEST(LogFlagsTest, OptionsOfTheFlags) {
  Harness h;
  auto opts = h.Options();
  cli::logFlags f;
  f.follow = true;
  f.tail = -1;
  f.container = "main";
  f.previous = true;
  f.since = std::chrono::minutes(15);
  f.limitBytes = 4096;
  auto r = f.options(*opts);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->options.Follow);
  EXPECT_EQ(r->options.Tail, 0);  // -1 is the whole window, not sent
  EXPECT_EQ(r->options.Container, "main");
  EXPECT_TRUE(r->options.Previous);
  EXPECT_EQ(r->options.Since, std::chrono::minutes(15));
  EXPECT_EQ(r->options.LimitBytes, 4096);
  // With no --time-format given, the server is asked for timestamps and a default layout is
  // returned to print them with.
  EXPECT_TRUE(r->options.Timestamps);
  EXPECT_EQ(r->layout, "2006-01-02 15:04:05");
  EXPECT_FALSE(r->color);
  EXPECT_FALSE(r->options.SinceTime.has_value());

  f.since = {};
  // The offset is converted: 17:00 at +02:00 comes back as 15:00 in UTC.
  f.sinceTime = "2026-09-10T17:00:00+02:00";
  f.timeFormat = "off";
  r = f.options(*opts);
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->options.SinceTime.has_value());
  EXPECT_EQ(r->options.SinceTime->UTC().FormatRFC3339(), "2026-09-10T15:00:00Z");
  EXPECT_FALSE(r->options.Timestamps);  // no timestamps asked for when none are shown
  EXPECT_EQ(r->layout, "");

  // Each case is one combination of flag values and the exact message its refusal must carry.
  struct Refusal {
    core::Duration since;
    std::string sinceTime, timeFormat, color, want;
  };
  const std::vector<Refusal> refusals = {
      {std::chrono::hours(1), "2026-09-10T15:00:00Z", "", "auto", "--since and --since-time are mutually exclusive"},
      {{}, "2026-09-10", "", "auto",
       "--since-time must be RFC3339 (e.g. 2026-09-10T15:00:00Z): parsing time \"2026-09-10\" as "
       "\"2006-01-02T15:04:05Z07:00\": cannot parse \"\" as \"T\""},
      {{}, "", "hello", "auto",
       "time format \"hello\" is neither one of the keywords iso, full, time and off nor a time layout such as "
       "15:04:05.000"},
      {{}, "", "", "rainbow", "unknown --color \"rainbow\" (want auto, always, or never)"},
  };
  // A fresh logFlags per case, so no field set by an earlier case leaks in.
  for (const Refusal& c : refusals) {
    cli::logFlags g;
    g.since = c.since;
    g.sinceTime = c.sinceTime;
    g.timeFormat = c.timeFormat;
    g.color = c.color;
    auto got = g.options(*opts);
    ASSERT_FALSE(got) << c.want;
    EXPECT_EQ(got.error().message(), c.want);
  }
  // A negative --since is not sent and does not conflict.
  cli::logFlags negative;
  // A negative --since counts as not given, so it neither reaches the request nor triggers the
  // mutually exclusive refusal.
  negative.since = -std::chrono::hours(1);
  negative.sinceTime = "2026-09-10T15:00:00Z";
  ASSERT_TRUE(negative.options(*opts));
}

TEST(LogFlagsTest, ScreenDefaultAtATerminal) {
  // The harness's terminal has 40 rows: 80 lines.
  Harness h;
  h.tty = true;
  h.env["PAGER"] = "cat";  // never a pager in this test
  FakeLog log;
  log.source = "pod-1/main";
  log.window = "since container start (12 MiB)";
  RunResult r = RunLogs(h, log, {"--time-format", "off"});
  ASSERT_EQ(r.code, 0) << r.err;
  // With a terminal and none of the window flags, the tail is twice the terminal's 40 rows.
  EXPECT_EQ(log.asked.Tail, 80);
  EXPECT_EQ(r.err,
            "==> pod-1/main\n"
            "==> window: since container start (12 MiB)\n"
            "==> last 80 lines; --tail=-1 pages through the whole window, --since 1h narrows by time, -f follows\n");

  // Any of the four flags given, whatever its value: no screen default.
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {"--tail", "0"}, {"--tail=-1"}, {"--since", "-1h"}, {"--since-time", "2026-01-01T00:00:00Z"},
           {"--limit-bytes", "0"}}) {
    // A fresh FakeLog, so `asked` starts from its defaults.
    FakeLog other;
    // At a terminal, --tail=-1 would start a pager; never keeps the output on the harness's own
    // stream.
    args.push_back("--pager=never");
    r = RunLogs(h, other, args);
    ASSERT_EQ(r.code, 0) << args[0] << r.err;
    // 0 means no tail is sent: --tail=-1 becomes 0, and an explicit 0 stays 0.
    EXPECT_EQ(other.asked.Tail, 0) << args[0];
    // No hint line either; `other` has no source or window, so no header lines at all are
    // expected.
    EXPECT_EQ(r.err, "") << args[0];
  }

  // -f keeps the screen default.
  FakeLog followed;
  // -f alone is not one of the window flags, so the screen default and its hint stay.
  r = RunLogs(h, followed, {"-f"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(followed.asked.Tail, 80);
  EXPECT_TRUE(followed.asked.Follow);
  EXPECT_NE(r.err.find("==> last 80 lines"), std::string::npos);
}

TEST(LogFlagsTest, NoTerminalNoDefaultNoColour) {
  Harness h;
  FakeLog log;
  // The default harness is not a terminal, so neither the screen default nor colour applies.
  RunResult r = RunLogs(h, log, {"--time-format", "off"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(log.asked.Tail, 0);
  EXPECT_FALSE(log.asked.Timestamps);
  EXPECT_EQ(r.out, log.body);
  EXPECT_EQ(r.err, "");

  // --color=always colours even into a pipe.
  FakeLog colored;
  r = RunLogs(h, colored, {"--time-format", "off", "--color=always"});
  ASSERT_EQ(r.code, 0) << r.err;
  // "\x1b[" opens an ANSI escape sequence, the mark of colour in the output.
  EXPECT_NE(r.out.find("\x1b["), std::string::npos);
}

TEST(LogFlagsTest, RefusalsComeBeforeAnyRequest) {
  Harness h;
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {"--since", "1h", "--since-time", "2026-01-01T00:00:00Z"}, {"--time-format", "hello"},
           {"--color", "x"}, {"--since-time", "yesterday"}}) {
    FakeLog log;
    RunResult r = RunLogs(h, log, args);
    EXPECT_EQ(r.code, 1) << args[0];
    EXPECT_EQ(log.opened, 0) << args[0];
    // rfind from position 0 succeeds only when the text starts with "Error: ".
    EXPECT_EQ(r.err.rfind("Error: ", 0), 0u) << r.err;
  }
  // An unknown pager mode is found before the stream is opened, too.
  h.tty = true;
  FakeLog log;
  // At a terminal with the whole window asked for, a pager would start; the unknown mode is still
  // refused first.
  RunResult r = RunLogs(h, log, {"--tail=-1", "--pager", "sometimes"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(log.opened, 0);
  EXPECT_NE(r.err.find("Error: unknown --pager \"sometimes\" (want auto or never)"), std::string::npos) << r.err;
}

// Every log command refuses an unknown pager mode before it asks the server,
// whether or not a pager would start: piped or at a terminal, under the
// screen default, with a tail of its own or following.
TEST(LogFlagsTest, UnknownPagerModeFailsEveryLogCommandBeforeAnyRequest) {
  fakes::ControlPlane cp;
  for (const char* path : {"/v1/pods/p/logs", "/v1/model-placements/p/logs", "/v1/training-jobs/p/logs"}) {
    // Every route answers, so a count of zero proves the refusal came before any request rather
    // than after a failed one.
    cp.On("GET", path).Reply(200, "2026-01-10T09:08:07Z hello\n", {{"Content-Type", "text/plain"}});
  }
  const std::vector<std::string> commands[] = {{"pod", "logs", "p"}, {"placement", "logs", "p"}, {"train", "logs", "p"}};
  const std::vector<std::string> tails[] = {{}, {"--tail", "5"}, {"-f"}};
  for (const bool tty : {false, true}) {
    for (const auto& command : commands) {
      for (const auto& tail : tails) {
        SCOPED_TRACE(command[0] + (tty ? " at a terminal " : " piped ") + testing::PrintToString(tail));
        Harness h;
        h.tty = tty;
        std::vector<std::string> args = command;
        args.insert(args.end(), tail.begin(), tail.end());
        // "more" is a program name, not a mode: the accepted modes are auto and never and their
        // aliases.
        args.insert(args.end(), {"--pager", "more", "--server", cp.URL(), "--token", "t"});
        // Clears the recorded requests so Count covers this iteration only.
        cp.ClearLog();
        RunResult r = h.RunPlain(args);
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.err, "Error: unknown --pager \"more\" (want auto or never)\n");
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(cp.Count(), 0u);
      }
    }
  }
}

TEST(LogFlagsTest, OpenErrorsComeBackUnchanged) {
  Harness h;
  FakeLog log;
  log.failure = core::Error("pod \"x\" not found (HTTP 404)");
  RunResult r = RunLogs(h, log, {});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "Error: pod \"x\" not found (HTTP 404)\n");
  EXPECT_EQ(r.out, "");
}

TEST(LogFlagsTest, HeaderLinesShowControlCharacters) {
  Harness h;
  FakeLog log;
  // An escape in the source must be shown in a visible form on standard error, never written out
  // raw.
  log.source = "pod\x1b[2J";
  RunResult r = RunLogs(h, log, {"--time-format", "off"});
  ASSERT_EQ(r.code, 0);
  EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
}

TEST(LogFlagsTest, LogControlsReachATerminalAsEscapesAndAPipeAsTheyAre) {
  // An OSC title sequence, a BEL, a tab, a CRLF, a CSI clear and U+202E (right-to-left override).
  const std::string body = "\x1b]0;owned\x07ok\ttab\r\nnext\x1b[2J\u202erev\n";
  for (bool tty : {true, false}) {
    SCOPED_TRACE(tty ? "terminal" : "pipe");
    Harness h;
    h.tty = tty;
    h.env["TZ"] = "UTC";
    FakeLog log;
    log.body = body;
    // With --tail given there is no screen default and no hint, and --color never keeps colour
    // escapes out of the comparison.
    RunResult r = RunLogs(h, log, {"--tail", "5", "--time-format", "off", "--color", "never"});
    ASSERT_EQ(r.code, 0) << r.err;
    // At a terminal, controls become backslash escapes and the tab stays; in a pipe the bytes pass
    // unchanged. In both, "\r\n" becomes "\n".
    EXPECT_EQ(r.out, tty ? "\\x1b]0;owned\\x07ok\ttab\nnext\\x1b[2J\\u202erev\n"
                         : "\x1b]0;owned\x07ok\ttab\nnext\x1b[2J\u202erev\n");
  }
}

// A server on loopback that answers every request with `answer`, bytes as
// given, and closes the connection: for bodies the fake control plane does
// not cut (a chunked body that stops without its last chunk).
class RawAnswerServer {
 public:
  // addr's port is zero from value-initialisation, so bind takes a free port that getsockname then
  // reads back.
  explicit RawAnswerServer(std::string answer) : answer_(std::move(answer)) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listener_, 4) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      // The failure is recorded and construction goes on, so port_ may stay 0 and the requests
      // against it then fail.
      ADD_FAILURE() << "no listener on loopback";
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
      // The loop ends when accept fails, which the destructor's shutdown of the listener brings
      // about.
      for (int fd; (fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0; close(fd)) {
        std::string request;
        char buf[4096];
        // Reads only until the end of the request headers or end of input; the request itself is
        // not checked.
        for (ssize_t n; request.find("\r\n\r\n") == std::string::npos && (n = read(fd, buf, sizeof buf)) > 0;) {
          request.append(buf, static_cast<size_t>(n));
        }
        (void)send(fd, answer_.data(), answer_.size(), MSG_NOSIGNAL);
      }
    });
  }
  // shutdown wakes the blocked accept so the thread ends and join returns; the descriptor is
  // closed only after.
  ~RawAnswerServer() {
    shutdown(listener_, SHUT_RDWR);
    thread_.join();
    close(listener_);
  }
  std::string URL() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  std::string answer_;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

TEST(NamedLogCommandsTest, ABodyCutShortShowsAllThatArrived) {
  struct Command {
    std::vector<std::string> words;
    std::string path;
  };
  const std::vector<Command> commands = {
      {{"pod", "logs", "chat-0"}, "/v1/pods/chat-0/logs"},
      {{"placement", "logs", "chat"}, "/v1/model-placements/chat/logs"},
      {{"train", "logs", "a"}, "/v1/training-jobs/a/logs"},
  };
  fakes::ControlPlane cp;
  // Chunk sizes are hex: 4 bytes "abc\n" and 5 bytes "defgh", then the connection closes without
  // the terminating zero-size chunk, so 9 bytes arrive.
  RawAnswerServer chunked(
      "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n"
      "4\r\nabc\n\r\n5\r\ndefgh\r\n");
  struct Cut {
    std::string name;
    std::string url;
    std::string want;
  };
  const std::vector<Cut> cuts = {
      {"a body shorter than announced", cp.URL(), "first part\nsecond "},
      {"a chunked body without its last chunk", chunked.URL(), "abc\ndefgh"},
  };
  for (const Command& c : commands) {
    SCOPED_TRACE(c.words[0]);
    // The body is cut after these bytes; everything that arrived must still be printed before the
    // command fails with exit 1.
    cp.On("GET", c.path).CutBody(200, "first part\nsecond ");
    for (const Cut& cut : cuts) {
      SCOPED_TRACE(cut.name);
      Harness h;
      std::vector<std::string> args = c.words;
      args.insert(args.end(), {"--server", cut.url, "--time-format", "off"});
      RunResult r = h.RunPlain(args);
      EXPECT_EQ(r.code, 1);
      EXPECT_EQ(r.out, cut.want);
      EXPECT_TRUE(r.err.starts_with("Error: ")) << r.err;
    }
    // The first cut alone goes to the fake control plane, the second to the raw server; one GET
    // per path shows a cut body is not requested again.
    EXPECT_EQ(cp.Count("GET", c.path), 1u);
  }
}

}  // namespace

// ---- the pager ---------------------------------------------------------------------

namespace pager_tests {

// Writes to a pipe whose reader is gone must fail with EPIPE, as in the
// program, rather than end the test by a signal.
const bool kSigpipeIgnored = [] {
  // Runs during static initialisation, before any test, and applies to the whole test binary.
  signal(SIGPIPE, SIG_IGN);
  return true;
}();

// A fake path lookup: names in `present` resolve to /bin/<name>, any other name is not found.
std::optional<std::string> FindIn(const std::set<std::string>& present, std::string_view program) {
  if (present.count(std::string(program)) == 0) return std::nullopt;
  return "/bin/" + std::string(program);
}

TEST(PagerCommandTest, PagerVariableThenLess) {
  const std::set<std::string> both = {"less", "more"};
  const std::set<std::string> none;
  auto with = [](const std::set<std::string>& present) {
    // The returned lookup holds `present` by reference; both sets outlive every call.
    return [&present](std::string_view p) { return FindIn(present, p); };
  };
  using Words = std::vector<std::string>;
  // An empty or whitespace-only PAGER falls back to less with its preset flags, provided less is
  // found.
  EXPECT_EQ(cli::pagerCommand("", with(both)), (Words{"less", "-R", "-F", "-X", "+G"}));
  EXPECT_EQ(cli::pagerCommand("  \t", with(both)), (Words{"less", "-R", "-F", "-X", "+G"}));
  EXPECT_EQ(cli::pagerCommand("", with(none)), std::nullopt);
  // PAGER is split on whitespace and used as given, without less's preset flags.
  EXPECT_EQ(cli::pagerCommand("less -S", with(both)), (Words{"less", "-S"}));
  EXPECT_EQ(cli::pagerCommand("  more   -d ", with(both)), (Words{"more", "-d"}));
  // cat, with or without arguments, means no pager: output goes straight to the stream.
  EXPECT_EQ(cli::pagerCommand("cat", with(both)), std::nullopt);
  EXPECT_EQ(cli::pagerCommand("cat -v", with(both)), std::nullopt);
  // A pager that is not there: no fall-back to less.
  EXPECT_EQ(cli::pagerCommand("most", with(both)), std::nullopt);
}

TEST(StartPagerTest, ModesAndNoPager) {
  Harness h;
  h.env["PATH"] = "/usr/bin:/bin";
  auto opts = h.Options();
  std::ostringstream out, err;
  // Surrounding spaces and letter case are ignored: every one of these yields no pager, and no
  // error.
  for (std::string_view mode : {"off", "None", " false ", "never"}) {
    auto p = cli::startPager(*opts, mode, out, err);
    ASSERT_TRUE(p) << mode;
    EXPECT_EQ(p->get(), nullptr) << mode;
  }
  // Yet "Always" is no mode at all and is refused.
  auto refused = cli::startPager(*opts, "Always", out, err);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "unknown --pager \"Always\" (want auto or never)");

  h.env["PAGER"] = "cat";
  opts = h.Options();
  EXPECT_EQ(cli::startPager(*opts, "auto", out, err).value(), nullptr);
  h.env["PAGER"] = "no-such-pager-anywhere";
  opts = h.Options();
  // A PAGER that is nowhere on PATH gives no pager and no error; the empty mode is accepted as
  // well.
  EXPECT_EQ(cli::startPager(*opts, "", out, err).value(), nullptr);
}

TEST(StartPagerTest, ThePagerGetsTheTextAndItsExitStatusCounts) {
  Harness h;
  h.env["PATH"] = "/usr/bin:/bin";
  // sed prefixes every line, proving the text passed through the pager and that the pager writes
  // into `out`.
  h.env["PAGER"] = "sed s/^/paged:/";
  auto opts = h.Options();
  std::ostringstream out, err;
  auto p = cli::startPager(*opts, "auto", out, err);
  ASSERT_TRUE(p);
  ASSERT_NE(p->get(), nullptr);
  (*p)->w() << "one\ntwo\n";
  // sed ends only once its input closes, so wait has to end the writing side before waiting for
  // it.
  EXPECT_TRUE((*p)->wait());
  EXPECT_EQ(out.str(), "paged:one\npaged:two\n");

  h.env["PAGER"] = "false";
  opts = h.Options();
  auto failing = cli::startPager(*opts, "auto", out, err);
  ASSERT_TRUE(failing);
  ASSERT_NE(failing->get(), nullptr);
  auto st = (*failing)->wait();
  ASSERT_FALSE(st);
  // The pager's nonzero exit comes back as the command's error.
  EXPECT_EQ(st.error().message(), "exit status 1");
}

TEST(QuitTolerantTest, AGonePagerSwallowsTheRest) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // With the read end closed, every write fails with EPIPE, because SIGPIPE is ignored above.
  close(fds[0]);
  cli::quitTolerant buf(core::FileDescriptor{fds[1]});
  std::ostream w(&buf);
  // The stream stays good: EPIPE is taken as the pager having quit, and the rest of the output is
  // discarded.
  w << std::string(100000, 'x') << "more";
  w.flush();
  EXPECT_TRUE(w.good());
  buf.close();
  w << "after close";
  EXPECT_TRUE(w.good());

  // Other failures pass through.
  cli::quitTolerant bad(core::FileDescriptor{open("/dev/full", O_WRONLY | O_CLOEXEC)});
  std::ostream full(&bad);
  full << "x";
  EXPECT_FALSE(full.good());
}

TEST(LogFlagsTest, PagedAtATerminalWhenTheWholeWindowIsAskedFor) {
  Harness h;
  h.tty = true;
  h.env["PATH"] = "/usr/bin:/bin";
  h.env["PAGER"] = "sed s/^/paged:/";
  FakeLog log;
  // At a terminal, --tail=-1 pages; the prefix on each line shows it went through sed.
  RunResult r = RunLogs(h, log, {"--tail=-1", "--time-format=off", "--color=never"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "paged:2026-01-10T09:08:07Z I hello\npaged:2026-01-10T09:08:08Z ERROR bye\n");

  // Following, or the screen default: never paged.
  FakeLog followed;
  // Following is never paged, even with the whole window asked for.
  r = RunLogs(h, followed, {"--tail=-1", "-f", "--time-format=off", "--color=never"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, followed.body);
  FakeLog screen;
  r = RunLogs(h, screen, {"--time-format=off", "--color=never"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, screen.body);
}

TEST(LogFlagsTest, QuittingThePagerEarlyIsNoFailure) {
  Harness h;
  h.tty = true;
  h.env["PATH"] = "/usr/bin:/bin";
  h.env["PAGER"] = "head -n 1";
  FakeLog log;
  log.body.clear();
  // 200000 numbered lines, over a megabyte, far more than a pipe holds, so writes go on after head
  // has quit.
  for (int i = 0; i < 200000; ++i) log.body += "line " + std::to_string(i) + "\n";
  RunResult r = RunLogs(h, log, {"--tail=-1", "--time-format=off", "--color=never"});
  EXPECT_EQ(r.code, 0) << r.err;
  // head keeps one line and exits; the EPIPE on later writes is swallowed, so the exit code stays
  // 0.
  EXPECT_EQ(r.out, "line 0\n");
}

TEST(LogFlagsTest, AReaderOfStandardOutputThatGoesAwayEndsQuietly) {
  // Standard output is a pipe whose reader has closed it, as under `| head`.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  // Wraps the pipe's write end in a stream buffer, so the command's output goes into the dead
  // pipe.
  __gnu_cxx::stdio_filebuf<char> pipeBuf(fds[1], std::ios::out);
  std::ostream pipeOut(&pipeBuf);
  Harness h;
  cli::RootCommand root = cli::newRootFrame("v0.58.0", h.Runtime());
  cli::logFlags flags;
  auto cmd = std::make_unique<cmdline::Command>(cmdline::CommandInfo{.use = "logs", .shortHelp = "Test logs"});
  flags.registerFlags(*cmd);
  cli::rootOptions& opts = *root.options;
  cmd->SetRun([&](cmdline::Command& c, const std::vector<std::string>&) -> core::Status {
    // Set inside the run, so that the log output goes to the dead pipe and not to the harness's
    // buffer.
    c.SetOut(&pipeOut);
    return flags.stream(c, opts, [](const core::Context&, const client::PodLogOptions&) -> core::Result<client::LogStream> {
      // A megabyte of one line: the writes reach the closed pipe and fail with EPIPE.
      return client::LogStream(std::make_unique<core::StringReader>(std::string(1 << 20, 'x') + "\n"));
    });
  });
  root.command->AddCommand(std::move(cmd));
  // A reader that has gone ends the command with 0 and no message on standard error.
  EXPECT_EQ(cli::executeRoot(root, {"logs", "--time-format=off"}), 0);
  EXPECT_EQ(h.err.str(), "");
}

}  // namespace pager_tests
