// The demo platform: the program's catalog, room and placement commands
// against it, and its placement lifecycle through the client library (the
// commands that order and change placements come with their own tests).

#include <gtest/gtest.h>

#include <atomic>

#include "client/client.h"
#include "tests/e2e/program.h"
#include "tests/fakes/control_plane.h"
#include "tests/fakes/demo_platform.h"

namespace {

class DemoPlatformTest : public ::testing::Test {
 protected:
  fakes::ControlPlane cp;
  fakes::DemoPlatform demo{cp};
  e2e::Program program;

  e2e::Outcome Run(std::vector<std::string> args) {
    args.insert(args.end(), {"--server", cp.URL(), "--token", "T"});
    return program.Run(args);
  }
};

TEST_F(DemoPlatformTest, FlavorListPrintsTheCatalog) {
  const e2e::Outcome r = Run({"flavor", "list"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "FLAVOR        CLASS  CARDS         MEMORY   COMPUTE  PRICE       AVAILABLE  VISIBILITY\n"
            "h100-80g      h100   1x H100 80GB  80 GiB   100%     2.49 EUR/h  yes        public\n"
            "h100-80g-x2   h100   2x H100 80GB  160 GiB  100%     4.98 EUR/h  yes        public\n"
            "h100-40g      h100   1             40 GiB   50%      1.29 EUR/h  yes        public\n"
            "l4-24g        l4     1x L4 24GB    24 GiB   100%     0.69 EUR/h  no         public\n"
            "a100-80g-lab  a100   1x A100 80GB  80 GiB   100%     -           ?          team\n");
}

TEST_F(DemoPlatformTest, EveryCatalogCommandAnswers) {
  const std::vector<std::vector<std::string>> commands = {
      {"gpu-class", "list"},       {"gpu-class", "slots", "h100", "--units", "2", "--hours", "4"},
      {"engine", "list"},          {"examples", "list"},
      {"examples", "show", "qwen3-32b-h100"}, {"flavor", "slots", "h100-80g", "--hours", "8"},
      {"reservation", "list"},     {"reservation", "show", "lab"},
      {"placement", "list"},
  };
  for (const auto& args : commands) {
    const e2e::Outcome r = Run(args);
    EXPECT_EQ(r.code, 0) << args[0] << " " << args[1] << ": " << r.err;
    EXPECT_FALSE(r.out.empty()) << args[0] << " " << args[1];
  }
  // A flavor that cannot be booked now has no windows.
  const e2e::Outcome none = Run({"flavor", "slots", "l4-24g", "--hours", "2"});
  EXPECT_EQ(none.out, "no bookable window for l4-24g (2h) in the next 28 days\n");
}

TEST_F(DemoPlatformTest, PlacementListShowsTheSeededOrdersWithPods) {
  const e2e::Outcome r = Run({"placement", "list"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("chat      Qwen/Qwen3-32B  qwen3-32b  serving    h100-80g  Live"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("chat-0,chat-1"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("notebook  -               -          workspace  -         Live"), std::string::npos)
      << r.out;
}

TEST_F(DemoPlatformTest, RoomsCanBeBookedAndEnded) {
  e2e::Outcome r = Run({"reservation", "create", "r2", "--flavor", "h100-80g", "--dry-run"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("(dry run - nothing booked)"), std::string::npos) << r.out;
  EXPECT_EQ(Run({"reservation", "list"}).out.find("r2"), std::string::npos);

  r = Run({"reservation", "create", "r2", "--flavor", "h100-80g"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("phase:    Reserved\nprice:    2.49 EUR/h, so far 0.00 EUR\ncards:    0=GPU-a7c1e\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(Run({"reservation", "list"}).out.find("r2    h100-80g"), std::string::npos);

  // A slice is not a whole card; a room of that name exists already.
  EXPECT_EQ(Run({"reservation", "create", "r3", "--flavor", "h100-40g"}).code, 1);
  EXPECT_EQ(Run({"reservation", "create", "r2", "--flavor", "h100-80g"}).code, 1);

  // The seeded room holds the notebook: refused without --force.
  r = Run({"reservation", "delete", "lab"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("still has 1 order(s)"), std::string::npos) << r.err;
  r = Run({"reservation", "delete", "lab", "--force", "--yes"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Run({"placement", "list"}).out.find("notebook"), std::string::npos);
  EXPECT_EQ(Run({"reservation", "show", "lab"}).code, 1);
}

// The lifecycle on a clock the test moves.
TEST(DemoPlatformLifecycleTest, PlacementsAreOrderedChangedAndDeleted) {
  auto seconds = std::make_shared<std::atomic<int64_t>>(1767225600);  // 2026-01-01T00:00:00Z
  fakes::ControlPlane cp;
  fakes::DemoPlatform demo(cp, [seconds] { return core::Time::FromUnix(seconds->load()); });
  auto c = client::New(cp.URL(), "T");
  ASSERT_TRUE(c);
  const core::Context ctx = core::Context::Background();

  apitypes::Placement order;
  order.Name = "mine";
  order.Model = "Qwen/Qwen3-32B";
  order.Flavor = "h100-80g";
  auto created = c->CreatePlacement(ctx, order);
  ASSERT_TRUE(created) << created.error().message();
  EXPECT_EQ(created->Status->Phase, "Pending");
  EXPECT_FALSE(c->CreatePlacement(ctx, order));  // the name is taken

  auto pods = c->ListPods(ctx, {.Placement = "mine"});
  ASSERT_TRUE(pods);
  ASSERT_EQ(pods->size(), 1u);
  EXPECT_EQ((*pods)[0].Phase, "Pending");

  *seconds += 10;
  auto live = c->GetPlacement(ctx, "mine");
  ASSERT_TRUE(live);
  EXPECT_EQ(live->Status->Phase, "Live");

  apitypes::PlacementPatch patch;
  patch.Replicas = 3;
  ASSERT_TRUE(c->UpdatePlacement(ctx, "mine", patch));
  pods = c->ListPods(ctx, {.Placement = "mine"});
  ASSERT_TRUE(pods);
  EXPECT_EQ(pods->size(), 3u);

  auto suspended = c->SuspendPlacement(ctx, "mine");
  ASSERT_TRUE(suspended);
  EXPECT_EQ(suspended->Status->Phase, "Suspended");
  EXPECT_TRUE(c->ListPods(ctx, {.Placement = "mine"})->empty());
  auto resumed = c->ResumePlacement(ctx, "mine");
  ASSERT_TRUE(resumed);
  EXPECT_EQ(resumed->Status->Phase, "Pending");

  apitypes::Placement unknown = order;
  unknown.Name = "other";
  unknown.Flavor = "x9";
  auto refused = c->CreatePlacement(ctx, unknown);
  ASSERT_FALSE(refused);
  EXPECT_EQ(client::StatusCode(refused.error()), 400);

  ASSERT_TRUE(c->DeletePlacement(ctx, "mine"));
  auto gone = c->GetPlacement(ctx, "mine");
  ASSERT_FALSE(gone);
  EXPECT_TRUE(client::IsNotFound(gone.error()));
}

}  // namespace
