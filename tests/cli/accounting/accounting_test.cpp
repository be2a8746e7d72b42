// Cell formatters and flag readers of the batch, usage and history commands.

#include "internal/cli/accounting/accounting.h"

#include <gtest/gtest.h>

#include <limits>

#include "tests/support/api_harness.h"

namespace {

using core::Time;

TEST(BatchCells, Texts) {
  // The failed count is added in parentheses only when it is non-zero.
  EXPECT_EQ(cli::requestsText({.Total = 10, .Completed = 7, .Failed = 2}), "7/10 (2 failed)");
  EXPECT_EQ(cli::requestsText({.Total = 10, .Completed = 7}), "7/10");
  EXPECT_EQ(cli::timeText(std::nullopt), "-");
  EXPECT_EQ(cli::timeText(Time::FromUnix(1767225600, 0, 3600)), "2026-01-01 00:00:00Z");
  EXPECT_EQ(cli::rateText(std::nullopt), "-");
  // Rates are shown with two decimals and a requests/s unit.
  EXPECT_EQ(cli::rateText(12.345), "12.35 requests/s");
  EXPECT_EQ(cli::tokensText(std::nullopt), "-");
  EXPECT_EQ(cli::tokensText(apitypes::BatchUsage{.InputTokens = 3, .OutputTokens = 4, .TotalTokens = 7}),
            "7 (in 3, out 4)");
  EXPECT_EQ(cli::metadataText({}), "-");
  // Pairs are sorted by key before joining, so b=2,a=1 comes out as a=1,b=2; an empty map prints a
  // dash.
  EXPECT_EQ(cli::metadataText({{"b", "2"}, {"a", "1"}}), "a=1,b=2");
}

TEST(BatchCells, Seconds) {
  const double inf = std::numeric_limits<double>::infinity();
  // Seconds round to the nearest whole second, halves away from zero: 0.4 gives 0s, 0.5 gives 1s,
  // -0.5 gives -1s and 89.6 gives 90, that is 1m30s. From an hour on, zero minutes and seconds are
  // still shown (3600 gives 1h0m0s). Huge and infinite values clamp to one fixed bound of either
  // sign, and NaN prints as 0s.
  const std::vector<std::pair<std::optional<double>, std::string>> cases = {
      {std::nullopt, "-"},
      {89.6, "1m30s"},
      {0.4, "0s"},
      {0.5, "1s"},
      {-0.5, "-1s"},
      {3600, "1h0m0s"},
      {125, "2m5s"},
      {1e300, "2562047h47m16s"},
      {-inf, "-2562047h47m16s"},
      {std::numeric_limits<double>::quiet_NaN(), "0s"},
  };
  // An absent input is printed as -1 in the failure message so the failing case can still be told
  // apart.
  for (const auto& [in, want] : cases) EXPECT_EQ(cli::secondsText(in), want) << (in ? *in : -1);
}

TEST(BatchCells, FirstTime) {
  const Time failed = Time::FromUnix(100), expired = Time::FromUnix(200);
  // The result is the first engaged value in list order; a list of empties gives nullopt.
  EXPECT_EQ(cli::firstTime({std::nullopt, failed, std::nullopt, expired}), failed);
  EXPECT_EQ(cli::firstTime({std::nullopt, std::nullopt}), std::nullopt);
}

TEST(UsageAxes, By) {
  struct Case {
    std::string by;
    std::vector<std::string> axes;
    std::string error;
  };
  const std::string must =
      "--by must be model, day, key, status or two of them (key,model / key,day / model,day / "
      "model,status)";
  // Blank or whitespace-only input, Unicode spaces included, falls back to model. Parts are
  // trimmed, duplicates collapse and names are case-sensitive. An empty part after a comma is
  // refused, and three distinct axes exceed the limit of two with their own message.
  const std::vector<Case> cases = {
      {"", {"model"}, ""},
      {"  ", {"model"}, ""},
      {"day,model", {"day", "model"}, ""},
      {"model,model", {"model"}, ""},
      {" key , day ", {"key", "day"}, ""},
      {"\u00a0key\u3000,\u2003day\u202f", {"key", "day"}, ""},  // Unicode white space
      {"\u00a0\u2028", {"model"}, ""},
      {"status,model", {"status", "model"}, ""},
      {"model,day,key", {}, "--by takes at most two of model, day, key, status"},
      {"Model", {}, must},
      {"model,", {}, must},
  };
  for (const Case& c : cases) {
    auto axes = cli::usageAxes(c.by);
    if (c.error.empty()) {
      ASSERT_TRUE(axes) << c.by;
      EXPECT_EQ(*axes, c.axes) << c.by;
    } else {
      ASSERT_FALSE(axes) << c.by;
      EXPECT_EQ(axes.error().message(), c.error);
    }
  }
}

TEST(UsageAxes, GPUBy) {
  // Unlike --by, an empty --gpu-by gives no axes. flavor is accepted but dropped, since rows are
  // always per flavor. Duplicates collapse, keeping the first.
  EXPECT_EQ(*cli::usageGPUAxes(""), std::vector<std::string>{});
  EXPECT_EQ(*cli::usageGPUAxes("order, day"), (std::vector<std::string>{"order", "day"}));
  EXPECT_EQ(*cli::usageGPUAxes("flavor"), std::vector<std::string>{});
  EXPECT_EQ(*cli::usageGPUAxes("day,day,product"), (std::vector<std::string>{"day", "product"}));
  // value_or with a sentinel turns an unexpected error into a visible mismatch instead of
  // dereferencing it.
  const std::vector<std::string> unread = {"refused"};
  EXPECT_EQ(cli::usageGPUAxes("\u00a0order,\u3000day").value_or(unread), (std::vector<std::string>{"order", "day"}));
  EXPECT_EQ(cli::usageGPUAxes("\u2003").value_or(unread), std::vector<std::string>{});
  // An empty part between commas or at the end and an unknown name all get the same message.
  for (const char* bad : {"day,,order", "hour", "day,"}) {
    auto axes = cli::usageGPUAxes(bad);
    ASSERT_FALSE(axes) << bad;
    EXPECT_EQ(axes.error().message(),
              "--gpu-by takes day, product, order (comma-separated); rows are always per flavor");
  }
}

TEST(History, SinceTime) {
  const Time now = Time::FromUnix(1767225600);  // 2026-01-01T00:00:00Z
  struct Case {
    std::string text;
    int64_t unixSeconds;  // expected, when ok
    bool ok;
  };
  // Durations count back from now, so a negative one lands in the future: -1d gives now plus
  // 86400. An absolute timestamp with an offset converts to the same instant. Fractions, a bare
  // number and a missing number are refused, as are day counts whose result leaves the
  // representable years or that overflow.
  const std::vector<Case> cases = {
      {"7d", 1767225600 - 7 * 86400, true},
      {"-1d", 1767225600 + 86400, true},
      {"12h", 1767225600 - 12 * 3600, true},
      {"1h30m", 1767225600 - 5400, true},
      {"2026-01-01T01:00:00+01:00", 1767225600, true},
      {"1.5d", 0, false},
      {"7", 0, false},
      {"d", 0, false},
      {"800000d", 0, false},    // before the year 1
      {"-3000000d", 0, false},  // after the year 9999
      {"99999999999999999999d", 0, false},
  };
  for (const Case& c : cases) {
    auto t = cli::sinceTime(c.text, now);
    EXPECT_EQ(t.has_value(), c.ok) << c.text << (t ? "" : ": " + t.error().message());
    if (t && c.ok) {
      EXPECT_EQ(t->Unix(), c.unixSeconds) << c.text;
    }
  }
  // The largest day count that still fits.
  EXPECT_TRUE(cli::sinceTime("739000d", now));
}

TEST(History, Cells) {
  apitypes::HistoryEvent e;
  e.Verb = "update";
  EXPECT_EQ(cli::historyWhat(e), "update");
  e.Phase = "Ready";
  EXPECT_EQ(cli::historyWhat(e), "update -> Ready");
  e.Phase.clear();
  // Runs of white space in the diff, newlines and tabs included, collapse to single spaces after
  // the verb.
  e.Diff.text = "{\n  \"replicas\":   2,\n\t\"image\": \"a b\"\n}";
  EXPECT_EQ(cli::historyWhat(e), "update { \"replicas\": 2, \"image\": \"a b\" }");
  // Unicode space and line-separator characters collapse the same way as ASCII white space.
  e.Diff.text = "{\u00a0\"a\":\u20031,\u3000\"b\":\u00852\u2029}";
  EXPECT_EQ(cli::historyWhat(e), "update { \"a\": 1, \"b\": 2 }");

  // Up to 60 bytes pass unchanged. One byte more and the text is cut to 57 bytes plus "...", so
  // the total stays at 60.
  const std::string sixty(60, 'x');
  e.Diff.text = sixty;
  EXPECT_EQ(cli::historyWhat(e), "update " + sixty);
  e.Diff.text = sixty + "y";
  EXPECT_EQ(cli::historyWhat(e), "update " + std::string(57, 'x') + "...");
  // A character straddling byte 57 is left out whole.
  e.Diff.text = std::string(56, 'x') + "é" + std::string(10, 'z');
  EXPECT_EQ(cli::historyWhat(e), "update " + std::string(56, 'x') + "...");

  apitypes::HistoryEvent who;
  who.ActorKind = "cluster";
  // With only a kind set, the kind alone is shown; subject and address are appended when set.
  EXPECT_EQ(cli::historyWho(who), "cluster");
  who.ActorKind = "user";
  who.ActorSubject = "ana@example.com";
  who.ActorIP = "203.0.113.9";
  EXPECT_EQ(cli::historyWho(who), "user ana@example.com from 203.0.113.9");
}

using BatchList = test_support::InProcessApiTest;

TEST_F(BatchList, PlainColumnsAlsoAtATerminal) {
  // Even with a terminal attached, batch list prints the plain space-aligned table without
  // borders. Missing times, durations, tokens and metadata show as -, and requests as 0/0.
  cp.On("GET", "/v1/batches").Reply(200, R"({"items":[{"id":"b1","status":"completed"}]})");
  h.tty = true;
  const cli_test::RunResult r = Run({"batch", "list"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "ID  STATUS     REQUESTS  CREATED  DURATION  TOKENS  METADATA\n"
            "b1  completed  0/0       -        -         -       -\n");
}

}  // namespace
