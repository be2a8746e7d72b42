// The placement records through YAML: -o yaml output, spec files and stack
// files.

#include <string>

#include <gtest/gtest.h>

#include "apitypes/patch.h"
#include "apitypes/placement.h"
#include "tests/apitypes/record_codec.h"
#include "wire/json.h"
#include "wire/yaml.h"

namespace {

using namespace apitypes;
using recordtest::JSON;
using recordtest::YAML;

// A spec file as a user writes it (two-space indentation, comments).
constexpr std::string_view kSpecFile = R"(# chat model for the team
name: qwen-chat
model: Qwen/Qwen2.5-7B-Instruct
flavor: h100-80g
replicas: 2
serving:
  image: ghcr.io/acme/vllm:v0.6.3
  args: ["--max-model-len", "8192"]
  env:
    - name: HF_HUB_OFFLINE
      value: "1"
  endpoint:
    port: 8000
  health:
    path: /health
    liveness:
      failureThreshold: 0
  routing:
    maxConcurrency: 16
teams: []
labels:
  team: ml
  app: chat
schedule:
  startTime: 2026-03-01T10:00:00+01:00
idlePolicy:
  action: suspend
  after: 2h
gatewayModel:
  mode: chat
  modelInfo:
    max_input_tokens: 32768
    tags: [a, b]
)";

// The spec file's comment, flow list, quoted string, empty list and indented blocks all read into
// the record. The expected JSON writes labels sorted by key rather than in file order, leaves out
// teams: [] and keeps the zero failureThreshold.
TEST(PlacementYAMLTest, SpecFileReadsIntoTheRecord) {
  Placement p;
  ASSERT_TRUE(wire::FromYAML(kSpecFile, p).has_value());
  EXPECT_EQ(JSON(p),
            R"({"name":"qwen-chat","model":"Qwen/Qwen2.5-7B-Instruct","serving":{"image":"ghcr.io/acme/vllm:v0.6.3",)"
            R"("args":["--max-model-len","8192"],"env":[{"name":"HF_HUB_OFFLINE","value":"1"}],"endpoint":{"port":8000},)"
            R"("health":{"path":"/health","liveness":{"failureThreshold":0}},"routing":{"maxConcurrency":16}},)"
            R"("replicas":2,"flavor":"h100-80g","schedule":{"startTime":"2026-03-01T10:00:00+01:00"},)"
            R"("labels":{"app":"chat","team":"ml"},"idlePolicy":{"action":"suspend","after":"2h"},)"
            R"("gatewayModel":{"mode":"chat","modelInfo":{"max_input_tokens":32768,"tags":["a","b"]}}})");
}

// A JSON answer goes to YAML and back through a strict read and must give the same JSON. The
// labels and warnings hold strings such as "true", "0123", "" and "null", which YAML would read as
// other types unless the writer quotes them.
TEST(PlacementYAMLTest, OutputReadsBackToTheSameRecord) {
  constexpr std::string_view answer =
      R"({"name":"qwen-chat","model":"m","serving":{"image":"img@sha256:00","command":["python3"],)"
      R"("expose":{"port":7860,"authSecretRef":"gate"},"workspace":{"size":"50Gi"},)"
      R"("health":{"path":"/health","timeoutSeconds":5,"readiness":{"failureThreshold":3}},)"
      R"("metrics":{"port":9090},"adapters":{"protocol":"vllm-lora"}},"sizes":{"gpuMemoryGiB":40,"memory":"48Gi"},)"
      R"("resources":{"flavor":"h100-80g","gpuClass":"h100","cardCount":1,"memoryGiB":80,"computeShare":0,"chargeFraction":"0.5"},)"
      R"("sameFabricDomain":true,"teams":["ml"],"labels":{"a":"true","b":"0123","c":""},"externalRef":{"system":"jira","id":"X-1"},)"
      R"("status":{"phase":"Ready","timeline":{"reservedAt":"2026-03-01T10:00:00.25+01:00"},)"
      R"("runningImages":[{"pod":"p-0","container":"main","image":"img"}],)"
      R"("imageUpdate":{"tag":"v1","current":"sha256:00","available":false,"checkedAt":"2026-03-01T09:00:00Z","error":"timeout"},)"
      R"("download":{"percent":100},"warnings":["yes","null"]},"createdAt":"2026-03-01T09:59:59Z"})";
  Placement p;
  ASSERT_TRUE(wire::FromJSON(answer, p).has_value());
  std::string yaml = YAML(p);
  Placement back;
  ASSERT_TRUE(wire::FromYAML(yaml, back, wire::Strictness::Strict).has_value()) << yaml;
  EXPECT_EQ(JSON(back), answer) << yaml;
}

// YAML output uses four-space block indentation and writes the same keys as JSON in the same
// order. It quotes an empty string and a string that would read as a number, such as "8000".
TEST(PlacementYAMLTest, WritesBlockStyleWithTheSameKeysAndOmissions) {
  Placement small{.Name = "p", .Replicas = 2};
  small.Serving.emplace();
  small.Serving->Args = {"--port", "8000"};
  small.Serving->Expose = Expose{.Port = 7860};

  PlacementPatch patch;
  patch.Teams.emplace();
  patch.Schedule.emplace();

  struct Case {
    const char* name;
    std::string got;
    std::string want;
  };
  const Case cases[] = {
      {"placement", YAML(small),
       "name: p\n"
       "serving:\n"
       "    image: \"\"\n"
       "    args:\n"
       "        - --port\n"
       "        - \"8000\"\n"
       "    expose:\n"
       "        port: 7860\n"
       "        authSecretRef: \"\"\n"
       "replicas: 2\n"},
      {"dry run without rendering", YAML(DryRunResult{}), "placement:\n    name: \"\"\nrendered: null\n"},
      {"patch with present empty values", YAML(patch), "schedule: {}\nteams: []\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

// YAML keys match exactly, unlike JSON reading, so NAME is an unknown key that only a strict read
// rejects. An out-of-range or non-numeric replicas fails both readings.
TEST(PlacementYAMLTest, KeysAreExactAndUnknownOnesFailOnlyStrictReadings) {
  struct Case {
    const char* yaml;
    bool lenientOK;
    bool strictOK;
  };
  const Case cases[] = {
      {"name: p\nreplicas: 1\n", true, true},
      {"name: p\nNAME: q\n", true, false},  // YAML keys match exactly
      {"name: p\nbogus: 1\n", true, false},
      // YAML spec files read the exposure block with the ordinary rules.
      {"name: p\nserving:\n    expose:\n        kind: tcp\n        port: 22\n", true, false},
      {"name: p\nreplicas: 2147483648\n", false, false},
      {"name: p\nreplicas: two\n", false, false},
  };
  for (const Case& c : cases) {
    Placement lenient{.Name = "before"};
    core::Status st = wire::FromYAML(c.yaml, lenient, wire::Strictness::Lenient);
    EXPECT_EQ(st.has_value(), c.lenientOK) << c.yaml;
    // On success the name must be the parsed p, so NAME did not overwrite it. On failure the
    // record must still hold its old name.
    if (st) {
      EXPECT_EQ(lenient.Name, "p") << c.yaml;
    } else {
      EXPECT_EQ(lenient.Name, "before") << "no partial record: " << c.yaml;
    }
    Placement strict;
    EXPECT_EQ(wire::FromYAML(c.yaml, strict, wire::Strictness::Strict).has_value(), c.strictOK) << c.yaml;
  }
}

}  // namespace
