// The helpers that order commands share: the start budget, the idle rule,
// the external reference, the instants of the time flags, the call hint
// and the "latest" warning.

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "apitypes/placement.h"
#include "core/duration.h"
#include "internal/cli/order/orders.h"

namespace {

using namespace std::chrono_literals;

// ---- start budget, idle rule, external reference, hint ----------------------------

TEST(DeadlineSeconds, WholeSecondsFromOneMinuteOn) {
  // The upper bound is 2147483647 s, the largest value a signed 32-bit int holds, which
  // FormatDuration writes as 596523h14m7s (596523*3600 + 14*60 + 7 = 2147483647). One second more
  // is refused, and 90500ms keeps only its whole 90 seconds.
  struct Case {
    core::Duration in;
    std::string want;  // seconds, or the error
  } cases[] = {
      {60s, "60"},
      {90s, "90"},
      {90500ms, "90"},  // truncated
      {std::chrono::seconds(2147483647), "2147483647"},
      {59s, "--startup-deadline must be at least 1m (got 59s)"},
      {0s, "--startup-deadline must be at least 1m (got 0s)"},
      {-5s, "--startup-deadline must be at least 1m (got -5s)"},
      {std::chrono::seconds(2147483648), "--startup-deadline must be at most 596523h14m7s (got 596523h14m8s)"},
      {std::chrono::hours(1000000), "--startup-deadline must be at most 596523h14m7s (got 1000000h0m0s)"},
  };
  for (const Case& c : cases) {
    auto got = cli::deadlineSeconds(c.in);
    // Each case pairs an input with the text the check compares: the seconds as a decimal string
    // on success, else the error message. One EXPECT_EQ therefore covers both outcomes, and the
    // streamed duration names the failing input.
    EXPECT_EQ(got ? std::to_string(*got) : got.error().message(), c.want) << core::FormatDuration(c.in);
  }
}

TEST(IdlePolicyFlag, NoneOrSuspendAfterTheTextVerbatim) {
  struct Case {
    // action and after are the expected IdlePolicy fields. An empty input and the exact word
    // "none" give action "none" with no after. Any other text gives "suspend", with After equal to
    // the input unchanged.
    std::string in, action, after;
  } cases[] = {
      {"", "none", ""},
      {"none", "none", ""},
      {"2h", "suspend", "2h"},
      {"None", "suspend", "None"},  // only the exact word switches the rule off
      {"5m", "suspend", "5m"},      // the server judges the minimum
  };
  for (const Case& c : cases) {
    const apitypes::IdlePolicy p = cli::idlePolicyFlag(c.in);
    EXPECT_EQ(p.Action, c.action) << c.in;
    EXPECT_EQ(p.After, c.after) << c.in;
  }
}

TEST(ParseExternalRef, OneToThreePartsWithAFirstOne) {
  struct Case {
    // An empty error means the case must parse, otherwise it must fail with exactly that message.
    // Empty middle parts stay as empty strings, so "coder//u1" has no ID but owner u1. Four parts
    // or an empty first part are refused.
    std::string in, system, id, owner, error;
  } cases[] = {
      {"coder", "coder", "", "", ""},
      {"coder/ws-7f2a", "coder", "ws-7f2a", "", ""},
      {"coder/ws-7f2a/u-tovel", "coder", "ws-7f2a", "u-tovel", ""},
      {"coder//u1", "coder", "", "u1", ""},
      {"coder/", "coder", "", "", ""},
      {"a/b/c/d", "", "", "", "--external-ref wants SYSTEM[/ID[/OWNER]] (got \"a/b/c/d\")"},
      {"/x", "", "", "", "--external-ref wants SYSTEM[/ID[/OWNER]] (got \"/x\")"},
      {"///", "", "", "", "--external-ref wants SYSTEM[/ID[/OWNER]] (got \"///\")"},
  };
  for (const Case& c : cases) {
    auto got = cli::parseExternalRef(c.in);
    // Error cases stop here, so the fields of a failed result are never read.
    if (!c.error.empty()) {
      ASSERT_FALSE(got) << c.in;
      EXPECT_EQ(got.error().message(), c.error);
      continue;
    }
    // On an unexpected failure the parser's message is streamed, so a broken parse shows its
    // reason.
    ASSERT_TRUE(got) << c.in << ": " << got.error().message();
    EXPECT_EQ(got->System, c.system);
    EXPECT_EQ(got->ID, c.id);
    EXPECT_EQ(got->Owner, c.owner);
  }
}

TEST(CallHint, NamesTheServedNameElseThePlacement) {
  // The hint stays empty until the placement has a status with a gateway URL. The model named is
  // Name unless ServedName is set, and a quote inside it is escaped, as in chat\"bot.
  apitypes::Placement p;
  p.Name = "qwen";
  EXPECT_EQ(cli::callHint(p), "");
  // A status with an empty GatewayURL still gives no hint.
  p.Status.emplace();
  EXPECT_EQ(cli::callHint(p), "");
  p.Status->GatewayURL = "https://gw.example/v1";
  EXPECT_EQ(cli::callHint(p), "call it at https://gw.example/v1 with model \"qwen\" (this environment's gateway)");
  p.ServedName = "chat\"bot";
  EXPECT_EQ(cli::callHint(p),
            "call it at https://gw.example/v1 with model \"chat\\\"bot\" (this environment's gateway)");
}
TEST(WarnLatestTag, OnlyForNoTagOrLatest) {
  // A digest reference is the repository, "@sha256:" and 64 hex characters. Digest-pinned images
  // never warn, even when a ":latest" tag stands before the digest.
  const std::string digest = "reg.example/vllm@sha256:" + std::string(64, 'a');
  struct Case {
    std::string image;
    bool warns;
  } cases[] = {
      {"vllm/vllm-openai", true},
      {"reg.example:5000/vllm", true},  // a registry port is no tag
      {"vllm/vllm-openai:latest", true},
      {"vllm/vllm-openai:v0.6.3", false},
      {digest, false},
      {"reg.example/vllm:latest@sha256:" + std::string(64, 'b'), false},
  };
  for (const Case& c : cases) {
    // A fresh stream per case keeps a warning from one image out of the next case's check.
    std::ostringstream err;
    cli::warnLatestTag(err, c.image);
    if (!c.warns) {
      EXPECT_EQ(err.str(), "") << c.image;
      continue;
    }
    // The warning repeats the image exactly as given and ends in one newline.
    EXPECT_EQ(err.str(), "warning: " + c.image +
                             " means the tag \"latest\" - it is resolved to today's digest and pinned; prefer a "
                             "version tag\n");
  }
}

// ---- instants of the time flags ----------------------------------------------------
TEST(InstantFlag, EmptyIsNoneAndAnInstantKeepsItsOffset) {
  // An empty flag value is no error: the outer result succeeds and holds an empty optional.
  auto none = cli::instantFlag("--start", "");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  auto got = cli::instantFlag("--end", "2026-09-01T18:00:00+02:00", "2026-09-03T18:00:00Z");
  ASSERT_TRUE(got);
  ASSERT_TRUE(*got);
  // 18:00 at +02:00 is 16:00 UTC, so the Unix seconds match that instant, and the offset of 2*3600
  // = 7200 s is kept on the value.
  EXPECT_EQ((*got)->Unix(), core::Time::ParseRFC3339("2026-09-01T16:00:00Z")->Unix());
  EXPECT_EQ((*got)->OffsetSeconds(), 2 * 3600);
}

TEST(InstantFlag, ABadValueNamesTheFlagTheCauseAndTheWantedForm) {
  struct Case {
    std::string flag, text, example, want;
  };
  // The cause text is taken from the time parser itself, so the test does not pin its wording; a
  // bare date is not RFC3339.
  const std::string cause = core::Time::ParseRFC3339("2027-01-01").error().message();
  // Without an example the hint is just "(want RFC3339)"; with one it adds ", e.g." and the
  // example.
  const std::vector<Case> cases = {
      {"--expires", "2027-01-01", "", "--expires: " + cause + " (want RFC3339)"},
      {"--start", "2027-01-01", "2026-09-01T18:00:00Z",
       "--start: " + cause + " (want RFC3339, e.g. 2026-09-01T18:00:00Z)"},
  };
  for (const Case& c : cases) {
    auto got = cli::instantFlag(c.flag, c.text, c.example);
    ASSERT_FALSE(got) << c.flag;
    EXPECT_EQ(got.error().message(), c.want);
    // The parser's own error is kept as the cause, not only flattened into the message.
    ASSERT_NE(got.error().cause(), nullptr);
    EXPECT_EQ(got.error().cause()->message(), cause);
  }
}

}  // namespace
