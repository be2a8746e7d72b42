// `login`: the token from --token, from a piped line or from the terminal's
// method menu (masked input or the browser login), the stored context and
// the check afterwards.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/io.h"
#include "internal/cli/login/login.h"
#include "internal/process/child.h"
#include "tests/cli/harness.h"
#include "tests/fakes/control_plane.h"
#include "tests/fakes/identity_provider.h"
#include "tests/support/signals.h"
#include "tests/support/stand_in.h"
#include "tests/support/wait.h"
#include "wire/json.h"

namespace {

namespace fs = std::filesystem;
using cli_test::Harness;
using cli_test::Plain;
using cli_test::Pty;
using cli_test::PtyWatchdog;
using cli_test::RunResult;

constexpr std::string_view kDown = "\x1b[B";
constexpr std::string_view kCtrlC = "\x03";

std::string ConfigFile(const Harness& h) { return h.home.path() + "/.config/halvon-ai/config.yaml"; }

cli::Config LoadConfig(Harness& h) {
  auto config = cli::loadConfig(h.Runtime());
  EXPECT_TRUE(config) << config.error().message();
  return config.value_or(cli::Config{});
}

unsigned Mode(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// A control plane whose placement list works.
struct Platform {
  fakes::ControlPlane cp;
  Platform() { cp.On("GET", "/v1/model-placements").Reply(200, R"({"items":[]})"); }
  std::string URL() const { return cp.URL(); }
};

// ---- without a terminal -------------------------------------------------------------

TEST(LoginTest, PipedToken) {
  struct Case {
    std::string name;
    std::string input;
    int code;
    std::string token;  // stored; empty: nothing stored
    std::string error;  // the "Error: " line's text; empty: none
  };
  const Case cases[] = {
      {"one line", "tok-1\n", 0, "tok-1", ""},
      {"no newline at the end", "tok-2", 0, "tok-2", ""},
      {"blanks around it", "  tok-3 \t\r\n", 0, "tok-3", ""},
      {"only the first line is read", "tok-4\nsecond\n", 0, "tok-4", ""},
      {"blanks only", "   \n", 1, "", "empty token"},
      {"empty line", "\n", 1, "", "empty token"},
      {"nothing at all", "", 1, "", "reading token: EOF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Platform p;
    Harness h;
    h.in.str(c.input);
    RunResult r = h.RunPlain({"login", "--server", p.URL()});
    EXPECT_EQ(r.code, c.code);
    // The prompt goes to standard error, so that standard output stays clean.
    EXPECT_TRUE(r.err.starts_with("API token: ")) << r.err;
    if (c.error.empty()) {
      EXPECT_EQ(r.err, "API token: ");
      EXPECT_EQ(r.out, "Logged in: context \"default\" -> " + p.URL() + "\n");
      EXPECT_EQ(LoadConfig(h).Contexts.at("default").Token, c.token);
      EXPECT_EQ(p.cp.Last().Header("Authorization"), "Bearer " + c.token);
    } else {
      EXPECT_EQ(r.err, "API token: Error: " + c.error + "\n");
      EXPECT_FALSE(fs::exists(ConfigFile(h)));
      EXPECT_EQ(p.cp.Count(), 0u);
    }
  }

  // A standard input that fails to read reports that read's error.
  Platform p;
  Harness h;
  const int dir = open(h.home.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir, 0);
  core::FdInputBuffer failing(dir, "/dev/stdin");
  std::istream failingIn(&failing);
  h.adjust = [&](cli::Runtime& rt) { rt.in = &failingIn; };
  RunResult r = h.RunPlain({"login", "--server", p.URL()});
  close(dir);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "API token: Error: reading token: read /dev/stdin: is a directory\n");
  EXPECT_FALSE(fs::exists(ConfigFile(h)));
}

TEST(LoginTest, RefusalsBeforeAnythingHappens) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string error;
  };
  Platform p;
  const Case cases[] = {
      {"no server", {"login", "--token", "t"}, "--server is required"},
      {"an empty server", {"login", "--server", "", "--token", "t"}, "--server is required"},
      {"browser without a terminal", {"login", "--server", p.URL(), "--sso"},
       "--sso needs a terminal (browser interaction)"},
      {"an argument", {"login", "--server", p.URL(), "extra"}, "unknown command \"extra\" for \"halvon-ai login\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    // Neither the environment nor the file names the server for login.
    h.env["HALVON_AI_SERVER"] = p.URL();
    h.in.str("tok\n");
    RunResult r = h.RunPlain(c.args);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "Error: " + c.error + "\n");  // nothing read: no prompt either
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(p.cp.Count(), 0u);
}

TEST(LoginTest, TokenFlagWinsOverEverything) {
  for (bool tty : {false, true}) {
    SCOPED_TRACE(tty ? "at a terminal" : "piped");
    Platform p;
    Harness h;
    h.tty = tty;
    h.stdinFd = -1;  // a form would fail at once
    RunResult r = h.RunPlain({"login", "--server", p.URL(), "--token", "flag-token", "--sso", "--name", "ci"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "Logged in: context \"ci\" -> " + p.URL() + "\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(LoadConfig(h).Contexts.at("ci").Token, "flag-token");
    EXPECT_EQ(p.cp.Count("GET", "/v1/auth/sso"), 0u);
  }
}

TEST(LoginTest, StoresTheContextAndMakesItCurrent) {
  Platform p;
  Harness h;
  // An earlier file: another context and a time format that stay, and an
  // entry of the same name that is replaced whole.
  fs::create_directories(fs::path(ConfigFile(h)).parent_path());
  std::ofstream(ConfigFile(h)) << "currentContext: other\n"
                                  "logTimeFormat: \"15:04\"\n"
                                  "contexts:\n"
                                  "    other:\n"
                                  "        server: https://other.example\n"
                                  "        token: o\n"
                                  "    prod:\n"
                                  "        server: https://old.example\n"
                                  "        token: old\n";
  RunResult r = h.RunPlain({"login", "--server", p.URL() + "/", "--token", "new", "--name", "prod"});
  EXPECT_EQ(r.code, 0) << r.err;
  // Reported as typed, stored without the one trailing "/".
  EXPECT_EQ(r.out, "Logged in: context \"prod\" -> " + p.URL() + "/\n");
  const cli::Config config = LoadConfig(h);
  EXPECT_EQ(config.CurrentContext, "prod");
  EXPECT_EQ(config.LogTimeFormat, "15:04");
  EXPECT_EQ(config.Contexts.at("prod").Server, p.URL());
  EXPECT_EQ(config.Contexts.at("prod").Token, "new");
  EXPECT_EQ(config.Contexts.at("other").Server, "https://other.example");
  EXPECT_EQ(p.cp.Last().path, "/v1/model-placements");

  // A fresh directory and file are private.
  Harness fresh;
  ASSERT_EQ(fresh.RunPlain({"login", "--server", p.URL(), "--token", "t", "--name", ""}).code, 0);
  EXPECT_EQ(LoadConfig(fresh).CurrentContext, "default");
  EXPECT_EQ(Mode(ConfigFile(fresh)), 0600u);
  EXPECT_EQ(Mode(fs::path(ConfigFile(fresh)).parent_path().string()), 0700u);
}

TEST(LoginTest, FailedCheckIsOnlyAWarning) {
  struct Case {
    std::string name;
    std::function<std::string(fakes::ControlPlane&)> server;
    std::string warning;  // the end of the warning line
  };
  const Case cases[] = {
      {"wrong token",
       [](fakes::ControlPlane& cp) {
         cp.On("GET", "/v1/model-placements").Reply(401, R"({"error":"invalid token \u001b[31m"})");
         return cp.URL();
       },
       "invalid token \\x1b[31m (HTTP 401)"},
      {"server down", [](fakes::ControlPlane&) { return fakes::RefusingURL(); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fakes::ControlPlane cp;
    const std::string server = c.server(cp);
    Harness h;
    h.in.str("tok\n");
    RunResult r = h.RunPlain({"login", "--server", server});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "");
    const std::string prefix = "API token: warning: saved context \"default\", but the API check failed: ";
    EXPECT_TRUE(r.err.starts_with(prefix)) << r.err;
    EXPECT_TRUE(r.err.ends_with(c.warning + "\n")) << r.err;
    // Saved before the check, and current.
    const cli::Config config = LoadConfig(h);
    EXPECT_EQ(config.CurrentContext, "default");
    EXPECT_EQ(config.Contexts.at("default").Token, "tok");
  }
}

// ---- at a terminal ------------------------------------------------------------------

// A login at a terminal: the keys are typed ahead on a pseudo-terminal, the
// identity provider runs on a virtual clock, and the browser is a list.
struct TerminalLogin {
  fakes::VirtualClock clock;
  fakes::IdentityProvider idp{clock.NowFn()};
  fakes::ControlPlane cp;
  Pty pty;
  Harness h;
  std::vector<std::string> opened;  // addresses handed to the browser

  TerminalLogin() {
    cp.On("GET", "/v1/model-placements").Reply(200, R"({"items":[]})");
    h.tty = true;
    h.stdinFd = pty.slave;
    h.adjust = [this](cli::Runtime& rt) {
      rt.monotonicNow = clock.NowFn();
      rt.sleep = clock.SleepFn();
      rt.openURL = [this](const std::string& url) {
        opened.push_back(url);
        return process::Child();
      };
    };
  }

  // The browser is the program "xdg-open" in `dir`, started as the
  // program starts its opener; after a signal, one that still runs gets
  // `grace` to end by it (by default all a loaded machine may need: the
  // login goes on once it ended).
  void OpenWithXdgOpenIn(std::string dir, core::Clock::duration grace = test_support::kEventLimit) {
    h.adjust = [this, dir, grace](cli::Runtime& rt) {
      rt.monotonicNow = clock.NowFn();
      rt.sleep = clock.SleepFn();
      rt.openerGrace = grace;
      rt.openURL = [dir](const std::string& url) {
        auto opener = process::Launch("xdg-open", {url}, dir);
        return opener ? *std::move(opener) : process::Child();
      };
    };
  }

  // The server offers the browser login at the fake provider.
  void OfferSSO() { cp.On("GET", "/v1/auth/sso").Reply(200, wire::ToJSON(idp.Info()).value()); }

  // The provider grants a code and approves on the first poll; the control
  // plane exchanges the provider's token for "platform-token".
  void ApproveAtOnce() {
    idp.DeviceGrant({.deviceCode = "dc-1",
                     .userCode = "ABCD-EFGH",
                     .uri = "https://idp.example/activate",
                     .uriComplete = "https://idp.example/activate?code=ABCD-EFGH",
                     .expiresIn = 600});
    idp.TokenGrant("idp-access");
    cp.On("POST", "/v1/auth/exchange")
        .Reply(200, R"({"token":"platform-token","tenant":"acme","subject":"alice","expiresAt":"2026-03-01T12:00:00Z"})");
  }

  RunResult Run(std::string_view keys, std::vector<std::string> extra = {}) {
    EXPECT_TRUE(pty.Type(keys));
    std::vector<std::string> args = {"login", "--server", cp.URL()};
    args.insert(args.end(), extra.begin(), extra.end());
    PtyWatchdog watchdog(pty);
    return h.RunPlain(args);
  }

  std::string StoredToken() { return LoadConfig(h).Contexts["default"].Token; }
};

constexpr std::string_view kMenuTitle = "Wie möchtest du dich anmelden?";
constexpr std::string_view kTokenEntry = "API-Token eingeben";
constexpr std::string_view kBrowserEntry = "Browser-Login (Authentik SSO)";

TEST(LoginTerminalTest, MenuEntriesFollowTheDiscovery) {
  struct Case {
    std::string name;
    std::function<void(fakes::ControlPlane&)> discovery;
    bool browserEntry;
    std::string description;  // the line under the title; empty: none
  };
  const Case cases[] = {
      {"offered",
       [](fakes::ControlPlane& cp) {
         cp.On("GET", "/v1/auth/sso").Reply(200, R"({"issuer":"https://idp.example","clientID":"c"})");
       },
       true, ""},
      {"no browser login (404)", [](fakes::ControlPlane& cp) { cp.On("GET", "/v1/auth/sso").Reply(404); }, false,
       ""},
      {"discovery failed",
       [](fakes::ControlPlane& cp) { cp.On("GET", "/v1/auth/sso").Reply(500, R"({"error":"sso \u001b]0;x"})"); },
       false, "Browser-Login derzeit nicht verfügbar: sso \\x1b]0;x (HTTP 500)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TerminalLogin t;
    c.discovery(t.cp);
    // Enter takes the token entry, where the cursor starts.
    RunResult r = t.Run("\rsecret\r");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(t.StoredToken(), "secret");
    const std::string drawn = Plain(r.out);
    std::string head = std::string(kMenuTitle) + "\r\n";
    if (!c.description.empty()) head += c.description + "\r\n";
    head += "> " + std::string(kTokenEntry);
    if (c.browserEntry) head += "\r\n  " + std::string(kBrowserEntry);
    EXPECT_TRUE(drawn.starts_with(head)) << drawn;
    EXPECT_EQ(drawn.find(kBrowserEntry) != std::string::npos, c.browserEntry);
    // The input is masked: the token itself never reaches the screen.
    EXPECT_EQ(drawn.find("secret"), std::string::npos) << drawn;
    EXPECT_NE(drawn.find("> ••••••"), std::string::npos) << drawn;
    EXPECT_TRUE(r.out.ends_with("Logged in: context \"default\" -> " + t.cp.URL() + "\n")) << r.out;
    EXPECT_EQ(t.cp.Count("GET", "/v1/auth/sso"), 1u);
  }
}

TEST(LoginTerminalTest, TokenInput) {
  struct Case {
    std::string name;
    std::string keys;  // after the menu's Enter
    int code;
    std::string token;  // stored; empty: none
    std::string error;
  };
  const Case cases[] = {
      {"trimmed", "  tok \r", 0, "tok", ""},
      {"an empty value is refused and the form stays", "   \rtok\r", 0, "tok", ""},
      {"backspace and Ctrl+U", "xy\x7fz\x15tok\r", 0, "tok", ""},
      // An aborted input shows the menu again; an aborted menu ends the run.
      {"abort the input, then the menu", "\x03\x03", 1, "", "user aborted"},
      {"abort the input, then type again", "\x03\rtok2\r", 0, "tok2", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TerminalLogin t;
    RunResult r = t.Run("\r" + c.keys);
    EXPECT_EQ(r.code, c.code) << r.err;
    if (c.code == 0) {
      EXPECT_EQ(t.StoredToken(), c.token);
    } else {
      EXPECT_EQ(r.err, "Error: " + c.error + "\n");
      EXPECT_FALSE(fs::exists(ConfigFile(t.h)));
    }
    if (c.keys.starts_with("   \r")) {
      EXPECT_NE(Plain(r.out).find("Token darf nicht leer sein"), std::string::npos) << r.out;
    }
  }
}

TEST(LoginTerminalTest, SSOFlagWithoutBrowserLoginGoesToTheTokenInput) {
  TerminalLogin t;  // the discovery answers 404
  // First pass: the input at once; its abort shows the menu, where --sso no
  // longer applies.
  RunResult r = t.Run("\x03\rtok\r", {"--sso"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(t.StoredToken(), "tok");
  const std::string drawn = Plain(r.out);
  EXPECT_TRUE(drawn.starts_with("API-Token\r\n")) << drawn;
  EXPECT_NE(drawn.find(kMenuTitle), std::string::npos);
}

TEST(LoginTerminalTest, BrowserLogin) {
  TerminalLogin t;
  t.OfferSSO();
  t.ApproveAtOnce();
  RunResult r = t.Run(std::string(kDown) + "\r", {"--idempotency-key", "k-1"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(t.StoredToken(), "platform-token");
  EXPECT_TRUE(r.out.ends_with("Logged in: context \"default\" -> " + t.cp.URL() + "\n")) << r.out;

  const std::string err = Plain(r.err);
  EXPECT_NE(err.find("│  Code:  ABCD-EFGH"), std::string::npos) << err;
  EXPECT_NE(err.find("│  Öffne: https://idp.example/activate?code=ABCD-EFGH"), std::string::npos) << err;
  EXPECT_NE(err.find("│  Abbruch: Ctrl+C (zurück zur Auswahl)"), std::string::npos) << err;
  EXPECT_NE(err.find("Warte auf Freigabe im Browser …"), std::string::npos) << err;
  EXPECT_TRUE(err.ends_with("Angemeldet als alice (Tenant acme, Token gültig bis 2026-03-01)\n")) << err;
  EXPECT_EQ(t.opened, std::vector<std::string>{"https://idp.example/activate?code=ABCD-EFGH"});

  // The exchange: once, without bearer and without idempotency key, even
  // with --idempotency-key given.
  const auto exchanges = t.cp.Requests("POST", "/v1/auth/exchange");
  ASSERT_EQ(exchanges.size(), 1u);
  EXPECT_EQ(exchanges[0].body, R"({"accessToken":"idp-access"})");
  EXPECT_FALSE(exchanges[0].HasHeader("Authorization"));
  EXPECT_FALSE(exchanges[0].HasHeader("Idempotency-Key"));
  // One poll after the default interval.
  EXPECT_EQ(t.clock.Sleeps(), std::vector<core::Clock::duration>{std::chrono::seconds(5)});
}

TEST(LoginTerminalTest, SSOFlagSkipsTheMenuOnce) {
  TerminalLogin t;
  t.OfferSSO();
  t.ApproveAtOnce();
  RunResult r = t.Run("", {"--sso"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(t.StoredToken(), "platform-token");
  EXPECT_EQ(Plain(r.out).find(kMenuTitle), std::string::npos) << r.out;
}

TEST(LoginTerminalTest, FailedBrowserLoginShowsTheMenuAgain) {
  const test_support::DefaultSignals defaults({SIGINT});
  struct Case {
    std::string name;
    std::function<void(TerminalLogin&)> script;
    std::string message;  // on standard error, before the menu comes again
  };
  const Case cases[] = {
      {"refused in the browser",
       [](TerminalLogin& t) {
         t.idp.DeviceGrant({.deviceCode = "d", .userCode = "U", .uri = "https://idp.example/a"});
         t.idp.TokenError("access_denied");
       },
       "Browser-Login fehlgeschlagen: login access_denied"},
      {"exchange refused",
       [](TerminalLogin& t) {
         t.idp.DeviceGrant({.deviceCode = "d", .userCode = "U", .uri = "https://idp.example/a"});
         t.idp.TokenGrant("at");
         t.cp.On("POST", "/v1/auth/exchange").Reply(401, R"({"error":"unknown subject"})");
       },
       "Browser-Login fehlgeschlagen: unknown subject (HTTP 401)"},
      {"device request refused",
       [](TerminalLogin& t) { t.idp.DeviceReply(400, "{\"error\":\"invalid_client\x1b[2J\"}\n"); },
       "Browser-Login fehlgeschlagen: device authorization failed (HTTP 400): "
       "{\"error\":\"invalid_client\\x1b[2J\"}"},
      {"interrupted while waiting",
       [](TerminalLogin& t) {
         t.idp.DeviceGrant({.deviceCode = "d", .userCode = "U", .uri = "https://idp.example/a"});
         // The interrupt comes while the poll's request is under way, and
         // cancels it.
         t.idp.TokenHang().OnTokenRequest([](const fakes::Request&) { kill(getpid(), SIGINT); });
       },
       "Browser-Login abgebrochen."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TerminalLogin t;
    t.OfferSSO();
    c.script(t);
    // Browser login, then the token entry of the menu that comes again.
    RunResult r = t.Run(std::string(kDown) + "\r" + "\rtok\r");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(t.StoredToken(), "tok");
    EXPECT_NE(Plain(r.err).find(c.message + "\n"), std::string::npos) << r.err;
    EXPECT_EQ(Plain(r.out).find(kMenuTitle), 0u);
    EXPECT_NE(Plain(r.out).find(kMenuTitle, 1), std::string::npos) << "the menu comes twice";
    if (c.name.starts_with("interrupted")) {
      EXPECT_EQ(t.cp.Count("POST", "/v1/auth/exchange"), 0u);
      // The interrupt is the program's own again.
      struct sigaction now {};
      sigaction(SIGINT, nullptr, &now);
      EXPECT_EQ(now.sa_handler, SIG_DFL);
    }
  }
}

// A signal that ends the program while the browser login waits and the
// browser opener still runs: the opener gets the signal and is waited for
// first, also when it takes longer to end by it than the login's own grace,
// as any may on a loaded machine (the last row's lingers for 2 s): the
// runtime's grace holds. SIGINT then leads back to the menu; the others end
// the program by the signal (in-process: the run's code 128+signal).
TEST(LoginTerminalTest, ASignalDuringTheWaitReachesTheBrowserOpener) {
  const test_support::DefaultSignals defaults(process::kEndingSignals);
  struct Case {
    int sig;
    std::string name;
    std::string linger;  // what the opener's trap does first
  };
  const Case cases[] = {
      {SIGINT, "INT", ""}, {SIGTERM, "TERM", ""}, {SIGHUP, "HUP", ""}, {SIGQUIT, "QUIT", ""},
      {SIGINT, "INT", "sleep 2; "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + (c.linger.empty() ? "" : ", slow to end"));
    cli_test::TempDir dir;
    std::string script = "#!/bin/sh\n" + test_support::UntilTheTestEnds() + " >/dev/null 2>&1 & sleeper=$!\n";
    for (const char* s : {"INT", "TERM", "HUP", "QUIT"}) {
      script += "trap '" + c.linger + "kill $sleeper; echo " + s + " > " + dir.Path("got") + "; exit 0' " + s + "\n";
    }
    script += ": > " + dir.Path("ready.tmp") + "; mv " + dir.Path("ready.tmp") + " " + dir.Path("ready") +
              "\nwait $sleeper\n";
    dir.Write("xdg-open", script, true);
    TerminalLogin t;
    t.OpenWithXdgOpenIn(dir.path());
    t.OfferSSO();
    t.idp.DeviceGrant({.deviceCode = "d", .userCode = "U", .uri = "https://idp.example/a"});
    // The signal comes while the poll's request is under way, once the
    // opener is ready for it.
    t.idp.TokenHang().OnTokenRequest([&dir, sig = c.sig](const fakes::Request&) {
      (void)test_support::WaitUntil([&dir] { return fs::exists(dir.Path("ready")); });
      kill(getpid(), sig);
    });
    RunResult r = t.Run(std::string(kDown) + "\r" + "\rtok\r");
    EXPECT_EQ(r.code, c.sig == SIGINT ? 0 : 128 + c.sig) << r.err;
    EXPECT_EQ(dir.Read("got"), c.name + "\n") << "the opener got the signal and ended before the login went on";
    if (c.sig == SIGINT) {
      EXPECT_NE(Plain(r.err).find("Browser-Login abgebrochen.\n"), std::string::npos) << r.err;
      EXPECT_EQ(t.StoredToken(), "tok");
    }
    EXPECT_EQ(t.cp.Count("POST", "/v1/auth/exchange"), 0u);
  }
}

// A browser opener that is the browser itself runs on after the login: the
// login neither waits for it nor ends it.
TEST(LoginTerminalTest, ALoginDoesNotWaitForABrowserThatStaysOpen) {
  cli_test::TempDir dir;
  // The browser stays open (until the test ends it).
  dir.Write("xdg-open", "#!/bin/sh\necho $$ > " + dir.Path("pid.tmp") + "; mv " + dir.Path("pid.tmp") + " " +
                            dir.Path("pid") + "\nexec " + test_support::UntilTheTestEnds() + "\n",
            true);
  TerminalLogin t;
  t.OpenWithXdgOpenIn(dir.path());
  t.OfferSSO();
  t.ApproveAtOnce();
  RunResult r = t.Run(std::string(kDown) + "\r");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(t.StoredToken(), "platform-token");
  ASSERT_TRUE(test_support::WaitUntil([&dir] { return fs::exists(dir.Path("pid")); }));
  const pid_t browser = static_cast<pid_t>(std::stol(dir.Read("pid")));
  EXPECT_EQ(kill(browser, 0), 0) << "the browser still runs";
  kill(browser, SIGKILL);
  (void)waitpid(browser, nullptr, 0);
}

// While it lives, a termination that comes when no watch takes it is
// kept by a handler of the test's (it would end the test otherwise).
class KeptTermination {
 public:
  KeptTermination() {
    struct sigaction keep {};
    keep.sa_handler = [](int) {};
    sigemptyset(&keep.sa_mask);
    sigaction(SIGTERM, &keep, &before_);
  }
  ~KeptTermination() { sigaction(SIGTERM, &before_, nullptr); }

 private:
  struct sigaction before_ {};
};

// An opener that ignores the interrupt it gets and stays: after Ctrl+C the
// login waits for it only as long as its grace (here a moment) before it
// says so and shows the menu again, the opener left running. A termination
// that comes while the login waits for it, after the interrupt (here: sent
// by the opener as it gets the interrupt), is kept too: it reaches the
// opener, which ends by it, and it ends the program.
TEST(LoginTerminalTest, AnOpenerThatStaysHoldsUpTheLoginOnlyAMoment) {
  const test_support::DefaultSignals defaults({SIGINT});
  const KeptTermination kept;
  struct Case {
    std::string name;
    bool terminationFollows;
    core::Clock::duration grace;
    int code;
    std::string got;  // the signals the opener got
  };
  const Case cases[] = {
      {"an interrupt", false, std::chrono::milliseconds(100), 0, "INT\n"},
      {"a termination after the interrupt", true, test_support::kEventLimit, 128 + SIGTERM, "INT\nTERM\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cli_test::TempDir dir;
    std::string script = "#!/bin/sh\n" + test_support::UntilTheTestEnds() + " >/dev/null 2>&1 & sleeper=$!\n";
    script += "trap 'echo INT >> " + dir.Path("got") + (c.terminationFollows ? "; kill -TERM $PPID" : "") + "' INT\n";
    script += "trap 'echo TERM >> " + dir.Path("got") + "; kill $sleeper; exit 0' TERM\n";
    script += "echo $$ $sleeper > " + dir.Path("pid.tmp") + "; mv " + dir.Path("pid.tmp") + " " + dir.Path("pid") +
              "\nwhile kill -0 $sleeper 2>/dev/null; do wait $sleeper; done\n";
    dir.Write("xdg-open", script, true);
    TerminalLogin t;
    t.OpenWithXdgOpenIn(dir.path(), c.grace);
    t.OfferSSO();
    t.idp.DeviceGrant({.deviceCode = "d", .userCode = "U", .uri = "https://idp.example/a"});
    t.idp.TokenHang().OnTokenRequest([&dir](const fakes::Request&) {
      (void)test_support::WaitUntil([&dir] { return fs::exists(dir.Path("pid")); });
      kill(getpid(), SIGINT);
    });
    RunResult r = t.Run(std::string(kDown) + "\r" + "\rtok\r");
    pid_t opener = 0, sleeper = 0;
    std::istringstream(dir.Read("pid")) >> opener >> sleeper;
    ASSERT_GT(opener, 0);
    EXPECT_EQ(r.code, c.code) << r.err;
    if (c.terminationFollows) {
      // Waited for: the opener's end by the termination ended the wait.
      EXPECT_EQ(dir.Read("got"), c.got);
      EXPECT_NE(kill(opener, 0), 0) << "the login waited for the opener's end";
    } else {
      EXPECT_EQ(kill(opener, 0), 0) << "the login went on while the opener still ran";
      // The opener stays, so its trap may still be on its way when the
      // login goes on.
      EXPECT_TRUE(test_support::WaitUntil([&] { return dir.Read("got") == c.got; })) << dir.Read("got");
      EXPECT_NE(Plain(r.err).find("Browser-Login abgebrochen.\n"), std::string::npos) << r.err;
      EXPECT_EQ(t.StoredToken(), "tok");
    }
    kill(sleeper, SIGKILL);
    kill(opener, SIGKILL);
    (void)waitpid(opener, nullptr, 0);
  }
}

// Ctrl+C once the provider approved, while the token is exchanged: the
// interrupt is not forgotten; the login is cancelled as during the wait
// (its token dropped) and the menu comes again.
TEST(LoginTerminalTest, AnInterruptDuringTheExchangeCancelsTheLogin) {
  const test_support::DefaultSignals defaults({SIGINT});
  TerminalLogin t;
  t.OfferSSO();
  t.idp.DeviceGrant({.deviceCode = "d", .userCode = "U", .uri = "https://idp.example/a"});
  t.idp.TokenGrant("idp-access");
  t.cp.On("POST", "/v1/auth/exchange").Handle([](const fakes::Request&) {
    // Taken before the answer goes out.
    (void)test_support::SendToTheProcess(SIGINT);
    return fakes::Answer{
        .body = R"({"token":"platform-token","tenant":"acme","subject":"alice","expiresAt":"2026-03-01T12:00:00Z"})"};
  });
  RunResult r = t.Run(std::string(kDown) + "\r" + "\rtok\r");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(Plain(r.err).find("Browser-Login abgebrochen.\n"), std::string::npos) << r.err;
  EXPECT_EQ(t.StoredToken(), "tok");
}

// A signal while the exchange is under way and its answer is held back (the
// answer would come only after the failsafe): the request is cancelled at
// once, no login is reported and nothing of it is stored. Ctrl+C leads back
// to the menu (whose token entry then stores "tok"); a termination, a
// hang-up or a quit ends the program by the signal, with no configuration
// written.
TEST(LoginTerminalTest, ASignalCancelsTheExchangeUnderWay) {
  const test_support::DefaultSignals defaults(process::kEndingSignals);
  for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(strsignal(sig));
    TerminalLogin t;
    t.OfferSSO();
    t.idp.DeviceGrant({.deviceCode = "d", .userCode = "U", .uri = "https://idp.example/a"});
    t.idp.TokenGrant("idp-access");
    t.cp.On("POST", "/v1/auth/exchange")
        .Reply(200, R"({"token":"platform-token","tenant":"acme","subject":"alice","expiresAt":"2026-03-01T12:00:00Z"})")
        .Delay(test_support::kEventLimit);
    std::thread signaller([&t, sig] {
      if (test_support::WaitUntil([&t] { return t.cp.Count("POST", "/v1/auth/exchange") == 1; })) {
        kill(getpid(), sig);
      }
    });
    RunResult r = t.Run(sig == SIGINT ? "\rtok\r" : "", {"--sso"});
    signaller.join();
    const std::string err = Plain(r.err);
    EXPECT_EQ(err.find("Angemeldet als"), std::string::npos) << err;
    if (sig == SIGINT) {
      ASSERT_EQ(r.code, 0) << r.err;
      EXPECT_NE(err.find("Browser-Login abgebrochen.\n"), std::string::npos) << err;
      EXPECT_EQ(t.StoredToken(), "tok");
    } else {
      EXPECT_EQ(r.code, 128 + sig) << r.err;
      EXPECT_FALSE(fs::exists(ConfigFile(t.h))) << "no configuration is written";
    }
  }
}

TEST(LoginTerminalTest, ProviderChoice) {
  TerminalLogin t;
  fakes::IdentityProvider& idp = t.idp;
  apitypes::SSOInfo discovery;
  apitypes::SSOInfo named = idp.Info("c1", "Acme SSO");
  apitypes::SSOInfo byTenant = idp.Info("c2", "");
  byTenant.Tenant = "partner";
  apitypes::SSOInfo byIssuer = idp.Info("c3", "");
  byIssuer.Issuer = "https://issuer.example";
  discovery.Providers = {named, byTenant, byIssuer};
  t.cp.On("GET", "/v1/auth/sso").Reply(200, wire::ToJSON(discovery).value());
  t.ApproveAtOnce();
  // Browser login; abort the provider question (back to the menu); browser
  // login again and the third provider.
  const std::string browser = std::string(kDown) + "\r";
  RunResult r = t.Run(browser + std::string(kCtrlC) + browser + std::string(kDown) + std::string(kDown) + "\r");
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string drawn = Plain(r.out);
  EXPECT_NE(drawn.find("Wo möchtest du dich anmelden?\r\n"
                       "Normalerweise das Login deines eigenen Unternehmens.\r\n"
                       "> Acme SSO\r\n"
                       "  partner\r\n"
                       "  https://issuer.example"),
            std::string::npos)
      << drawn;
  const auto device = idp.DeviceRequests();
  ASSERT_EQ(device.size(), 1u);
  EXPECT_EQ(device[0].request.body, "client_id=c3&scope=openid+profile+email");
}

TEST(PickSSOProviderTest, WithoutAQuestion) {
  Harness h;
  h.stdinFd = -1;  // a form would fail
  auto opts = h.Options();
  apitypes::SSOInfo legacy{.Issuer = "https://idp.example", .ClientID = "c"};
  auto one = cli::pickSSOProvider(*opts, legacy);
  ASSERT_TRUE(one) << one.error().message();
  EXPECT_EQ(one->ClientID, "c");

  apitypes::SSOInfo single;
  single.Providers = {apitypes::SSOInfo{.Issuer = "https://a.example", .ClientID = "a"}};
  EXPECT_EQ(cli::pickSSOProvider(*opts, single)->ClientID, "a");

  for (const std::optional<apitypes::SSOInfo>& none : {std::optional<apitypes::SSOInfo>{},
                                                       std::optional<apitypes::SSOInfo>{apitypes::SSOInfo{}}}) {
    auto picked = cli::pickSSOProvider(*opts, none);
    ASSERT_FALSE(picked);
    EXPECT_EQ(picked.error().message(), "no identity provider on offer");
  }
}

}  // namespace
