// The placement records through JSON: keys, order, omission and the strict
// exposure reader.

#include <string>

#include <gtest/gtest.h>

#include "apitypes/patch.h"
#include "apitypes/placement.h"
#include "apitypes/serving.h"
#include "wire/json.h"

namespace {

using namespace apitypes;

// Writes value as compact JSON. A writer failure is reported and yields an empty string, so the
// comparison after it fails visibly.
template <class T>
std::string Compact(const T& value) {
  auto json = wire::ToJSON(value);
  EXPECT_TRUE(json.has_value()) << json.error().message();
  return json.value_or("");
}

// Reads json into a value-initialised T with the given strictness, lenient by default. A failure
// is reported, and the value is returned as the read left it.
template <class T>
T MustRead(std::string_view json, wire::Strictness strictness = wire::Strictness::Lenient) {
  T value{};
  core::Status st = wire::FromJSON(json, value, strictness);
  EXPECT_TRUE(st.has_value()) << json << ": " << st.error().message();
  return value;
}

// A placement answer as the platform sends it, in the order and form our
// writer uses, so that it must come back byte for byte.
constexpr std::string_view kPlacementAnswer =
    R"({"name":"qwen-chat","model":"Qwen/Qwen2.5-7B-Instruct","servedName":"qwen",)"
    R"("serving":{"image":"ghcr.io/acme/vllm@sha256:0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",)"
    R"("imageTag":"v0.6.3","imagePolicy":"track","command":["python3","-m","vllm.entrypoints.openai.api_server"],)"
    R"("args":["--max-model-len","8192","--served-model-name","qwen"],)"
    R"("env":[{"name":"HF_HUB_OFFLINE","value":"1"},{"name":"EMPTY","value":""}],"secretRefs":["hf-token"],)"
    R"("endpoint":{"port":8000},"expose":{"port":7860,"authSecretRef":"qwen-chat-gate"},)"
    R"("workspace":{"size":"50Gi","mountPath":"/data"},)"
    R"("health":{"path":"/health","timeoutSeconds":5,"liveness":{"disabled":true,"failureThreshold":0},)"
    R"("readiness":{"failureThreshold":3}},"spread":"host","modelMountPath":"/mnt/models",)"
    R"("metrics":{"port":9090,"path":"/metrics"},)"
    R"("routing":{"telemetry":"llm-d","maxConcurrency":16,"requestTimeoutSeconds":900},)"
    R"("adapters":{"protocol":"vllm-lora"}},)"
    R"("replicas":2,"flavor":"h100-80g","reservation":"team-room","sizes":{"gpuMemoryGiB":40,"gpuComputeShare":50,"cpu":"8","memory":"48Gi"},)"
    R"("resources":{"allocationMode":"slice","flavor":"h100-80g","gpuClass":"h100","gpus":"1x H100 80GB","cardCount":1,)"
    R"("memoryGiB":80,"computeShare":100,"chargeFraction":"1","cpu":"16","memory":"96Gi"},)"
    R"("gpuClass":"h100","units":1,"sameFabricDomain":true,)"
    R"("schedule":{"startTime":"2026-03-01T10:00:00+01:00","endTime":"2026-03-02T10:00:00.5Z"},)"
    R"("command":["legacy"],"teams":["ml","research"],"visibility":"private","owner":"alice@example.com",)"
    R"("startupDeadlineSeconds":1800,"waitForCapacity":true,"labels":{"app":"chat","cost-center":"r\u0026d"},)"
    R"("desiredState":"Running","profile":"serving","idlePolicy":{"action":"suspend","after":"2h"},)"
    R"("externalRef":{"system":"jira","id":"ML-42","owner":"bob"},)"
    R"("gatewayModel":{"mode":"chat","modelInfo":{"max_input_tokens":32768,"notes":"\u003cbeta\u003e","pricing":{"in":0.25,"tiers":[1,2.5,null,true]}}},)"
    R"("status":{"phase":"Ready","reservation":"res-1","inferenceService":"qwen-chat-isvc","message":"serving",)"
    R"("workspace":"vol-qwen","exposeURL":"https://qwen.example.com",)"
    R"("idle":{"checkedAt":"2026-03-01T12:00:00Z","idleSince":"2026-03-01T11:00:00.123456789Z","suspendAt":"2026-03-01T13:00:00Z",)"
    R"("signals":["requests","gpu"],"message":"idle for 1h"},)"
    R"("gatewayURL":"https://gw.example.com/v1",)"
    R"("timeline":{"reservedAt":"2026-03-01T10:00:00Z","runningAt":"2026-03-01T10:05:00Z","restartedAt":"2026-03-01T10:30:00Z",)"
    R"("failedAt":"2026-03-01T10:20:00Z","releasedAt":"2026-03-01T11:00:00-05:00"},)"
    R"("runningImages":[{"pod":"qwen-chat-0","container":"main","image":"ghcr.io/acme/vllm:v0.6.3","digest":"sha256:aa"},)"
    R"({"pod":"qwen-chat-1","container":"main","image":"ghcr.io/acme/vllm:v0.6.3"}],)"
    R"("imagePullFailed":{"reason":"ErrImagePull","image":"ghcr.io/acme/vllm:v0.6.4","message":"not found","since":"2026-03-01T10:01:00Z"},)"
    R"("imageUpdate":{"tag":"v0.6.3","current":"sha256:aa","latest":"sha256:bb","available":true,"checkedAt":"2026-03-01T09:00:00Z"},)"
    R"("previousImage":"ghcr.io/acme/vllm@sha256:cc","previousImageTag":"v0.6.2",)"
    R"("download":{"done":"3.1 GiB","total":"15.2 GiB","percent":20,"rate":"120 MB/s","eta":"2m","updatedAt":"2026-03-01T10:02:00Z"},)"
    R"("warnings":["tag moved"]},)"
    R"("createdAt":"2026-03-01T09:59:59.999Z"})";

TEST(PlacementJSONTest, RealisticAnswerRoundTripsByteForByte) {
  Placement p = MustRead<Placement>(kPlacementAnswer);
  EXPECT_EQ(Compact(p), kPlacementAnswer);

  // Spot checks that the values landed in the right members.
  ASSERT_TRUE(p.Serving && p.Serving->Health && p.Serving->Health->Liveness);
  EXPECT_EQ(p.Serving->Health->Liveness->FailureThreshold, 0);  // present zero is kept
  // A sent maxConcurrency must read as an engaged optional rather than being dropped.
  EXPECT_FALSE(p.Serving->Routing->MaxConcurrency == std::nullopt);
  ASSERT_TRUE(p.Labels.contains("cost-center"));
  EXPECT_EQ(p.Labels.find("cost-center")->second, "r&d");
  ASSERT_TRUE(p.Schedule && p.Schedule->StartTime);
  // The start time keeps its +01:00 offset, which is 3600 seconds.
  EXPECT_EQ(p.Schedule->StartTime->OffsetSeconds(), 3600);
  ASSERT_TRUE(p.Status && p.Status->ImageUpdate);
  EXPECT_TRUE(p.Status->ImageUpdate->Available);
  EXPECT_EQ(p.Status->RunningImages.size(), 2u);
  // Model info is kept as a generic wire::Value, so the number compares equal to Value(32768).
  EXPECT_EQ(p.GatewayModel->ModelInfo.at("max_input_tokens"), wire::Value(32768));
}

// Each case compares the compact JSON with the exact expected text, so it pins down both which
// keys are written and their order.
TEST(PlacementJSONTest, WritesKeysOnlyAsTheOmissionRulesSay) {
  // Present empty blocks are written with only their always-written keys. Serving writes image,
  // resources writes flavor, class, counts, share and charge fraction, and schedule writes an
  // empty object.
  Placement withEmptyBlocks{.Name = "p"};
  withEmptyBlocks.Serving.emplace();
  withEmptyBlocks.Schedule.emplace();
  withEmptyBlocks.Resources.emplace();

  // Endpoint, expose and workspace write their port, reference or size even when zero or empty.
  // Health writes its path and an empty liveness block.
  Serving servingWithPorts;
  servingWithPorts.Endpoint.emplace();
  servingWithPorts.Expose.emplace();
  servingWithPorts.Workspace.emplace();
  servingWithPorts.Health.emplace();
  servingWithPorts.Health->Liveness.emplace();
  servingWithPorts.Routing.emplace();

  ImageUpdate update;  // checkedAt is a plain time: the zero instant is written

  struct Case {
    const char* name;
    std::string got;
    std::string want;
  };
  // An optional threshold that is set to zero is written, unlike an unset one. An empty
  // DryRunResult writes rendered as null, and an empty PlacementStatus writes {}.
  const Case cases[] = {
      {"only a name", Compact(Placement{.Name = "qwen"}), R"({"name":"qwen"})"},
      {"empty name is still written", Compact(Placement{}), R"({"name":""})"},
      {"present empty blocks", Compact(withEmptyBlocks),
       R"({"name":"p","serving":{"image":""},"resources":{"flavor":"","gpuClass":"","cardCount":0,)"
       R"("memoryGiB":0,"computeShare":0,"chargeFraction":""},"schedule":{}})"},
      {"serving without image", Compact(Serving{}), R"({"image":""})"},
      {"ports are always written", Compact(servingWithPorts),
       R"({"image":"","endpoint":{"port":0},"expose":{"port":0,"authSecretRef":""},"workspace":{"size":""},)"
       R"("health":{"path":"","liveness":{}},"routing":{}})"},
      {"zero optional thresholds are written", Compact(Routing{.MaxConcurrency = 0, .RequestTimeoutSeconds = 0}),
       R"({"maxConcurrency":0,"requestTimeoutSeconds":0})"},
      {"dry run without rendering", Compact(DryRunResult{}), R"({"placement":{"name":""},"rendered":null})"},
      {"image update", Compact(update),
       R"({"tag":"","current":"","available":false,"checkedAt":"0001-01-01T00:00:00Z"})"},
      {"external ref", Compact(ExternalRef{}), R"({"system":""})"},
      {"running image", Compact(RunningImage{}), R"({"pod":"","container":"","image":""})"},
      {"pull failure", Compact(ImagePullFailure{}), R"({"reason":"","image":""})"},
      {"empty status", Compact(PlacementStatus{}), R"({})"},
      {"page", Compact(PlacementList{.Items = {Placement{.Name = "a"}}, .NextCursor = "c2", .HasMore = true}),
       R"({"items":[{"name":"a"}],"nextCursor":"c2","hasMore":true})"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

// A patch writes only the members that are set. A set empty list, empty block, empty string or
// zero is still written, which keeps set to empty apart from not set.
TEST(PlacementPatchJSONTest, PresentValuesAreWrittenEvenWhenEmpty) {
  PlacementPatch emptyTeams;
  emptyTeams.Teams.emplace();

  PlacementPatch emptySchedule;
  emptySchedule.Schedule.emplace();

  PlacementPatch zeroes;
  zeroes.Visibility = "";
  zeroes.Replicas = 0;
  zeroes.StartupDeadlineSeconds = 0;
  zeroes.Labels.emplace();
  zeroes.DesiredState = "";

  PlacementPatch serving;
  serving.Serving.emplace();
  serving.Serving->Image = "ghcr.io/acme/vllm:v0.6.4";
  serving.Serving->Args.emplace();
  // Env is replaced as a whole list, and a variable with an empty value still writes its value
  // key.
  serving.Serving->Env = std::vector<EnvVar>{{.Name = "A", .Value = ""}};
  serving.Serving->Routing.emplace();
  serving.Serving->Routing->RequestTimeoutSeconds = 120;
  serving.Serving->Health.emplace();
  serving.Serving->Health->Liveness.emplace();

  // desiredState is set after idlePolicy but written before it, so the key order comes from the
  // record and not from the order of assignment.
  PlacementPatch idleOff;
  idleOff.IdlePolicy = IdlePolicy{.Action = "none"};
  idleOff.DesiredState = "Suspended";

  struct Case {
    const char* name;
    PlacementPatch patch;
    std::string want;
  };
  const Case cases[] = {
      {"nothing set", PlacementPatch{}, "{}"},
      {"empty team list", emptyTeams, R"({"teams":[]})"},
      {"empty schedule", emptySchedule, R"({"schedule":{}})"},
      {"empty values", zeroes,
       R"({"visibility":"","replicas":0,"startupDeadlineSeconds":0,"labels":{},"desiredState":""})"},
      {"serving changes", serving,
       R"({"serving":{"image":"ghcr.io/acme/vllm:v0.6.4","args":[],"env":[{"name":"A","value":""}],)"
       R"("routing":{"requestTimeoutSeconds":120},"health":{"liveness":{}}}})"},
      {"idle rule and state", idleOff, R"({"desiredState":"Suspended","idlePolicy":{"action":"none"}})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Compact(c.patch), c.want) << c.name;
    // Reading back keeps present-but-empty values apart from absent ones.
    EXPECT_EQ(Compact(MustRead<PlacementPatch>(c.want)), c.want) << c.name;
  }
}

// Expose accepts a kind key only as "http", an empty string or null, and never writes it. Keys
// match regardless of case, and both strictness levels give the same output. The null-kind case
// shows authSecretRef is written even when unset.
TEST(ExposeJSONTest, KindIsAcceptedOnlyAsHTTPAndNeverWrittenBack) {
  struct Case {
    const char* json;
    std::string want;
  };
  const Case cases[] = {
      {R"({"kind":"http","port":7860,"authSecretRef":"gate"})", R"({"port":7860,"authSecretRef":"gate"})"},
      {R"({"port":7860,"authSecretRef":"gate"})", R"({"port":7860,"authSecretRef":"gate"})"},
      {R"({"kind":"","port":1,"authSecretRef":"g"})", R"({"port":1,"authSecretRef":"g"})"},
      {R"({"kind":null,"port":1})", R"({"port":1,"authSecretRef":""})"},
      {R"({"Kind":"http","PORT":8080,"authsecretref":"g"})", R"({"port":8080,"authSecretRef":"g"})"},
  };
  for (const Case& c : cases) {
    for (auto strictness : {wire::Strictness::Lenient, wire::Strictness::Strict}) {
      EXPECT_EQ(Compact(MustRead<Expose>(c.json, strictness)), c.want) << c.json;
    }
  }
}

// A kind other than http fails the whole read even when lenient. That includes upper-case HTTP and
// a number. The message names the path serving.expose.kind and the rejected value.
TEST(ExposeJSONTest, OtherKindsAndUnknownKeysFailTheWholeBody) {
  const std::string kTcp =
      R"(serving.expose.kind "tcp": http is the only kind of exposure (the field is gone, leave it out))";
  struct Case {
    const char* json;
    std::string wantContains;
  };
  const Case cases[] = {
      {R"({"name":"p","serving":{"image":"i","expose":{"kind":"tcp","port":22,"authSecretRef":"g"}}})", kTcp},
      {R"({"name":"p","serving":{"image":"i","expose":{"kind":"HTTP","port":80}}})",
       R"(serving.expose.kind "HTTP": http is the only kind)"},
      {R"({"name":"p","serving":{"image":"i","expose":{"kind":7,"port":80}}})", "kind"},
  };
  for (const Case& c : cases) {
    // The name is set before the read so that a failed read can be seen to leave the record as it
    // was.
    Placement p{.Name = "before"};
    core::Status st = wire::FromJSON(c.json, p, wire::Strictness::Lenient);
    ASSERT_FALSE(st.has_value()) << c.json;
    EXPECT_NE(st.error().message().find(c.wantContains), std::string::npos) << st.error().message();
    EXPECT_EQ(p.Name, "before") << "no partial record on failure: " << c.json;
  }

  // An unknown key fails only a strict reading; an answer of a newer server
  // is read like any other.
  constexpr std::string_view kNewField = R"({"name":"p","serving":{"image":"i","expose":{"port":80,"path":"/ui"}}})";
  // path is a key unknown to expose. A strict read fails with a message holding only the key's
  // name, while a lenient read skips it and keeps the port.
  Placement strict;
  core::Status st = wire::FromJSON(kNewField, strict, wire::Strictness::Strict);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message(), R"(json: unknown field "path")");
  const Placement answer = MustRead<Placement>(kNewField, wire::Strictness::Lenient);
  ASSERT_TRUE(answer.Serving && answer.Serving->Expose);
  EXPECT_EQ(answer.Serving->Expose->Port, 80);

  // Read straight into Expose, the tcp value gives the same full message, still prefixed with
  // serving.expose.kind.
  Expose e;
  ASSERT_FALSE(wire::FromJSON(R"({"kind":"tcp"})", e).has_value());
  EXPECT_EQ(wire::FromJSON(R"({"kind":"tcp"})", e).error().message(), kTcp);
}

// Lenient reads match keys without regard to case, so NAME, servedname and Replicas land in their
// members, and extra is skipped. A strict read of the same body fails with a message naming extra.
TEST(PlacementJSONTest, ReadingMatchesKeysWithoutCaseAndIgnoresUnknownKeysUnlessStrict) {
  constexpr std::string_view json = R"({"NAME":"p","servedname":"alias","Replicas":3,"extra":{"x":[1]}})";
  Placement p = MustRead<Placement>(json);
  EXPECT_EQ(p.Name, "p");
  EXPECT_EQ(p.ServedName, "alias");
  EXPECT_EQ(p.Replicas, 3);

  Placement strict;
  core::Status st = wire::FromJSON(json, strict, wire::Strictness::Strict);
  ASSERT_FALSE(st.has_value());
  EXPECT_NE(st.error().message().find("extra"), std::string::npos) << st.error().message();
}

// Numbers must be whole and fit their member. replicas accepts exactly -2147483648 to 2147483647
// and rejects one past either end, a fraction and a quoted number. A port of 4294967296 and
// oversized percent and maxConcurrency values fail the same way.
TEST(PlacementJSONTest, NumbersOutsideTheirFieldFailTheWholeBody) {
  struct Case {
    std::string json;
    bool ok;
  };
  const Case cases[] = {
      {R"({"name":"p","replicas":2147483647})", true},
      {R"({"name":"p","replicas":-2147483648})", true},
      {R"({"name":"p","replicas":2147483648})", false},
      {R"({"name":"p","replicas":-2147483649})", false},
      {R"({"name":"p","replicas":1.5})", false},
      {R"({"name":"p","replicas":"2"})", false},
      {R"({"name":"p","serving":{"image":"i","endpoint":{"port":4294967296}}})", false},
      {R"({"name":"p","status":{"download":{"percent":99999999999}}})", false},
      {R"({"name":"p","serving":{"routing":{"maxConcurrency":2147483648}}})", false},
  };
  for (const Case& c : cases) {
    Placement p{.Name = "before"};
    core::Status st = wire::FromJSON(c.json, p);
    EXPECT_EQ(st.has_value(), c.ok) << c.json;
    // Only failed reads are checked for an untouched record; a successful read may change Name.
    if (!c.ok) {
      EXPECT_EQ(p.Name, "before") << c.json;
    }
  }
}

// rendered is held as a generic value. An object can be inspected and is written back byte for
// byte, and a JSON null reads as a null Value.
TEST(DryRunResultJSONTest, RenderingIsKeptAsAGenericValue) {
  constexpr std::string_view json =
      R"({"placement":{"name":"p","resources":{"flavor":"h100-80g","gpuClass":"h100","cardCount":1,"memoryGiB":80,)"
      R"("computeShare":100,"chargeFraction":"1"}},"rendered":{"apiVersion":"v1","items":[{"kind":"Pod","replicas":2}]}})";
  DryRunResult r = MustRead<DryRunResult>(json);
  ASSERT_TRUE(r.Rendered.isObject());
  EXPECT_EQ(r.Rendered.find("apiVersion")->asString(), "v1");
  EXPECT_EQ(Compact(r), json);

  DryRunResult nullRendering = MustRead<DryRunResult>(R"({"placement":{"name":"p"},"rendered":null})");
  EXPECT_TRUE(nullRendering.Rendered.isNull());
}

}  // namespace
