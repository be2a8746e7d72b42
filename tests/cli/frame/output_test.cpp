// Tables, the palette, structured output, the shared list subcommand, the
// teardown confirmation and the text helpers.

#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "internal/term/width.h"
#include "tests/cli/harness.h"
#include "tests/fakes/control_plane.h"

namespace {

using cli_test::Harness;
using cli_test::Plain;
using cli_test::Pty;

// Shared rows for the table tests, where column 2 is PHASE; "Live" and "live" differ only in case
// so the tests can show that phase colouring needs the exact name.
const std::vector<std::string> kHeaders{"NAME", "KIND", "PHASE"};
const std::vector<std::vector<std::string>> kRows{{"alpha", "gpu", "Live"}, {"b", "-", "live"}};

TEST(RenderTableTest, PlainWithoutTerminal) {
  Harness h;
  auto opts = h.Options();
  std::ostringstream out;
  // The last argument is the phase column. Without a terminal each column is padded to its widest
  // cell plus two spaces: "alpha" is 5 wide, so NAME gets three trailing spaces, while the last
  // column is not padded.
  ASSERT_TRUE(cli::renderTable(*opts, out, kHeaders, kRows, 2));
  EXPECT_EQ(out.str(),
            "NAME   KIND  PHASE\n"
            "alpha  gpu   Live\n"
            "b      -     live\n");
  // A plain table must not query the terminal for its background.
  EXPECT_EQ(h.darkQuestions, 0);

  std::ostringstream headerOnly;
  // With no rows and phase column -1, each column takes its header's width, so every header is
  // followed by just two spaces.
  ASSERT_TRUE(cli::renderTable(*opts, headerOnly, kHeaders, {}, -1));
  EXPECT_EQ(headerOnly.str(), "NAME  KIND  PHASE\n");

  // Rows of another width than the headers line up as a tab-aligning
  // writer lines them up: a column is a run of lines that have a cell in it.
  std::ostringstream ragged;
  // The one-cell "alpha" line has no cell boundary, so it breaks every column; the header and the
  // four-cell row are each padded only against themselves.
  ASSERT_TRUE(cli::renderTable(*opts, ragged, kHeaders, {{"alpha"}, {"b", "-", "live", "x"}}, -1));
  EXPECT_EQ(ragged.str(),
            "NAME  KIND  PHASE\n"
            "alpha\n"
            "b  -  live  x\n");
}

TEST(RenderTableTest, BorderedAtTerminal) {
  Harness h;
  h.tty = true;
  auto opts = h.Options();
  std::ostringstream out;
  ASSERT_TRUE(cli::renderTable(*opts, out, kHeaders, kRows, 2));
  // Plain strips the styling, leaving box-drawing borders with one space on each side of the
  // widest cell, so "alpha" gives a 7-wide column.
  EXPECT_EQ(Plain(out.str()),
            "┌───────┬──────┬───────┐\n"
            "│ NAME  │ KIND │ PHASE │\n"
            "├───────┼──────┼───────┤\n"
            "│ alpha │ gpu  │ Live  │\n"
            "│ b     │ -    │ live  │\n"
            "└───────┴──────┴───────┘\n");
  // At a terminal the borders are dim, header cells accent-bold, body cells muted, and a known
  // phase is ok-styled inside its muted, padded cell.
  const cli::Palette& p = opts->palette();
  const std::string text = out.str();
  EXPECT_TRUE(text.starts_with(p.dimStyle.Render("┌───────┬──────┬───────┐") + "\n")) << text;
  EXPECT_NE(text.find(p.dimStyle.Render("│")), std::string::npos);
  EXPECT_NE(text.find(p.accentBoldStyle.Render(" NAME  ")), std::string::npos);
  EXPECT_NE(text.find(p.mutedStyle.Render(" alpha ")), std::string::npos);
  EXPECT_NE(text.find(p.okStyle.Render("Live")), std::string::npos);
  // Only the exact phase name is coloured.
  EXPECT_NE(text.find(p.mutedStyle.Render(" live  ")), std::string::npos);
  EXPECT_EQ(text.find(p.okStyle.Render("live")), std::string::npos);
}

TEST(RenderTableTest, PhaseColumnOutOfRangeIsIgnored) {
  Harness h;
  h.tty = true;
  auto opts = h.Options();
  std::ostringstream out;
  // Phase column 3 lies past the single column and the second row has no cells; rendering still
  // succeeds and colours nothing.
  ASSERT_TRUE(cli::renderTable(*opts, out, {"A"}, {{"Live"}, {}}, 3));
  EXPECT_EQ(out.str().find(opts->palette().okStyle.Render("Live")), std::string::npos);
}

// Only at a terminal is the background asked about, and the dark palette is used only when the
// answer is a definite yes; no answer falls back to light.
TEST(PaletteTest, DarkOnlyAtADarkTerminal) {
  struct Case {
    bool tty;
    std::optional<bool> answer;
    bool dark;
    int questions;
  };
  const Case cases[] = {
      {false, true, false, 0},
      {true, true, true, 1},
      {true, false, false, 1},
      {true, std::nullopt, false, 1},
  };
  for (const Case& c : cases) {
    Harness h;
    h.tty = c.tty;
    h.darkAnswer = c.answer;
    auto opts = h.Options();
    const cli::Palette& first = opts->palette();
    // The second call must reuse the first palette, so the question count stays at one for a
    // terminal.
    opts->palette();
    // The accent colour tells which palette was built.
    EXPECT_EQ(first.accentColor, term::Color::Hex(c.dark ? "#6FA8D0" : "#014C6A")) << c.tty;
    EXPECT_EQ(h.darkQuestions, c.questions) << c.tty;
  }
}

TEST(PaletteTest, ColoursAndStyles) {
  const cli::Palette light = cli::Palette::Build(false);
  const cli::Palette dark = cli::Palette::Build(true);
  // A pointer-to-member table pairs each colour with its light and dark hex values, so all six are
  // checked in one loop.
  const std::pair<term::Color cli::Palette::*, std::pair<const char*, const char*>> colours[] = {
      {&cli::Palette::accentColor, {"#014C6A", "#6FA8D0"}}, {&cli::Palette::mutedColor, {"#444444", "#CADFEB"}},
      {&cli::Palette::subtleColor, {"#D6EEFC", "#0A3B52"}}, {&cli::Palette::warnColor, {"#7A6801", "#EBC803"}},
      {&cli::Palette::okColor, {"#1E7A4A", "#31BC71"}},     {&cli::Palette::errorColor, {"#B1073A", "#E35580"}},
  };
  for (const auto& [member, values] : colours) {
    EXPECT_EQ(light.*member, term::Color::Hex(values.first)) << values.first;
    EXPECT_EQ(dark.*member, term::Color::Hex(values.second)) << values.second;
  }
  // The derived styles take their colours from the palette's own members, not from separate
  // values.
  EXPECT_EQ(dark.accentBoldStyle.foreground, dark.accentColor);
  EXPECT_TRUE(dark.accentBoldStyle.bold);
  EXPECT_EQ(dark.highlightStyle.foreground, dark.warnColor);
  EXPECT_TRUE(dark.highlightStyle.bold);
  EXPECT_EQ(dark.dimStyle.foreground, dark.mutedColor);
  EXPECT_TRUE(dark.dimStyle.faint);
  EXPECT_TRUE(dark.boxStyle.border);
  EXPECT_EQ(dark.boxStyle.borderForeground, dark.subtleColor);
  EXPECT_EQ(dark.boxStyle.paddingLeft, 2);
  EXPECT_EQ(dark.boxStyle.paddingRight, 2);
  EXPECT_EQ(dark.boxStyle.paddingTop, 0);
  EXPECT_EQ(dark.boxStyle.paddingBottom, 0);
  // A border with padding of two on each side around "CODE" gives 4+2+2 = 8 cells between the
  // corners.
  EXPECT_EQ(Plain(dark.boxStyle.Render("CODE")),
            "┌────────┐\n"
            "│  CODE  │\n"
            "└────────┘");
}

// Help output, a subcommand run and an unknown command all finish without asking the background,
// even with a dark answer ready.
TEST(PaletteTest, HelpAndErrorsNeverAskTheTerminal) {
  Harness h;
  h.tty = true;
  h.darkAnswer = true;
  h.Run({"--help"});
  h.Run({"widget", "show"});
  h.Run({"bogus"});
  EXPECT_EQ(h.darkQuestions, 0);
}

TEST(StylePhaseTest, ExactNames) {
  const cli::Palette p = cli::Palette::Build(false);
  // Success phases get the ok style, failure and blocked phases the error style, and in-progress
  // phases the accent style.
  for (const char* phase : {"Live", "Ready", "Succeeded"}) EXPECT_EQ(cli::stylePhase(p, phase), p.okStyle.Render(phase));
  for (const char* phase : {"Failed", "Displaced", "BlockedOnEntitlement", "BlockedOnMaterializer"}) {
    EXPECT_EQ(cli::stylePhase(p, phase), p.errorStyle.Render(phase));
  }
  for (const char* phase :
       {"Pending", "Running", "CanaryGate", "Converting", "Validating", "AwaitingDeploy", "AwaitingCapacity"}) {
    EXPECT_EQ(cli::stylePhase(p, phase), p.accentStyle.Render(phase));
  }
  // Anything else comes back unchanged, including the empty string and case or whitespace variants
  // of a known name.
  for (const char* phase : {"", "live", "LIVE", "Live ", "Suspended"}) EXPECT_EQ(cli::stylePhase(p, phase), phase);
}

// The token holds <, > and &, which shows how each format escapes them.
cli::Config SampleConfig() {
  cli::Config config;
  config.CurrentContext = "prod";
  config.Contexts["prod"] = {"https://api.example", "a<b>&c"};
  return config;
}

TEST(PrintStructuredTest, Formats) {
  struct Case {
    std::string output;
    bool handled;
    std::string want;
  };
  const Case cases[] = {
      {"", false, ""},
      {"table", false, ""},
      {"json", true,
       "{\n"
       "  \"currentContext\": \"prod\",\n"
       "  \"contexts\": {\n"
       "    \"prod\": {\n"
       "      \"server\": \"https://api.example\",\n"
       "      \"token\": \"a\\u003cb\\u003e\\u0026c\"\n"
       "    }\n"
       "  }\n"
       "}\n"},
      {"yaml", true,
       "currentContext: prod\n"
       "contexts:\n"
       "    prod:\n"
       "        server: https://api.example\n"
       "        token: a<b>&c\n"},
  };
  for (const Case& c : cases) {
    Harness h;
    auto opts = h.Options();
    opts->output = c.output;
    std::ostringstream out;
    // The result is an error on failure and otherwise tells whether the structured form was
    // written.
    auto handled = opts->printStructured(out, SampleConfig());
    ASSERT_TRUE(handled) << c.output;
    EXPECT_EQ(*handled, c.handled) << c.output;
    EXPECT_EQ(out.str(), c.want) << c.output;
  }
}

TEST(PrintStructuredTest, UnknownFormatIsRefusedBeforeAnyByte) {
  // Format names match exactly, so case and a leading space count; each of these is refused before
  // any output, and checkOutputFormat gives the same message.
  for (const char* output : {"xml", "JSON", "Yaml", " json"}) {
    Harness h;
    auto opts = h.Options();
    opts->output = output;
    std::ostringstream out;
    auto handled = opts->printStructured(out, SampleConfig());
    ASSERT_FALSE(handled);
    EXPECT_EQ(handled.error().message(),
              "unknown output format " + core::Quote(output) + " (want table, json, or yaml)");
    EXPECT_EQ(out.str(), "");
    auto check = opts->checkOutputFormat();
    ASSERT_FALSE(check);
    EXPECT_EQ(check.error().message(), handled.error().message());
  }
  // The four accepted values, the empty one included, pass the check.
  for (const char* output : {"", "table", "json", "yaml"}) {
    Harness h;
    auto opts = h.Options();
    opts->output = output;
    EXPECT_TRUE(opts->checkOutputFormat()) << output;
  }
}

TEST(PrintStructuredTest, WriteFailureIsReturned) {
  Harness h;
  auto opts = h.Options();
  opts->output = "json";
  std::ostringstream out;
  // badbit makes every write fail, which must surface as an error beginning "write error" rather
  // than as success.
  out.setstate(std::ios::badbit);
  auto handled = opts->printStructured(out, SampleConfig());
  ASSERT_FALSE(handled);
  EXPECT_TRUE(handled.error().message().starts_with("write error")) << handled.error().message();
}

// A state-changing command refuses a mistyped -o before it does anything.
TEST(PrintStructuredTest, ChangingCommandChecksTheFormatFirst) {
  Harness h;
  // Even with --yes the delete stops with code 1 and empty output, so the format check comes
  // before the deletion.
  auto r = h.Run({"widget", "delete", "w1", "--yes", "-o", "xml"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: unknown output format \"xml\" (want table, json, or yaml)\n");
}

class ListCommandTest : public ::testing::Test {
 protected:
  // Each test gets a fake server that answers the secrets list with one page of two items and
  // hasMore true, and the CLI is pointed at it through its environment.
  void SetUp() override {
    cp.On("GET", "/v1/secrets")
        .Reply(200, R"({"items":[{"name":"s1","kind":"env"},{"name":"s2"}],"nextCursor":"c2","hasMore":true})");
    h.env["HALVON_AI_SERVER"] = cp.URL();
  }
  fakes::ControlPlane cp;
  Harness h;
};

TEST_F(ListCommandTest, TableJSONAndYAMLOfAllItems) {
  auto r = h.Run({"widget", "list"});
  EXPECT_EQ(r.code, 0) << r.err;
  // The table shows every item, with "-" for the missing kind.
  EXPECT_EQ(r.out,
            "NAME  KIND\n"
            "s1    env\n"
            "s2    -\n");
  // No query string means neither limit nor cursor was sent.
  EXPECT_EQ(cp.Last().query, "");

  r = h.Run({"widget", "list", "-o", "json"});
  EXPECT_EQ(r.code, 0) << r.err;
  // Structured output prints the page as the server sent it, nextCursor and hasMore included.
  EXPECT_EQ(r.out,
            "{\n"
            "  \"items\": [\n"
            "    {\n"
            "      \"name\": \"s1\",\n"
            "      \"kind\": \"env\"\n"
            "    },\n"
            "    {\n"
            "      \"name\": \"s2\"\n"
            "    }\n"
            "  ],\n"
            "  \"nextCursor\": \"c2\",\n"
            "  \"hasMore\": true\n"
            "}\n");

  r = h.Run({"widget", "list", "-o", "yaml"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "items:\n"
            "    - name: s1\n"
            "      kind: env\n"
            "    - name: s2\n"
            "nextCursor: c2\n"
            "hasMore: true\n");

  r = h.Run({"widget", "list", "--all", "-o", "yaml"});
  EXPECT_EQ(r.code, 0) << r.err;
  // --all also sends no query, the same request as the default.
  EXPECT_EQ(cp.Last().query, "");
}

TEST_F(ListCommandTest, PageFlagRefusals) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // A limit outside 1..500, --all together with --limit or --cursor, and paging a table without -o
  // json or yaml are each refused.
  const Case cases[] = {
      {{"--limit", "501", "-o", "json"}, "--limit must be 1..500 (got 501)"},
      {{"--limit", "-1", "-o", "json"}, "--limit must be 1..500 (got -1)"},
      {{"--limit", "10", "--all", "-o", "json"}, "--all fetches every page; it does not combine with --limit/--cursor"},
      {{"--cursor", "c", "--all", "-o", "yaml"}, "--all fetches every page; it does not combine with --limit/--cursor"},
      {{"--limit", "10"},
       "--limit/--cursor page structured output - add -o json or -o yaml (a table always shows everything)"},
      {{"--cursor", "c", "-o", "table"},
       "--limit/--cursor page structured output - add -o json or -o yaml (a table always shows everything)"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"widget", "list"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = h.Run(args);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: " + c.err + "\n");
  }
  // Every refusal comes before any request reaches the server.
  EXPECT_EQ(cp.Count(), 0u);
}

TEST_F(ListCommandTest, OnePage) {
  // A cursor alone sends only cursor and prints the one page with the server's own nextCursor.
  auto r = h.Run({"widget", "list", "--cursor", "X", "-o", "json"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(cp.Count(), 1u);
  EXPECT_EQ(cp.Last().query, "cursor=X");  // the server's page size
  EXPECT_TRUE(r.out.ends_with("  \"nextCursor\": \"c2\",\n  \"hasMore\": true\n}\n")) << r.out;

  // 500 is the top of the accepted range, so it passes and is sent as is.
  r = h.Run({"widget", "list", "--limit", "500", "-o", "yaml"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(cp.Last().query, "limit=500");
  EXPECT_TRUE(r.out.ends_with("nextCursor: c2\nhasMore: true\n")) << r.out;
}

TEST(ConfirmTeardownTest, WithoutTerminal) {
  Harness h;
  auto opts = h.Options();
  // Without a terminal, an already-given yes passes without printing anything.
  EXPECT_TRUE(cli::confirmTeardown(*opts, true, "deleting \"p\" tears the serving instance down"));
  auto st = cli::confirmTeardown(*opts, false, "deleting \"p\" tears the serving instance down");
  ASSERT_FALSE(st);
  // Without yes, the reason gets " - re-run with --yes" appended and no prompt is drawn.
  EXPECT_EQ(st.error().message(), "deleting \"p\" tears the serving instance down - re-run with --yes");
  EXPECT_EQ(h.out.str(), "");

  // The delete command uses the same refusal, and -y is accepted as the short form of --yes.
  auto r = h.Run({"widget", "delete", "w1"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "Error: deleting \"w1\" tears the widget down - re-run with --yes\n");
  r = h.Run({"widget", "delete", "w1", "-y"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "widget \"w1\" deleted\n");
}

// At a terminal the form asks; the answer comes through a pseudo-terminal.
TEST(ConfirmTeardownTest, AtTerminal) {
  struct Case {
    std::string keys;
    std::string err;  // empty: go on
  };
  // Keys are queued in the pseudo-terminal before the harness reads its slave side. "y" and "n"
  // answer directly, Enter takes the preselected no, Tab moves to yes, and every refusal gives the
  // same message.
  const Case cases[] = {
      {"y", ""},
      {"\r", "abgebrochen"},  // preselected on no
      {"\t\r", ""},          // moved to yes
      {"n", "abgebrochen"},
      {"\x03", "abgebrochen"},  // Ctrl+C
  };
  for (const Case& c : cases) {
    Pty pty;
    ASSERT_TRUE(pty.Type(c.keys));
    Harness h;
    h.tty = true;
    h.stdinFd = pty.slave;
    auto opts = h.Options();
    auto st = cli::confirmTeardown(*opts, false, "deleting \"p\" tears the serving instance down");
    if (c.err.empty()) {
      EXPECT_TRUE(st) << testing::PrintToString(c.keys) << ": " << st.error().message();
    } else {
      ASSERT_FALSE(st) << testing::PrintToString(c.keys);
      EXPECT_EQ(st.error().message(), c.err);
    }
    const std::string drawn = Plain(h.out.str());
    // The prompt is the reason with "?" appended, and its line ends in \r\n; both buttons are
    // drawn whatever the answer.
    EXPECT_TRUE(drawn.starts_with("deleting \"p\" tears the serving instance down?\r\n")) << drawn;
    EXPECT_NE(drawn.find("Ja, löschen"), std::string::npos);
    EXPECT_NE(drawn.find("Abbrechen"), std::string::npos);
  }
}

TEST(TextHelpersTest, DashDefaultAndKeys) {
  EXPECT_EQ(cli::orDash(""), "-");
  // Only the empty string becomes "-"; whitespace is kept.
  EXPECT_EQ(cli::orDash(" "), " ");
  EXPECT_EQ(cli::orDash("x"), "x");
  EXPECT_EQ(cli::orDefault("", "fallback"), "fallback");
  EXPECT_EQ(cli::orDefault("x", "fallback"), "x");
  EXPECT_EQ(cli::sortedKeys({}), std::vector<std::string>{});
  // Keys sort by byte value: 'B' (66) before '_' (95) before 'a' (97) and 'b'.
  EXPECT_EQ(cli::sortedKeys({{"b", "1"}, {"B", "2"}, {"a", "3"}, {"_", ""}}),
            (std::vector<std::string>{"B", "_", "a", "b"}));
}

}  // namespace
