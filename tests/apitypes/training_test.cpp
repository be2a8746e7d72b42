// Training jobs through JSON and YAML.

#include "apitypes/training.h"

#include <string>

#include <gtest/gtest.h>

#include "tests/apitypes/record_codec.h"

namespace {

using namespace apitypes;
using recordtest::JSON;

// One job with spec and status filled in at every nesting level, publication results and two
// attempts included. The second attempt carries only a pod and an outcome, so a partly filled list
// entry is covered too. The failure's exitCode is 0 while the first attempt's is 137, so a zero
// code must come back as a written value rather than vanish.
constexpr std::string_view kJob =
    R"({"name":"lora-run","baseModel":"Qwen/Qwen2.5-7B-Instruct","class":"cluster","workers":2,)"
    R"("container":{"image":"ghcr.io/acme/train@sha256:0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",)"
    R"("command":["torchrun"],"args":["--nproc-per-node","8","train.py"],"env":[{"name":"WANDB_MODE","value":"offline"}],)"
    R"("secretRefs":["wandb"]},"timeout":"6h","flavor":"h100-80g","reservation":"team-room",)"
    R"("sizes":{"gpuMemoryGiB":160,"cpu":"32","memory":"256Gi"},)"
    R"("resources":{"flavor":"h100-80g","gpuClass":"h100","cardCount":2,"memoryGiB":160,"computeShare":200,"chargeFraction":"2"},)"
    R"("gpuClass":"h100","units":2,"sameFabricDomain":true,)"
    R"("data":{"bucket":"acme-data","key":"datasets/chat/","endpoint":"https://s3.example.com"},)"
    R"("output":{"bucket":"acme-data","key":"artifacts/lora-run/"},)"
    R"("dataStore":{"store":"hf-acme","path":"acme/chat-data"},)"
    R"("publish":{"primary":{"store":"hf-acme","path":"acme/lora-run"},"fallback":{"store":"s3-acme","path":"lora/"},"policy":"fallback"},)"
    R"("schedule":{"endTime":"2026-03-01T18:00:00Z"},)"
    R"("training":{"epochs":3,"learningRate":"1.0e-4","maxLen":4096,"rank":16,"alpha":32,"gradAccum":4},)"
    R"("canary":"none","status":{"phase":"Failed","reservation":"res-9",)"
    R"("progress":{"epoch":2,"epochs":3,"loss":"0.4213"},)"
    R"("artifact":{"s3":{"bucket":"acme-data","key":"artifacts/lora-run/adapter.tar"},"sha256":"ab12"},)"
    R"("log":{"bucket":"platform-logs","key":"acme/lora-run.log"},)"
    R"("checkpoint":{"s3":{"bucket":"acme-data","key":"ckpt/"},"objects":12,"bytes":6442450944,"resumed":true},)"
    R"("publication":{"requestedStore":"hf-acme","usedFallback":true,"reason":"quota",)"
    R"("primary":{"store":"hf-acme","path":"acme/lora-run","state":"Failed","reason":"Forbidden","message":"403 from hub"},)"
    R"("fallback":{"store":"s3-acme","path":"lora/","state":"Published","revision":"r1","publishedAt":"2026-03-01T17:00:00Z"},)"
    R"("model":"lora-run-adapter","files":4,"bytes":3221225472,"digest":"sha256:ffee"},)"
    R"("message":"process exited","failure":{"category":"training","reason":"Error","exitCode":0,"attempt":2,"message":"exit 0 after OOM"},)"
    R"("attempts":[{"pod":"lora-run-worker-0","node":"gpu-node-3","startedAt":"2026-03-01T10:00:00Z",)"
    R"("finishedAt":"2026-03-01T11:00:00Z","outcome":"Failed","exitCode":137,"reason":"OOMKilled"},)"
    R"({"pod":"lora-run-worker-0","outcome":"Running"}],)"
    R"("startedAt":"2026-03-01T10:00:00Z","finishedAt":"2026-03-01T17:05:00Z","effectiveTimeout":"6h0m0s"},)"
    R"("createdAt":"2026-03-01T09:59:58Z"})";

TEST(TrainingJobTest, AnswerRoundTrips) {
  recordtest::ExpectRoundTrip<TrainingJob>(kJob);
  // The same job text, wrapped as the single element of items, checks that the list type carries
  // its elements through unchanged.
  recordtest::ExpectRoundTrip<TrainingJobList>(std::string(R"({"items":[)") + std::string(kJob) + "]}");
}

TEST(TrainingJobTest, DataAndOutputAreAlwaysWritten) {
  // Name, baseModel, data and output are written even when empty, and the nested bucket and key
  // inside data and output as well; every other unset field of the job is left out of the text.
  const std::string want =
      R"({"name":"j","baseModel":"","data":{"bucket":"","key":""},"output":{"bucket":"","key":""}})";
  EXPECT_EQ(JSON(TrainingJob{.Name = "j"}), want);
  // Encoding to YAML and decoding it again must give the same JSON, so the YAML side keeps the
  // same always-written fields and drops nothing else.
  EXPECT_EQ(JSON(recordtest::FromYAML<TrainingJob>(recordtest::YAML(TrainingJob{.Name = "j"}))), want);
}

TEST(TrainingFailureTest, ExitCodeZeroIsKeptApartFromNone) {
  struct Case {
    std::optional<int32_t> exitCode;
    std::string want;
  };
  // An unset exit code is omitted, while a code of 0 is written as 0. Each case is checked on
  // encode, on a JSON decode and on a YAML round trip, so 0 never collapses into "no code".
  const Case cases[] = {
      {std::nullopt, R"({"category":"infrastructure","reason":"NodeLost"})"},
      {0, R"({"category":"infrastructure","reason":"NodeLost","exitCode":0})"},
  };
  for (const Case& c : cases) {
    TrainingFailure failure{.Category = "infrastructure", .Reason = "NodeLost", .ExitCode = c.exitCode};
    EXPECT_EQ(JSON(failure), c.want);
    EXPECT_EQ(recordtest::FromJSON<TrainingFailure>(c.want).ExitCode, c.exitCode);
    EXPECT_EQ(recordtest::FromYAML<TrainingFailure>(recordtest::YAML(failure)).ExitCode, c.exitCode);
  }
}

TEST(TrainingDryRunResultTest, RenderingIsAnyJSONAndNullWhenMissing) {
  const std::string job = R"({"name":"j","baseModel":"b","data":{"bucket":"d","key":"k"},"output":{"bucket":"o","key":"k"}})";
  recordtest::ExpectRoundTrip<TrainingDryRunResult>(
      R"({"trainingJob":)" + job + R"(,"rendered":{"apiVersion":"batch/v1","kind":"Job","spec":{"parallelism":2,"x":[true,null,"\u003c"]}}})");
  // With nothing set, the job still writes its always-present fields, and rendered is written as
  // null rather than left out.
  EXPECT_EQ(JSON(TrainingDryRunResult{}),
            R"({"trainingJob":{"name":"","baseModel":"","data":{"bucket":"","key":""},"output":{"bucket":"","key":""}},"rendered":null})");
}

}  // namespace
