// A new user's first placement on the demo platform, with the program as
// they run it: order, change, ask for a newer image, suspend, resume and
// delete; and a workbench with its gate secret.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/fakes/demo_platform.h"
#include "tests/support/api_harness.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Runs the built program against fakes::DemoPlatform, which serves the harness's fake control
// plane cp; gtest builds a new fixture, and with it a new demo, for each test.
class PlacementDemo : public test_support::ProgramApiTest {
 protected:
  // Sets the harness's token field, so every run of this fixture uses "T".
  PlacementDemo() { token = "T"; }

  // Runs `halvon-ai placement ARGS...` against the demo.
  e2e::Outcome Run(std::vector<std::string> args) {
    // Tests name only the placement subcommand; Front puts the harness's server flags before
    // "placement", so they never fall behind a -- and become engine arguments.
    args.insert(args.begin(), "placement");
    return ProgramApiTest::Run(std::move(args), test_support::ServerFlagsAt::Front);
  }

  // A clock that stands still: a new placement stays Pending.
  fakes::DemoPlatform demo{cp, [] { return core::Time::FromUnix(1767225600); }};
};

TEST_F(PlacementDemo, OrderChangeSuspendResumeDelete) {
  // The fixed clock keeps the new order Pending, which the printed line shows; everything after --
  // goes to the engine.
  e2e::Outcome r = Run({"create", "mine", "--model", "Qwen/Qwen3-8B", "--flavor", "h100-40g", "--image",
                        "vllm/vllm-openai:v0.9.1", "--", "--max-model-len", "8192"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "placement \"mine\" ordered (phase: Pending)\n");

  // A second order under a taken name fails with code 1 and an error that mentions "exists".
  r = Run({"create", "mine", "--flavor", "h100-40g"});
  EXPECT_EQ(r.code, 1);
  EXPECT_THAT(r.err, HasSubstr("exists"));

  r = Run({"update", "mine", "--replicas", "2", "--team", "research"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "placement \"mine\" updated (phase: Pending)\n");

  r = Run({"update", "mine", "--check-image"});
  ASSERT_EQ(r.code, 0) << r.err;
  // The tag was resolved once, at ordering time, and the demo's tags never move.
  EXPECT_THAT(r.out, ::testing::StartsWith("vllm/vllm-openai:v0.9.1 still names sha256:"));
  EXPECT_THAT(r.out, ::testing::EndsWith(" - nothing to take\n"));

  // No warning is printed here: the remembered tag is the version tag v0.9.1, not "latest".
  r = Run({"update", "mine", "--image-latest"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");

  r = Run({"update", "mine", "--image", "vllm/vllm-openai:v0.9.2"});
  ASSERT_EQ(r.code, 0) << r.err;
  // Rollback after the image change prints the image it returned to in its digest form.
  r = Run({"rollback", "mine"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_THAT(r.out, ::testing::StartsWith("placement \"mine\" rolled back to vllm/vllm-openai@sha256:"));

  r = Run({"suspend", "mine"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "placement \"mine\" suspending - the capacity is released, GPU hours end (phase: Suspended)\n");

  r = Run({"resume", "mine"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "placement \"mine\" resuming - capacity is booked again, GPU hours start when it runs (phase: Pending)\n");

  r = Run({"restart", "mine"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "placement \"mine\" restarting; watch with halvon-ai placement show mine\n");

  // No terminal is attached to the program, so delete needs --yes to go ahead.
  r = Run({"delete", "mine", "--yes"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "placement \"mine\" deleted\n");

  // The JSON listing must no longer hold the quoted name.
  r = Run({"list", "-o", "json"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_THAT(r.out, Not(HasSubstr("\"mine\"")));
}

TEST_F(PlacementDemo, DryRunShowsTheOrderAndKeepsNothing) {
  // --dry-run prints the order as YAML under "placement:" and keeps nothing, which the list that
  // follows proves.
  e2e::Outcome r = Run({"create", "preview", "--flavor", "h100-80g", "--image", "img:1", "--dry-run"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("placement:\n    name: preview\n"));
  r = Run({"list", "-o", "json"});
  EXPECT_THAT(r.out, Not(HasSubstr("\"preview\"")));
}

TEST_F(PlacementDemo, WorkbenchGetsItsGate) {
  // A workbench needs no image or model; the gate's password and secret name go to standard error,
  // the ordered line to standard output.
  e2e::Outcome r = Run({"create", "bench", "--workbench", "--flavor", "h100-40g"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "placement \"bench\" ordered (phase: Pending)\n");
  EXPECT_THAT(r.err, HasSubstr("gate of the workbench: user halvon, password "));
  EXPECT_THAT(r.err, HasSubstr("workspace secret bench-gate"));
}

}  // namespace
