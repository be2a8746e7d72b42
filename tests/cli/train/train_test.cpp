// The train commands in-process against the fake control plane, with a
// clock whose waits return at once.

#include "internal/cli/train/training.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "tests/support/api_harness.h"

namespace {

using nlohmann::json;

// JSON fragment spliced into the expected bodies below: when neither --data nor --dest is given,
// the request still carries both refs, with an empty bucket and key and no endpoint key.
constexpr const char* kEmptyRefs = R"("data":{"bucket":"","key":""},"output":{"bucket":"","key":""})";

class TrainTest : public test_support::InProcessApiTest {
 protected:
  void SetUp() override { h.env["TZ"] = "UTC"; }

  // Flags of the frame before the words, so that "--" stays last.
  cli_test::RunResult Run(std::vector<std::string> args) {
    // Otherwise --server and --token appended after a case's "--" would be read as container
    // arguments.
    return InProcessApiTest::Run(std::move(args), "", test_support::ServerFlagsAt::Front);
  }
};

// Every case submits with --detach and compares the posted body as parsed JSON, so key order and
// whitespace in the expected strings do not matter.
TEST_F(TrainTest, SubmitBodies) {
  // The stdout line is checked against this reply's name "ft", not the submitted name, which is
  // why the "from-file" and "ddp" cases expect the same output.
  cp.On("POST", "/v1/training-jobs").Reply(201, R"({"name":"ft","status":{"phase":"Pending"}})");
  // In the third case this file merges with flags: --output and --fallback replace the file's
  // publish primary, the file's policy does not reach the body, and --epochs 0 leaves the file's 5
  // in place.
  const std::string spec = File("spec.yaml",
                                "name: from-file\nbaseModel: b\nreservation: lab\n"
                                "container:\n  image: img@sha256:1\n  command: [python]\n  args: [x]\n  secretRefs: [s]\n"
                                "publish:\n  primary: {store: old, path: p}\n  policy: strict\n"
                                "training:\n  epochs: 5\n  rank: 8\n");
  struct Case {
    std::vector<std::string> args;
    std::string body;
  };
  const std::vector<Case> cases = {
      {{"ft", "--base-model", "llama", "--data", "s3://datasets/support/", "--dest", "art/ft.tar", "--s3-endpoint",
        "https://s3.example"},
       R"({"name":"ft","baseModel":"llama","data":{"bucket":"datasets","key":"support/","endpoint":"https://s3.example"},
           "output":{"bucket":"art","key":"ft.tar","endpoint":"https://s3.example"}})"},
      {{"ft", "--base-model", "b"}, std::string(R"({"name":"ft","baseModel":"b",)") + kEmptyRefs + "}"},
      {{"-f", spec, "--env", "K=V", "--gpu-memory", "48", "--epochs", "0", "--learning-rate", "1e-4", "--output",
        "hub:org/repo:x", "--fallback", "s3:bk"},
       std::string(R"({"name":"from-file","baseModel":"b",
           "container":{"image":"img@sha256:1","command":["python"],"args":["x"],"env":[{"name":"K","value":"V"}],
                        "secretRefs":["s"]},
           "sizes":{"gpuMemoryGiB":48},)") +
           kEmptyRefs + R"(,"publish":{"primary":{"store":"hub","path":"org/repo:x"},"fallback":{"store":"s3","path":"bk"}},
           "training":{"epochs":5,"learningRate":"1e-4","rank":8}})"},
      {{"ddp", "--image", "img@sha256:2", "--workers", "2", "--timeout", "6h", "--start", "2027-01-01T00:00:00Z", "--",
        "python", "--lr", "3"},
       std::string(R"({"name":"ddp","baseModel":"","workers":2,"container":{"image":"img@sha256:2",
           "args":["python","--lr","3"]},"timeout":"6h",)") +
           kEmptyRefs + R"(,"schedule":{"startTime":"2027-01-01T00:00:00Z"}})"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"train", "submit", "--detach"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const cli_test::RunResult r = Run(args);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "training job \"ft\" submitted (phase: Pending)\n");
    EXPECT_EQ(json::parse(cp.Last().body), json::parse(c.body)) << c.body;
    // Each submit carries a non-empty Idempotency-Key header.
    EXPECT_FALSE(cp.Last().Header("Idempotency-Key").empty());
  }
}

