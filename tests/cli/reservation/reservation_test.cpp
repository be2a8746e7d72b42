// The reservation family's window of two times and its view of one room.

#include <gtest/gtest.h>

#include <sstream>

#include "internal/cli/reservation/reservation.h"

namespace {

// parseWindow returns either an error or a window whose StartTime and EndTime are set. Both texts
// carry a zone here, so the end keeps its half second and its +01:00 offset when printed back in
// the Nano format.
TEST(ParseWindowTest, BothTimesWithZones) {
  auto window = cli::parseWindow("2026-11-02T08:00:00Z", "2026-11-06T18:00:00.5+01:00");
  ASSERT_TRUE(window) << window.error().message();
  EXPECT_EQ(window->StartTime->FormatRFC3339(), "2026-11-02T08:00:00Z");
  EXPECT_EQ(window->EndTime->FormatRFC3339Nano(), "2026-11-06T18:00:00.5+01:00");

  // The client does not compare the two.
  EXPECT_TRUE(cli::parseWindow("2026-11-06T08:00:00Z", "2026-11-02T08:00:00Z"));

  // An empty --from beside a set --until is refused by the pair rule before either time is parsed.
  // Both empty is the accepted standing-room case.
  auto lone = cli::parseWindow("", "2026-11-02T08:00:00Z");
  ASSERT_FALSE(lone);
  EXPECT_EQ(lone.error().message(), "--from and --until go together (omit both for a standing room)");
  // A time without a zone fails as a parse error of --from. Only the message's prefix is pinned,
  // because the parser's own wording follows it.
  auto local = cli::parseWindow("2026-11-02T08:00:00", "2026-11-02T09:00:00Z");
  ASSERT_FALSE(local);
  EXPECT_EQ(local.error().message().rfind("--from: parsing time ", 0), 0u) << local.error().message();
}

// With no status, printRoom writes only the name and flavor lines, each label padded to ten
// columns.
TEST(PrintRoomTest, WithoutStatusOnlyNameAndFlavor) {
  std::ostringstream out;
  cli::printRoom(out, "lab", "h100-80g", std::nullopt);
  EXPECT_EQ(out.str(), "name:     lab\nflavor:   h100-80g\n");
}

// A status with a phase, an hourly price and one card adds three lines. Cost so far is left unset
// here, so no line is printed for it.
TEST(PrintRoomTest, PriceWithoutCostSoFar) {
  apitypes::ReservationStatus s;
  s.Phase = "Reserved";
  s.EURPerHour = "2.49";
  s.Cards = {{.Index = 1, .Device = "GPU-9"}};
  std::ostringstream out;
  cli::printRoom(out, "lab", "h100-80g", s);
  EXPECT_EQ(out.str(),
            "name:     lab\n"
            "flavor:   h100-80g\n"
            "phase:    Reserved\n"
            "price:    2.49 EUR/h\n"
            "cards:    1=GPU-9\n");
}

}  // namespace
