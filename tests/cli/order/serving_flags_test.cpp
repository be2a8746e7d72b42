// The serving flags of an order: the environment entries and the merge of
// the flags over a serving block.

#include <gtest/gtest.h>

#include "apitypes/serving.h"
#include "core/quote.h"
#include "internal/cli/order/serving_flags.h"

namespace {

// ---- the environment entries -------------------------------------------------------

TEST(ParseEnv, CutsAtTheFirstEqualsSign) {
  // Each entry splits at its first "=", so "A=b=c" gives name A and value b=c. An empty value is
  // allowed, and repeated names are all kept in input order.
  auto vars = cli::parseEnv({"A=", "A=b=c", "B=<&>", "A=again"});
  ASSERT_TRUE(vars) << vars.error().message();
  ASSERT_EQ(vars->size(), 4u);
  EXPECT_EQ((*vars)[0].Name, "A");
  EXPECT_EQ((*vars)[0].Value, "");
  EXPECT_EQ((*vars)[1].Value, "b=c");
  EXPECT_EQ((*vars)[2].Value, "<&>");
  EXPECT_EQ((*vars)[3].Value, "again");  // duplicates stay, in order

  // "=x" has an empty name, while "A" and "" have no "=". A bad entry fails the whole list even
  // after a good one, and the message quotes the entry with core::Quote.
  for (std::string bad : {"=x", "A", ""}) {
    auto got = cli::parseEnv({"OK=1", bad});
    ASSERT_FALSE(got) << bad;
    EXPECT_EQ(got.error().message(), "--env " + core::Quote(bad) + ": want KEY=VALUE");
  }
}

// ---- the serving merge ----------------------------------------------------------------

TEST(ServingFromFlags, NothingGivenAndNoBaseSendsNoBlock) {
  cli::servingFlags f;
  // With no base and no flag given (anythingGiven false), the call succeeds but holds no serving
  // block at all.
  auto got = cli::servingFromFlags(std::nullopt, true, f);
  ASSERT_TRUE(got);
  EXPECT_FALSE(got->has_value());
}

TEST(ServingFromFlags, EndpointPortByModelAndFlag) {
  cli::servingFlags f;
  f.image = "img";
  f.imageGiven = f.anythingGiven = true;
  // With the second argument true and no port flag, the endpoint port is 8000. With it false, no
  // endpoint is set. A given port replaces 8000.
  auto withModel = cli::servingFromFlags(std::nullopt, true, f);
  ASSERT_TRUE(withModel && *withModel);
  EXPECT_EQ((*withModel)->Endpoint->Port, 8000);

  auto withoutModel = cli::servingFromFlags(std::nullopt, false, f);
  ASSERT_TRUE(withoutModel && *withoutModel);
  EXPECT_FALSE((*withoutModel)->Endpoint);

  f.port = 9000;
  f.portGiven = true;
  auto ported = cli::servingFromFlags(std::nullopt, true, f);
  ASSERT_TRUE(ported && *ported);
  EXPECT_EQ((*ported)->Endpoint->Port, 9000);
}

TEST(ServingFromFlags, HealthIsReplacedWholeAndOtherFieldsStay) {
  apitypes::Serving base;
  base.Image = "base:1";
  base.ImagePolicy = "track";
  base.Args = {"--old"};
  base.Health = apitypes::HealthCheck{.Path = "/ready",
                                      .TimeoutSeconds = 2,
                                      .Liveness = apitypes::LivenessCheck{.FailureThreshold = 9},
                                      .Readiness = apitypes::ReadinessCheck{.FailureThreshold = 4}};
  base.Routing = apitypes::Routing{.Telemetry = "llm-d", .MaxConcurrency = 8};

  // The health block is rebuilt from the flags, not merged. The path goes back to /health, the
  // timeout becomes 5, and the base's thresholds 9 and 4 are dropped. Image, policy, args and the
  // routing fields without a flag keep the base's values.
  cli::servingFlags f;
  f.healthTimeout = 5;
  f.requestTimeout = 600;
  f.requestTimeoutGiven = f.anythingGiven = true;
  auto got = cli::servingFromFlags(base, false, f);
  ASSERT_TRUE(got && *got) << (got ? "" : got.error().message());
  const apitypes::Serving& s = **got;
  EXPECT_EQ(s.Image, "base:1");
  EXPECT_EQ(s.ImagePolicy, "track");
  EXPECT_EQ(s.Args, std::vector<std::string>{"--old"});
  ASSERT_TRUE(s.Health);
  EXPECT_EQ(s.Health->Path, "/health");
  EXPECT_EQ(s.Health->TimeoutSeconds, 5);
  EXPECT_FALSE(s.Health->Liveness);
  EXPECT_FALSE(s.Health->Readiness);
  ASSERT_TRUE(s.Routing);
  EXPECT_EQ(s.Routing->Telemetry, "llm-d");
  EXPECT_EQ(s.Routing->MaxConcurrency, 8);
  // Only the request timeout inside Routing changes: 600 joins the base's telemetry and
  // concurrency of 8.
  EXPECT_EQ(s.Routing->RequestTimeoutSeconds, 600);
}

TEST(ServingFromFlags, ProbesFromTheSwitches) {
  cli::servingFlags f;
  f.image = "img";
  f.imageGiven = f.anythingGiven = true;
  // livenessOff with livenessGiven gives a liveness check marked Disabled and with no threshold.
  // readinessGiven with the default value gives a readiness threshold of 0, not an absent one.
  f.livenessOff = true;
  f.livenessGiven = true;
  f.readinessGiven = true;  // --readiness-failures 0
  auto got = cli::servingFromFlags(std::nullopt, false, f);
  ASSERT_TRUE(got && *got);
  const apitypes::HealthCheck& h = *(*got)->Health;
  EXPECT_EQ(h.Path, "/health");
  EXPECT_TRUE(h.Liveness->Disabled);
  EXPECT_FALSE(h.Liveness->FailureThreshold);
  EXPECT_EQ(h.Readiness->FailureThreshold, 0);
}

TEST(ServingFromFlags, EngineArgumentsNeedAnImageSomewhere) {
  cli::servingFlags f;
  f.args = {"--x"};
  f.argsGiven = f.anythingGiven = true;
  // Arguments with neither a base nor an image flag are refused. With a base image, they replace
  // the base's args instead of being appended.
  auto none = cli::servingFromFlags(std::nullopt, false, f);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "--image is required with engine arguments/env (the engine image)");

  apitypes::Serving base;
  base.Image = "from-file:1";
  base.Args = {"--old"};
  auto based = cli::servingFromFlags(base, false, f);
  ASSERT_TRUE(based && *based);
  EXPECT_EQ((*based)->Args, std::vector<std::string>{"--x"});
}

TEST(ServingFromFlags, TheBlockHoldsItsOwnCopies) {
  cli::servingFlags f;
  f.image = "img";
  f.env = {"A=1"};
  f.secrets = {"s"};
  f.imageGiven = f.envGiven = f.anythingGiven = true;
  auto got = cli::servingFromFlags(std::nullopt, false, f);
  ASSERT_TRUE(got && *got);
  // Changing the flags after the call leaves the block's image and secret list as they were.
  f.image = "changed";
  f.secrets.push_back("t");
  EXPECT_EQ((*got)->Image, "img");
  EXPECT_EQ((*got)->SecretRefs, std::vector<std::string>{"s"});
}

}  // namespace