// Each refusal must exit 1 with exactly this message on stderr and send no request. The one case
// with an empty message is the accepted one.
TEST_F(TrainTest, SubmitRefusalsSendNothing) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"a", "b"}, "at most one NAME argument (container arguments go after --)"},
      {{"a", "--fallback", "s:p"}, "--fallback needs --output (the primary store)"},
      {{"a", "--data", "bucket"}, "--data: want bucket/key, got \"bucket\""},
      {{"a", "--dest", "S3://b/k/"}, ""},  // upper-case scheme stays part of the bucket: accepted
      {{"a", "--output", "json"}, "--output: want STORE:PATH, got \"json\""},
      {{"a", "--data-store", ":p"}, "--data-store: want STORE:PATH, got \":p\""},
      {{"a", "--env", "NOVALUE", "--image", "i"}, "--env \"NOVALUE\": want KEY=VALUE"},
      {{"a", "--"}, "--image is required with container arguments/env/secrets (the training image, digest-pinned)"},
      {{"a", "--image="}, "--image is required with container arguments/env/secrets (the training image, digest-pinned)"},
      {{"a", "--", "b", "c"}, "--image is required with container arguments/env/secrets (the training image, digest-pinned)"},
  };
  cp.On("POST", "/v1/training-jobs").Reply(201, R"({"name":"a"})");
  for (const auto& [flags, message] : cases) {
    std::vector<std::string> args = {"train", "submit", "--detach"};
    args.insert(args.end(), flags.begin(), flags.end());
    // Snapshot taken per case, so a refused run that still sent a request would change the count.
    const size_t before = cp.Count();
    const cli_test::RunResult r = Run(args);
    if (message.empty()) {
      EXPECT_EQ(r.code, 0) << r.err;
      EXPECT_EQ(json::parse(cp.Last().body)["output"]["bucket"], "S3:");
      continue;
    }
    EXPECT_EQ(r.code, 1) << message;
    EXPECT_EQ(r.err, "Error: " + message + "\n");
    EXPECT_EQ(cp.Count(), before);
  }
  // A date without a time is refused; only the prefix and the "(want RFC3339)" ending are pinned,
  // not the parser text between them.
  const cli_test::RunResult start = Run({"train", "submit", "a", "--start", "2027-01-01"});
  EXPECT_EQ(start.err.rfind("Error: --start: ", 0), 0u) << start.err;
  EXPECT_NE(start.err.find("(want RFC3339)\n"), std::string::npos) << start.err;
  // -o is refused with an error naming it; --output in the cases above takes a STORE:PATH, not a
  // format.
  const cli_test::RunResult o = Run({"train", "submit", "a", "-o", "json"});
  EXPECT_EQ(o.code, 1);
  EXPECT_NE(o.err.find("-o"), std::string::npos) << o.err;
}

