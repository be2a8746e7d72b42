// The demo platform: the program's catalog, room and placement commands
// against it, and its placement lifecycle through the client library (the
// commands that order and change placements come with their own tests).

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "client/client.h"
#include "core/text.h"
#include "tests/fakes/demo_platform.h"
#include "tests/support/api_harness.h"

namespace {

// Fixture that runs the program's commands against the demo platform. Members are built before the
// constructor body runs, so `demo` is constructed on the base fixture's `cp` before the token is
// set to "T".
class DemoPlatformTest : public test_support::ProgramApiTest {
 protected:
  DemoPlatformTest() { token = "T"; }

  fakes::DemoPlatform demo{cp};
};

// The expected table fixes each column. The half-compute slice `h100-40g` shows a bare card count
// of 1. The team-visible `a100-80g-lab` shows "-" for price and "?" for availability, and `l4-24g`
// is listed but not available.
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
  // Each command only has to exit 0 and print something. A failure names just the first two words,
  // which is enough to tell these commands apart.
  for (const auto& args : commands) {
    const e2e::Outcome r = Run(args);
    EXPECT_EQ(r.code, 0) << args[0] << " " << args[1] << ": " << r.err;
    EXPECT_FALSE(r.out.empty()) << args[0] << " " << args[1];
  }
  // A flavor that cannot be booked now has no windows.
  const e2e::Outcome none = Run({"flavor", "slots", "l4-24g", "--hours", "2"});
  // `l4-24g` is the flavor the catalog lists as not available, so the slot search finds nothing
  // within its 28-day horizon.
  EXPECT_EQ(none.out, "no bookable window for l4-24g (2h) in the next 28 days\n");
}

// Every command line that `examples show` names for the demo's examples (the
// provenance's source and the copy line) is one of the program's: it parses.
TEST_F(DemoPlatformTest, ExamplesNameOnlyCommandsThatExist) {
  const e2e::Outcome list = Run({"examples", "list"});
  ASSERT_EQ(list.code, 0) << list.err;
  std::istringstream rows(list.out);
  std::vector<std::string> names;
  for (std::string row; std::getline(rows, row);) {
    // Rows are split on ASCII whitespace. The header row, whose first cell is "NAME", and blank
    // rows are skipped, so only example names remain.
    const std::vector<std::string_view> cells = core::SplitAtASCIISpace(row);
    if (!cells.empty() && cells[0] != "NAME") names.emplace_back(cells[0]);
  }
  // The demo seeds exactly two examples. Every later count in this test rests on that.
  ASSERT_EQ(names.size(), 2u) << list.out;
  cli_test::Harness h;
  size_t named = 0;
  for (const std::string& name : names) {
    const e2e::Outcome show = Run({"examples", "show", name});
    ASSERT_EQ(show.code, 0) << show.err;
    std::istringstream lines(show.out);
    for (std::string line; std::getline(lines, line);) {
      const size_t at = line.find("halvon-ai ");
      if (at == std::string::npos) continue;
      std::vector<std::string> args;
      // 10 is the length of "halvon-ai " (6 + 1 + 2 + 1), so the words after the program name
      // become the arguments.
      for (std::string_view word : core::SplitAtASCIISpace(std::string_view(line).substr(at + 10))) {
        args.emplace_back(word);
      }
      // Appending --help makes the harness check only that the command line parses, without
      // carrying out the order it names.
      args.push_back("--help");
      const cli_test::RunResult r = h.RunPlain(args);
      EXPECT_EQ(r.code, 0) << line << "\n" << r.err;
      ++named;
    }
  }
  // Each example shows two such lines, its source and its copy line. With two examples that is 4.
  EXPECT_EQ(named, 2 * names.size());  // each example's source and copy line
}

