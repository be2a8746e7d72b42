/*
 * Checks cli::instantFlag, which returns a result that is an error or an optional instant. An
 * empty value gives no instant and no error, while a valid RFC3339 value keeps its own UTC offset.
 * A bad value yields an error that names the flag, keeps the parser's error as its cause and
 * states the wanted form, with an example only when one is passed.
 */
#include "internal/cli/frame/orders.h"

#include <gtest/gtest.h>

namespace {

TEST(InstantFlag, EmptyIsNoneAndAnInstantKeepsItsOffset) {
  auto none = cli::instantFlag("--start", "");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  auto got = cli::instantFlag("--end", "2026-09-01T18:00:00+02:00", "2026-09-03T18:00:00Z");
  ASSERT_TRUE(got);
  ASSERT_TRUE(*got);
  // 18:00 at +02:00 is 16:00 UTC, so the Unix time equals that of the Z form while OffsetSeconds
  // still reports 7200.
  EXPECT_EQ((*got)->Unix(), core::Time::ParseRFC3339("2026-09-01T16:00:00Z")->Unix());
  EXPECT_EQ((*got)->OffsetSeconds(), 2 * 3600);
}

TEST(InstantFlag, ABadValueNamesTheFlagTheCauseAndTheWantedForm) {
  struct Case {
    std::string flag, text, example, want;
  };
  // The cause is taken from the parser itself, so the expected message does not depend on the
  // parser's wording.
  const std::string cause = core::Time::ParseRFC3339("2027-01-01").error().message();
  const std::vector<Case> cases = {
      {"--expires", "2027-01-01", "", "--expires: " + cause + " (want RFC3339)"},
      {"--start", "2027-01-01", "2026-09-01T18:00:00Z",
       "--start: " + cause + " (want RFC3339, e.g. 2026-09-01T18:00:00Z)"},
  };
  for (const Case& c : cases) {
    auto got = cli::instantFlag(c.flag, c.text, c.example);
    ASSERT_FALSE(got) << c.flag;
    EXPECT_EQ(got.error().message(), c.want);
    ASSERT_NE(got.error().cause(), nullptr);
    EXPECT_EQ(got.error().cause()->message(), cause);
  }
}

}  // namespace