// --dry-run posts to the dryRun=true target and prints the reply as YAML. The deprecated
// --gpu-class and --units warn on stderr but are still sent as gpuClass and units.
TEST_F(TrainTest, DryRunAndDeprecatedFlags) {
  cp.On("POST", "/v1/training-jobs?dryRun=true")
      .Reply(200, R"({"trainingJob":{"name":"a","baseModel":"b"},"rendered":{"kind":"Job"}})");
  const cli_test::RunResult r = Run({"train", "submit", "a", "--dry-run", "--gpu-class", "h100", "--units", "2"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out.rfind("trainingJob:\n    name: a\n", 0), 0u) << r.out;
  EXPECT_NE(r.err.find("Flag --gpu-class has been deprecated, use --flavor (halvon-ai flavor list)"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("Flag --units has been deprecated, use --flavor (halvon-ai flavor list)"), std::string::npos);
  const json body = json::parse(cp.Last().body);
  EXPECT_EQ(body["gpuClass"], "h100");
  EXPECT_EQ(body["units"], 2);
  EXPECT_EQ(cp.Count(), 1u);  // never followed
}

// Without --detach, submit polls the job, and the five queued replies are served in order. A line
// is printed only when the phase/progress text changes, so the repeated third reply prints
// nothing. Five replies therefore give four status lines.
TEST_F(TrainTest, FollowPrintsChangesAndTheSuccessReport) {
  cp.On("POST", "/v1/training-jobs").Reply(201, R"({"name":"ft"})");
  cp.On("GET", "/v1/training-jobs/ft")
      .Reply(200, R"({"name":"ft"})")
      .Reply(200, R"({"name":"ft","status":{"phase":"Running","progress":{"epoch":2,"epochs":3,"loss":"0.41"}}})")
      .Reply(200, R"({"name":"ft","status":{"phase":"Running","progress":{"epoch":2,"epochs":3,"loss":"0.41"}}})")
      .Reply(200, R"({"name":"ft","status":{"phase":"Running","message":"saving","progress":{"epoch":2}}})")
      .Reply(200, R"({"name":"ft","status":{"phase":"Succeeded","artifact":{"s3":{"bucket":"b","key":"k","endpoint":"e"},
                      "sha256":"ab"},"publication":{"primary":{"store":"hub","path":"org/m","state":"Published",
                      "revision":"r1"},"model":"ft-m"}}})");
  const cli_test::RunResult r = Run({"train", "submit", "ft"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "training job \"ft\" submitted (phase: -)\n"
            "00:00:00  -\n"
            "00:00:00  Running epoch 2/3 loss 0.41\n"
            "00:00:00  Running epoch 2 — saving\n"
            "00:00:00  Succeeded\n"
            "Training succeeded. Output: hub:org/m (revision r1)\n"
            "Kept as model ft-m (halvon://models/ft-m) - deliver again without training: halvon-ai model copy ft-m "
            "--to STORE:PATH\n"
            "artifact: s3://b/k (sha256 ab)\n");
  EXPECT_EQ(r.err, "");
  // h.sleeps records each wait the fake clock skipped; only the first, 15 s, is pinned.
  ASSERT_EQ(h.sleeps.size(), 4u);
  EXPECT_EQ(h.sleeps[0], std::chrono::seconds(15));
}

// `train watch ft | head -n1`: the job runs on unchanged, so nothing more is
// written; the loop still ends at the first poll after the reader left.
TEST_F(TrainTest, WatchEndsOncePipeReaderIsGone) {
  // The read end is closed at once, so the pipe has no reader before the first write to ends[1].
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  close(ends[0]);
  // Stdout of the run goes to the write end of the pipe.
  h.adjust = [&](cli::Runtime& rt) { rt.stdoutFd = ends[1]; };
  cp.On("GET", "/v1/training-jobs/ft").Reply(200, R"({"name":"ft","status":{"phase":"Running"}})");
  const cli_test::RunResult r = Run({"train", "watch", "ft"});
  close(ends[1]);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "00:00:00  Running\n");
  EXPECT_EQ(r.err, "");
  // One poll and one wait, and exit code 0: the departed reader is not reported as an error.
  EXPECT_EQ(h.sleeps.size(), 1u);
  EXPECT_EQ(cp.Count(), 1u);
}

// A Failed phase exits 1. The failure line gives category/reason, exit code, attempt and a hint
// for the category, then the message indented by two spaces. usedFallback with requestedStore adds
// a warning on stderr before the error.
TEST_F(TrainTest, WatchReportsAFailure) {
  cp.On("GET", "/v1/training-jobs/ft")
      .Reply(200, R"({"name":"ft","status":{"phase":"Failed","failure":{"category":"timeout","reason":"R","exitCode":137,
                      "attempt":2,"message":"M"},"publication":{"usedFallback":true,"requestedStore":"hub",
                      "fallback":{"store":"s3","path":"p","state":"Published"}}}})");
  const cli_test::RunResult r = Run({"train", "watch", "ft"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out,
            "00:00:00  Failed\n"
            "Training succeeded. Output: s3:p (revision )\n"
            "failure: timeout/R (exit 137) on attempt 2 - the runtime bound was reached\n"
            "  M\n");
  EXPECT_EQ(r.err,
            "Warning: primary store \"hub\" refused the artifact (: ), fallback \"s3\" used.\n"
            "Error: training job \"ft\" failed\n");
}