TEST_F(DemoPlatformTest, PlacementListShowsTheSeededOrdersWithPods) {
  const e2e::Outcome r = Run({"placement", "list"});
  ASSERT_EQ(r.code, 0) << r.err;
  // The rows are matched as whole substrings, so the column spacing of `placement list` is part of
  // what is tested.
  EXPECT_NE(r.out.find("chat      Qwen/Qwen3-32B  qwen3-32b  serving    h100-80g  Live"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("chat-0,chat-1"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("notebook  -               -          workspace  -         Live"), std::string::npos)
      << r.out;
}

TEST_F(DemoPlatformTest, RoomsCanBeBookedAndEnded) {
  // A dry run reports the booking but must leave the room list unchanged, which the next line
  // checks.
  e2e::Outcome r = Run({"reservation", "create", "r2", "--flavor", "h100-80g", "--dry-run"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("(dry run - nothing booked)"), std::string::npos) << r.out;
  EXPECT_EQ(Run({"reservation", "list"}).out.find("r2"), std::string::npos);

  r = Run({"reservation", "create", "r2", "--flavor", "h100-80g"});
  EXPECT_EQ(r.code, 0) << r.err;
  // A real booking is Reserved at once, with nothing charged yet and one card assigned.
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
  // --force ends the room together with the notebook it holds. --yes skips the confirmation, so
  // the run needs no input.
  r = Run({"reservation", "delete", "lab", "--force", "--yes"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Run({"placement", "list"}).out.find("notebook"), std::string::npos);
  EXPECT_EQ(Run({"reservation", "show", "lab"}).code, 1);
}

// The demo platform on a clock the test moves, through the client library.
class DemoPlatformLifecycleTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(c); }

  // The clock is shared between the test and the demo through this pointer. Declared before
  // `demo`, it exists when the demo's lambda copies it.
  std::shared_ptr<std::atomic<int64_t>> seconds =
      std::make_shared<std::atomic<int64_t>>(1767225600);  // 2026-01-01T00:00:00Z
  fakes::ControlPlane cp;
  // The lambda holds its own copy of the shared pointer and reads the atomic on each call. Every
  // `*seconds` change in a test is therefore seen by the next request.
  fakes::DemoPlatform demo{cp, [clock = seconds] { return core::Time::FromUnix(clock->load()); }};
  core::Result<client::Client> c = client::New(cp.URL(), "T");
  const core::Context ctx = core::Context::Background();
};

// The lifecycle of a placement.
TEST_F(DemoPlatformLifecycleTest, PlacementsAreOrderedChangedAndDeleted) {
  apitypes::Placement order;
  order.Name = "mine";
  order.Model = "Qwen/Qwen3-32B";
  order.Flavor = "h100-80g";
  auto created = c->CreatePlacement(ctx, order);
  ASSERT_TRUE(created) << created.error().message();
  EXPECT_EQ(created->Status->Phase, "Pending");
  // A second create with the same name must fail while "mine" exists.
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
  // Raising replicas to 3 gives three pods; the demo lists one pod per replica.
  ASSERT_TRUE(c->UpdatePlacement(ctx, "mine", patch));
  pods = c->ListPods(ctx, {.Placement = "mine"});
  ASSERT_TRUE(pods);
  EXPECT_EQ(pods->size(), 3u);

  auto suspended = c->SuspendPlacement(ctx, "mine");
  ASSERT_TRUE(suspended);
  EXPECT_EQ(suspended->Status->Phase, "Suspended");
  // Suspending removes every pod. Resuming starts again at Pending, not Live.
  EXPECT_TRUE(c->ListPods(ctx, {.Placement = "mine"})->empty());
  auto resumed = c->ResumePlacement(ctx, "mine");
  ASSERT_TRUE(resumed);
  EXPECT_EQ(resumed->Status->Phase, "Pending");

  apitypes::Placement unknown = order;
  unknown.Name = "other";
  unknown.Flavor = "x9";
  auto refused = c->CreatePlacement(ctx, unknown);
  ASSERT_FALSE(refused);
  // An unknown flavor ("x9") is refused with HTTP 400, not 404.
  EXPECT_EQ(client::StatusCode(refused.error()), 400);

  ASSERT_TRUE(c->DeletePlacement(ctx, "mine"));
  auto gone = c->GetPlacement(ctx, "mine");
  ASSERT_FALSE(gone);
  EXPECT_TRUE(client::IsNotFound(gone.error()));
}

// Training on a clock the test moves: a minute from submission to a
// published adapter that is one of the tenant's own models.
TEST_F(DemoPlatformLifecycleTest, TrainingRunsForAMinuteAndPublishes) {
  apitypes::TrainingJob job;
  job.Name = "run";
  job.BaseModel = "Qwen/Qwen3-32B";
  job.Training = apitypes::TrainingParams{.Epochs = 4};
  // The dry run must succeed yet store nothing; the next line checks that "run" does not exist.
  ASSERT_TRUE(c->DryRunTrainingJob(ctx, job));
  EXPECT_FALSE(c->GetTrainingJob(ctx, "run"));  // the dry run kept nothing
  ASSERT_TRUE(c->SubmitTrainingJob(ctx, job));

  const struct {
    int at;  // seconds after submission
    std::string phase;
    int epoch;
  } steps[] = {{2, "Pending", 0}, {6, "Running", 1}, {40, "Running", 3}, {61, "Succeeded", 4}};
  int64_t start = seconds->load();
  for (const auto& step : steps) {
    *seconds = start + step.at;
    auto got = c->GetTrainingJob(ctx, "run");
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->Status->Phase, step.phase) << step.at;
    // A status without Progress counts as epoch 0, which covers the Pending step.
    EXPECT_EQ(got->Status->Progress ? got->Status->Progress->Epoch : 0, step.epoch) << step.at;
  }
  auto done = c->GetTrainingJob(ctx, "run");
  ASSERT_TRUE(done && done->Status->Artifact && done->Status->Publication);
  // A SHA-256 digest written in hex is 64 characters.
  EXPECT_EQ(done->Status->Artifact->SHA256.size(), 64u);
  auto model = c->GetOwnModel(ctx, done->Status->Publication->Model);
  ASSERT_TRUE(model) << model.error().message();
  EXPECT_EQ(model->Phase, "Ready");
  EXPECT_EQ(model->TrainingJob, "run");
  // An ended run cannot be cancelled.
  auto cancel = c->CancelTrainingJob(ctx, "run");
  ASSERT_FALSE(cancel);
  // Cancelling a finished job is a conflict (409), not a not-found.
  EXPECT_EQ(client::StatusCode(cancel.error()), 409);
}

// Metrics move with the clock and come with a history when a window is asked.
TEST_F(DemoPlatformLifecycleTest, PodMetricsHaveAHistoryThatEndsAtTheLiveSample) {
  auto now = c->PodMetrics(ctx, "chat-0");
  ASSERT_TRUE(now) << now.error().message();
  // Without a window, only the live sample comes back, with no history.
  EXPECT_FALSE(now->History);
  ASSERT_EQ(now->GPUs.size(), 1u);
  ASSERT_TRUE(now->GPUs[0].UsedMemoryMiB && now->GPUs[0].ComputePercent);
  EXPECT_LE(*now->GPUs[0].UsedMemoryMiB, now->GPUs[0].BookedMemoryMiB);
  auto window = c->PodMetricsWindow(ctx, "chat-0", std::chrono::minutes(15));
  ASSERT_TRUE(window) << window.error().message();
  ASSERT_TRUE(window->History);
  EXPECT_EQ(window->History->StepSeconds, 15);
  const apitypes::MetricSeries* memory = apitypes::Find(window->History, "gpu0.memory");
  ASSERT_NE(memory, nullptr);
  // A 15-minute window at a 15-second step gives 900 / 15 = 60 samples.
  EXPECT_EQ(memory->Values.size(), 60u);
  // The clock does not move between the two calls, so the newest history point equals the live
  // sample read first.
  EXPECT_EQ(memory->Values.back(), std::optional<double>(*now->GPUs[0].UsedMemoryMiB));
  EXPECT_NE(apitypes::Find(window->History, "cpu"), nullptr);
  EXPECT_FALSE(c->PodMetrics(ctx, "nope-0"));
}

}  // namespace
