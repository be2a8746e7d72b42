// Adapters and hosted agents through JSON and YAML.

#include "apitypes/addon.h"

#include <string>

#include <gtest/gtest.h>

#include "tests/apitypes/record_codec.h"

namespace {

using namespace apitypes;
using recordtest::JSON;

// Each list and dry-run answer has to survive a read and a write unchanged. The second item of
// each list holds only its required fields, so optional fields that were left out must stay out.
// scale travels as the string "0.8", and an adapter's rendered value can be an array of mixed JSON
// values while an agent's can be a string.
TEST(AddonTest, AnswersRoundTrip) {
  recordtest::ExpectRoundTrip<AdapterList>(
      R"({"items":[{"name":"support-lora","trainingJobRef":"lora-run",)"
      R"("s3":{"bucket":"acme-data","key":"adapters/support.tar","endpoint":"https://s3.example.com","sha256":"ab12"},)"
      R"("model":"own/support","store":{"store":"hf-acme","path":"acme/support-lora","revision":"v2"},)"
      R"("placementRef":"qwen-chat","scale":"0.8","canary":false,)"
      R"("status":{"phase":"CanaryGate","revision":"3","alias":"qwen-chat:support-lora","message":"checking cross-talk",)"
      R"("artifact":{"s3":{"bucket":"platform","key":"adapters/3.tar"},"sha256":"cd34"},"sourceModel":"own/support",)"
      R"("peftType":"LORA","baseModel":"Qwen/Qwen2.5-7B-Instruct","rank":16},"createdAt":"2026-03-01T10:00:00Z"},)"
      R"({"name":"plain","placementRef":"lane-shared"}],"nextCursor":"a2","hasMore":true})");
  recordtest::ExpectRoundTrip<AgentList>(
      R"({"items":[{"name":"helper","model":"team-chat","approvals":"always","memory":"hindsight",)"
      R"("endpointModel":"agent-helper","status":{"phase":"Running","message":"ok"},"createdAt":"2026-03-01T10:00:00Z"},)"
      R"({"name":"min","model":""}]})");
  recordtest::ExpectRoundTrip<AdapterDryRunResult>(
      R"({"adapter":{"name":"a","placementRef":"p"},"rendered":[{"kind":"ConfigMap"},2.5,"x"]})");
  recordtest::ExpectRoundTrip<AgentDryRunResult>(R"({"agent":{"name":"a","model":"m"},"rendered":"plan"})");
}

// placementRef, and the S3 bucket, key and sha256, are written even when empty. Unset optional
// fields are left out.
TEST(AdapterTest, PlacementRefIsAlwaysWritten) {
  EXPECT_EQ(JSON(Adapter{.Name = "a"}), R"({"name":"a","placementRef":""})");
  EXPECT_EQ(JSON(AdapterS3{}), R"({"bucket":"","key":"","sha256":""})");
}

// Canary is a std::optional<bool> with three states. Unset leaves the key out, while false and
// true are written explicitly. Reads from JSON and YAML give back the same state in each case.
TEST(AdapterTest, CanaryFalseIsKeptApartFromThePlatformDefault) {
  struct Case {
    std::optional<bool> canary;
    std::string want;
  };
  const Case cases[] = {
      {std::nullopt, R"({"name":"a","placementRef":"p"})"},
      {false, R"({"name":"a","placementRef":"p","canary":false})"},
      {true, R"({"name":"a","placementRef":"p","canary":true})"},
  };
  for (const Case& c : cases) {
    Adapter adapter{.Name = "a", .PlacementRef = "p", .Canary = c.canary};
    EXPECT_EQ(JSON(adapter), c.want);
    EXPECT_EQ(recordtest::FromJSON<Adapter>(c.want).Canary, c.canary);
    EXPECT_EQ(recordtest::FromYAML<Adapter>(recordtest::YAML(adapter)).Canary, c.canary);
  }
}

// A default result writes rendered as null. The nested agent still writes its empty name and
// model.
TEST(AgentTest, DryRunWithoutRenderingWritesNull) {
  EXPECT_EQ(JSON(AgentDryRunResult{}), R"({"agent":{"name":"","model":""},"rendered":null})");
}

}  // namespace