// ExitCode = 0 still prints "(exit 0)" while the first case prints no exit at all, so the field
// tells unset from zero. An unknown category prints only category/reason. Progress shows "-" with
// no status and "epoch N" when the total epoch count is unset; phase shows "-" when the status has
// none.
TEST(TrainCells, Failure) {
  EXPECT_EQ(cli::formatTrainingFailure({.Category = "order", .Reason = "Quota", .Attempt = 1}),
            "order/Quota - the order was refused, nothing ran");
  EXPECT_EQ(cli::formatTrainingFailure({.Category = "training", .Reason = "Exit", .ExitCode = 0}),
            "training/Exit (exit 0) - your process ended with an error; the minutes that ran count");
  EXPECT_EQ(cli::formatTrainingFailure({.Category = "x", .Reason = "y"}), "x/y");
  apitypes::TrainingJob job;
  EXPECT_EQ(cli::trainProgress(job), "-");
  job.Status = apitypes::TrainingJobStatus{.Progress = apitypes::TrainingProgress{.Epoch = 2}};
  EXPECT_EQ(cli::trainProgress(job), "epoch 2");
  EXPECT_EQ(cli::trainPhase(job), "-");
}

// The job's legacy gpuClass and units appear under FLAVOR as "h100 x2", leaving CLASS blank. Any
// missing phase, progress or creation time prints "-". AGE comes from createdAt against the
// harness clock.
TEST_F(TrainTest, ListArtifactAndCancel) {
  cp.On("GET", "/v1/training-jobs")
      .Reply(200, R"({"items":[{"name":"a","baseModel":"b","gpuClass":"h100","units":2,"createdAt":"2025-12-31T22:00:00Z",
                                "status":{"phase":"Running","progress":{"epoch":1,"epochs":3}}},
                               {"name":"c","baseModel":"d","flavor":"f"}]})");
  cli_test::RunResult r = Run({"training", "ls"});
  EXPECT_EQ(r.out,
            "NAME  BASE  CLASS  FLAVOR   PHASE    PROGRESS   AGE\n"
            "a     b            h100 x2  Running  epoch 1/3  2h\n"
            "c     d            f        -        -          -\n");

  // The two replies are used by the two artifact runs in turn: the first is Succeeded and prints
  // the URI and hash, the second is Running and is refused, naming its phase.
  cp.On("GET", "/v1/training-jobs/a")
      .Reply(200, R"({"name":"a","status":{"phase":"Succeeded","artifact":{"s3":{"bucket":"b","key":"k"},"sha256":"ff"}}})")
      .Reply(200, R"({"name":"a","status":{"phase":"Running"}})");
  r = Run({"train", "artifact", "a"});
  EXPECT_EQ(r.out, "s3://b/k\nsha256: ff\n");
  r = Run({"train", "artifact", "a"});
  EXPECT_EQ(r.err, "Error: no artifact (yet) - phase is Running\n");

  // Without --yes, cancel is refused with a prompt; the DELETE route is registered only after this
  // run.
  r = Run({"train", "cancel", "a"});
  EXPECT_EQ(r.err, "Error: cancelling \"a\" kills the job and frees its capacity - re-run with --yes\n");
  cp.On("DELETE", "/v1/training-jobs/a").Reply(204);
  r = Run({"train", "cancel", "a", "--yes"});
  EXPECT_EQ(r.out, "training job \"a\" cancelled\n");
}

// -f and --tail become the query follow=true&tail=5, and --time-format off adds nothing to it. The
// body is copied to stdout unchanged, and the X-Halvon-Log-Source header is announced on stderr.
TEST_F(TrainTest, LogsStreamTheNewestWorker) {
  cp.On("GET", "/v1/training-jobs/a/logs")
      .Reply(200, "step 1\nstep 2\n", {{"Content-Type", "text/plain"}, {"X-Halvon-Log-Source", "a-worker-1/trainer"}});
  cli_test::RunResult r = Run({"train", "logs", "a", "-f", "--tail", "5", "--time-format", "off"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(cp.Last().target, "/v1/training-jobs/a/logs?follow=true&tail=5");
  EXPECT_EQ(r.out, "step 1\nstep 2\n");
  EXPECT_EQ(r.err, "==> a-worker-1/trainer\n");

  // The message from a 404 error body reaches stderr.
  cp.On("GET", "/v1/training-jobs/gone/logs").Reply(404, R"({"error":"no pod of job gone"})");
  r = Run({"train", "logs", "gone"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("no pod of job gone"), std::string::npos) << r.err;

  // With no job name, logs exits 1 and never requests the bare logs path.
  r = Run({"train", "logs"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(cp.Count("GET", "/v1/training-jobs/logs"), 0);
}

}  // namespace
