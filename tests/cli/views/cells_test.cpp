// The shared cells of the workload lists: ages by the clock of the run and
// the phase column.

#include <gtest/gtest.h>

#include "internal/cli/views/cells.h"
#include "tests/cli/harness.h"

namespace {

using cli_test::Harness;
using namespace std::chrono_literals;

// The harness's clock: 2026-01-01T00:00:00Z.
const core::Time kNow = core::Time::FromUnix(1767225600);

// Each case is subtracted from the harness clock and must show in the largest unit it reaches, cut
// toward zero. Under a minute it shows seconds, under an hour minutes, under 48 hours hours, and
// days after that. So 59999ms reads 59s, 47h59m reads 47h and 71h reads 2d. Negative ages stay in
// seconds: -1500ms cuts to -1s and -3h shows -10800s.
TEST(AgeSinceTest, CutsTowardZeroInFourUnits) {
  struct Case {
    core::Duration ago;
    std::string want;
  };
  const std::vector<Case> cases = {
      {0s, "0s"},          {59s, "59s"},        {59999ms, "59s"}, {60s, "1m"},
      {119s, "1m"},        {59min + 59s, "59m"}, {60min, "1h"},   {47h + 59min, "47h"},
      {48h, "2d"},         {71h, "2d"},         {72h, "3d"},      {-5s, "-5s"},
      {-1500ms, "-1s"},    {-3h, "-10800s"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cli::ageSince(kNow, kNow.Add(-c.ago)), c.want) << c.ago.count();
  }
  EXPECT_EQ(cli::ageSince(kNow, std::nullopt), "-");
}

// The options from the harness carry its clock, so ageSince and ageOf both measure against kNow.
TEST(AgeSinceTest, ReadsTheClockOfTheRun) {
  Harness h;
  auto opts = h.Options();
  EXPECT_EQ(cli::ageSince(*opts, kNow.Add(-90min)), "1h");
  EXPECT_EQ(cli::ageOf(*opts, kNow.Add(-49h)), "2d");
  EXPECT_EQ(cli::ageOf(*opts, std::nullopt), "-");
}

TEST(PhaseOfTest, DashWithoutStatusOrPhase) {
  apitypes::Placement p;
  EXPECT_EQ(cli::phaseOf(p), "-");
  p.Status = apitypes::PlacementStatus{};
  EXPECT_EQ(cli::phaseOf(p), "-");
  p.Status->Phase = "Live";
  EXPECT_EQ(cli::phaseOf(p), "Live");
}

}  // namespace
