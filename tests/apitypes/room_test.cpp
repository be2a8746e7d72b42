// Rooms (reservations) through JSON and YAML.

#include "apitypes/room.h"

#include <string>

#include <gtest/gtest.h>

#include "tests/apitypes/record_codec.h"

namespace {

using namespace apitypes;
using recordtest::JSON;

// The first room fills schedule, status, resources, card list, budget and payloads. The second is
// a standing room with no schedule and only a released status. Quantities such as cpu, memory,
// charge fraction and prices are strings. A card with only an index and a payload that was not
// admitted show which keys are left out.
constexpr std::string_view kRooms =
    R"({"items":[{"name":"team-room","flavor":"h100-80g-x4",)"
    R"("schedule":{"startTime":"2026-03-01T08:00:00+01:00","endTime":"2026-03-08T08:00:00+01:00"},)"
    R"("status":{"phase":"Reserved","message":"4 cards held",)"
    R"("resources":{"flavor":"h100-80g-x4","gpuClass":"h100","cardCount":4,"memoryGiB":320,"computeShare":400,)"
    R"("chargeFraction":"4","cpu":"64","memory":"512Gi"},)"
    R"("cards":[{"index":0,"device":"GPU-5f1c"},{"index":1}],)"
    R"("budget":{"gpuMemoryGiB":{"total":"320","used":"120","free":"200"},)"
    R"("computeShare":{"total":"400","used":"150","free":"250"},)"
    R"("cpu":{"total":"64","used":"24","free":"40"},"memory":{"total":"512Gi","used":"144Gi","free":"368Gi"}},)"
    R"("payloads":[{"kind":"placement","name":"qwen-chat","admitted":true,"cards":[0,1],"memoryGiB":120,)"
    R"("computeShare":150,"cpu":"24","memory":"144Gi"},)"
    R"({"kind":"trainingJob","name":"lora-big","admitted":false,"memoryGiB":400,"computeShare":0,)"
    R"("message":"needs 400 GiB, 200 free"}],)"
    R"("eurPerHour":"11.40","reservedAt":"2026-03-01T08:00:03Z","costSoFarEUR":"182.40"},)"
    R"("createdAt":"2026-02-28T17:12:00Z"},)"
    R"({"name":"standing","flavor":"l4-x1","status":{"phase":"Released","releasedAt":"2026-03-01T00:00:00Z"}}],)"
    R"("hasMore":true})";

TEST(ReservationTest, PageOfRoomsRoundTrips) { recordtest::ExpectRoundTrip<ReservationList>(kRooms); }

// Schedule is optional. A reservation with only name and flavor writes just those two keys.
TEST(ReservationTest, StandingRoomHasNoSchedule) {
  const ReservationList page = recordtest::FromJSON<ReservationList>(kRooms);
  ASSERT_EQ(page.Items.size(), 2u);
  EXPECT_TRUE(page.Items[0].Schedule.has_value());
  EXPECT_FALSE(page.Items[1].Schedule.has_value());
  EXPECT_EQ(JSON(Reservation{.Name = "r", .Flavor = "f"}), R"({"name":"r","flavor":"f"})");
}

// Every budget dimension, and each of its total, used and free, is written even when empty, and
// reading the YAML back must keep them all.
TEST(RoomBudgetTest, WritesEveryDimensionEvenWhenEmpty) {
  const std::string dim = R"({"total":"","used":"","free":""})";
  const std::string want =
      R"({"gpuMemoryGiB":)" + dim + R"(,"computeShare":)" + dim + R"(,"cpu":)" + dim + R"(,"memory":)" + dim + "}";
  EXPECT_EQ(JSON(RoomBudget{}), want);
  const RoomBudget viaYAML = recordtest::FromYAML<RoomBudget>(recordtest::YAML(RoomBudget{}));
  EXPECT_EQ(JSON(viaYAML), want);
}

}  // namespace
