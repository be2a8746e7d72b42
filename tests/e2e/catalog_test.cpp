// The capacity catalog commands run as a user runs them: flavor, gpu-class,
// engine and examples against the fake control plane.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/support/api_harness.h"

namespace {

using CatalogTest = test_support::ProgramApiTest;

// ---- flavor ------------------------------------------------------------------------

constexpr const char* kFlavors = R"({"items":[
  {"name":"h100-80g","gpuClass":"h100","gpus":"1x H100 80GB","cardCount":1,"memoryGiB":80,"computeShare":100,
   "chargeFraction":"1","eurPerHour":2.49,"available":true},
  {"name":"l4-half","gpuClass":"l4","cardCount":2,"memoryGiB":12,"computeShare":50,"chargeFraction":"0.5",
   "visibility":"team","available":false},
  {"name":"a100","gpuClass":"a100","cardCount":1,"memoryGiB":80,"computeShare":100,"chargeFraction":"1",
   "eurPerHour":-1}
 ],"takenAt":"2026-01-01T00:00:00Z"})";

TEST_F(CatalogTest, FlavorListPrintsThePlainTable) {
  cp.On("GET", "/v1/compute/flavors").Reply(200, kFlavors);
  const e2e::Outcome r = Run({"flavor", "list"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "FLAVOR    CLASS  CARDS         MEMORY  COMPUTE  PRICE       AVAILABLE  VISIBILITY\n"
            "h100-80g  h100   1x H100 80GB  80 GiB  100%     2.49 EUR/h  yes        public\n"
            "l4-half   l4     2             12 GiB  50%      -           no         team\n"
            "a100      a100   1             80 GiB  100%     -           ?          public\n");
  ASSERT_EQ(cp.Count(), 1u);
  EXPECT_EQ(cp.Last().method, "GET");
  EXPECT_EQ(cp.Last().target, "/v1/compute/flavors");
  EXPECT_EQ(cp.Last().Header("Authorization"), "Bearer t");
}

TEST_F(CatalogTest, ClosedStandardOutputFailsTheCommand) {
  // The table must not go into the connection that took descriptor 1.
  cp.On("GET", "/v1/compute/flavors").Reply(200, kFlavors);
  program.closeStdout = true;
  const e2e::Outcome r = Run({"flavor", "list"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "Error: write error: bad file descriptor\n");
  EXPECT_EQ(cp.Count(), 1u);
}

TEST_F(CatalogTest, FlavorsAliasAndLsReachTheSameList) {
  cp.On("GET", "/v1/compute/flavors").Reply(200, R"({"items":[]})");
  const e2e::Outcome r = Run({"flavors", "ls"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "FLAVOR  CLASS  CARDS  MEMORY  COMPUTE  PRICE  AVAILABLE  VISIBILITY\n");
}

TEST_F(CatalogTest, FlavorListStructuredIsTheWholeList) {
  cp.On("GET", "/v1/compute/flavors")
      .Reply(200, R"({"items":[{"name":"h100-80g","gpuClass":"h100","gpus":"1x H100 80GB","cardCount":1,
                      "memoryGiB":80,"computeShare":100,"chargeFraction":"1","eurPerHour":2.49,"available":true}],
                      "takenAt":"2026-01-01T00:00:00Z"})");
  const e2e::Outcome json = Run({"flavor", "list", "-o", "json"});
  EXPECT_EQ(json.code, 0);
  EXPECT_EQ(json.out,
            "{\n"
            "  \"items\": [\n"
            "    {\n"
            "      \"name\": \"h100-80g\",\n"
            "      \"gpuClass\": \"h100\",\n"
            "      \"gpus\": \"1x H100 80GB\",\n"
            "      \"cardCount\": 1,\n"
            "      \"memoryGiB\": 80,\n"
            "      \"computeShare\": 100,\n"
            "      \"chargeFraction\": \"1\",\n"
            "      \"eurPerHour\": 2.49,\n"
            "      \"available\": true\n"
            "    }\n"
            "  ],\n"
            "  \"takenAt\": \"2026-01-01T00:00:00Z\"\n"
            "}\n");
  const e2e::Outcome yaml = Run({"flavor", "list", "-o", "yaml"});
  EXPECT_EQ(yaml.code, 0);
  EXPECT_EQ(yaml.out,
            "items:\n"
            "    - name: h100-80g\n"
            "      gpuClass: h100\n"
            "      gpus: 1x H100 80GB\n"
            "      cardCount: 1\n"
            "      memoryGiB: 80\n"
            "      computeShare: 100\n"
            "      chargeFraction: \"1\"\n"
            "      eurPerHour: 2.49\n"
            "      available: true\n"
            "takenAt: 2026-01-01T00:00:00Z\n");
}

TEST_F(CatalogTest, UnknownOutputFormatIsRefusedAfterTheCall) {
  cp.On("GET", "/v1/compute/flavors").Reply(200, kFlavors);
  const e2e::Outcome r = Run({"flavor", "list", "-o", "JSON"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: unknown output format \"JSON\" (want table, json, or yaml)\n");
}

TEST_F(CatalogTest, ApiErrorsReachTheUserUnchanged) {
  cp.On("GET", "/v1/compute/flavors").Reply(403, R"({"error":"token lacks the catalog scope","code":"forbidden"})");
  const e2e::Outcome r = Run({"flavor", "list"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("Error: token lacks the catalog scope", 0), 0u) << r.err;
}

TEST_F(CatalogTest, FlavorSlotsPrintsWindowsInTheLocalZone) {
  cp.On("GET", "/v1/compute/flavors/h100-80g/slots")
      .Reply(200, R"({"flavor":"h100-80g","class":"h100","units":1,"hours":4,"items":[
                     {"start":"2026-01-02T08:00:00Z","end":"2026-01-02T12:00:00.5Z"},
                     {"start":"2026-01-03T09:00:00+01:00","end":"2026-01-03T13:00:00+01:00"}]})");
  e2e::Outcome r = Run({"flavor", "slots", "h100-80g", "--hours", "4", "--same-fabric-domain"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out,
            "START                 END\n"
            "2026-01-02T08:00:00Z  2026-01-02T12:00:00Z\n"
            "2026-01-03T08:00:00Z  2026-01-03T12:00:00Z\n");
  ASSERT_EQ(cp.Count(), 1u);
  EXPECT_EQ(cp.Last().target, "/v1/compute/flavors/h100-80g/slots?hours=4&sameFabricDomain=true");

  program.env["TZ"] = "Europe/Berlin";
  r = Run({"flavor", "slots", "h100-80g", "--hours", "4"});
  EXPECT_EQ(r.out,
            "START                      END\n"
            "2026-01-02T09:00:00+01:00  2026-01-02T13:00:00+01:00\n"
            "2026-01-03T09:00:00+01:00  2026-01-03T13:00:00+01:00\n");
  EXPECT_EQ(cp.Last().target, "/v1/compute/flavors/h100-80g/slots?hours=4");
}

TEST_F(CatalogTest, FlavorSlotsWithoutWindowsSaysSo) {
  cp.On("GET", "/v1/compute/flavors/l4%20x/slots").Reply(200, R"({"flavor":"l4","class":"l4","items":[]})");
  const e2e::Outcome r = Run({"flavor", "slots", "l4 x", "--hours", "3"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "no bookable window for l4 x (3h) in the next 28 days\n");
}

TEST_F(CatalogTest, SlotsRefuseMissingSizesWithoutARequest) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"flavor", "slots", "h100-80g"}, "Error: --hours is required (positive)\n"},
      {{"flavor", "slots", "h100-80g", "--hours", "0"}, "Error: --hours is required (positive)\n"},
      {{"flavor", "slots", "h100-80g", "--hours", "-2"}, "Error: --hours is required (positive)\n"},
      {{"gpu-class", "slots", "h100", "--units", "2"}, "Error: --units and --hours are required (positive)\n"},
      {{"gpu-class", "slots", "h100", "--hours", "8"}, "Error: --units and --hours are required (positive)\n"},
      {{"gpu-class", "slots", "h100", "--units", "0", "--hours", "8"},
       "Error: --units and --hours are required (positive)\n"},
      {{"flavor", "slots", "--hours", "2"},
       "Error: missing FLAVOR: halvon-ai flavor slots needs it as its first argument\n"
       "  usage: halvon-ai flavor slots FLAVOR --hours H [flags]\n"
       "  the names are in: halvon-ai flavor list\n"},
      {{"flavor", "list", "extra"}, "Error: unknown command \"extra\" for \"halvon-ai flavor list\"\n"},
  };
  for (const Case& c : cases) {
    const e2e::Outcome r = Run(c.args);
    EXPECT_EQ(r.code, 1) << c.args[2];
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_EQ(cp.Count(), 0u);
}

// ---- gpu-class ----------------------------------------------------------------------

TEST_F(CatalogTest, GPUClassListPrintsThePlainTable) {
  cp.On("GET", "/v1/compute/gpu-classes")
      .Reply(200, R"({"items":[{"name":"h100","supply":16,"sellableFree":5,"surplusFree":2,"eurPerHour":2.49},
                               {"name":"l4","supply":8,"sellableFree":0,"surplusFree":0}]})");
  const e2e::Outcome r = Run({"gpuclass", "list"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out,
            "CLASS  SUPPLY  BOOKABLE  SURPLUS  PRICE\n"
            "h100   16      5         2        2.49 EUR/h\n"
            "l4     8       0         0        -\n");
  EXPECT_EQ(cp.Last().target, "/v1/compute/gpu-classes");
}

TEST_F(CatalogTest, GPUClassListAsJSON) {
  cp.On("GET", "/v1/compute/gpu-classes")
      .Reply(200, R"({"items":[{"name":"l4","supply":8,"sellableFree":0,"surplusFree":0}]})");
  const e2e::Outcome r = Run({"gpu-classes", "ls", "-o", "json"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out,
            "{\n"
            "  \"items\": [\n"
            "    {\n"
            "      \"name\": \"l4\",\n"
            "      \"supply\": 8,\n"
            "      \"sellableFree\": 0,\n"
            "      \"surplusFree\": 0\n"
            "    }\n"
            "  ]\n"
            "}\n");
}

TEST_F(CatalogTest, GPUClassSlots) {
  cp.On("GET", "/v1/compute/gpu-classes/h100/slots")
      .Reply(200, R"({"class":"H100","units":2,"hours":8,"items":[]})")
      .Reply(200, R"({"class":"h100","units":2,"hours":8,"items":[
                     {"start":"2026-01-02T08:00:00Z","end":"2026-01-02T16:00:00Z"}]})");
  e2e::Outcome r = Run({"gpu-class", "slots", "h100", "--units", "2", "--hours", "8"});
  EXPECT_EQ(r.code, 0);
  // The class as the answer spells it.
  EXPECT_EQ(r.out, "no bookable window for 2 x H100 (8h) in the next 28 days\n");
  EXPECT_EQ(cp.Last().target, "/v1/compute/gpu-classes/h100/slots?hours=8&units=2");

  r = Run({"gpu-class", "slots", "h100", "--units", "2", "--hours", "8", "--same-fabric-domain"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out,
            "START                 END\n"
            "2026-01-02T08:00:00Z  2026-01-02T16:00:00Z\n");
  EXPECT_EQ(cp.Last().target, "/v1/compute/gpu-classes/h100/slots?hours=8&sameFabricDomain=true&units=2");
}

// ---- engine --------------------------------------------------------------------------

constexpr const char* kEngines = R"({"items":[
  {"name":"vllm","image":"vllm/vllm-openai:v0.11.0@sha256:abc","digest":"sha256:0123456789abcdef0123","pinned":true,
   "port":8000,"modelMountPath":"/mnt/models","healthPath":"/health","gpuVendors":["nvidia","amd"],
   "formats":["safetensors","gguf"],"notes":"not shown","defaultArgs":["--x"]},
  {"name":"llamacpp","image":"@sha256:feed","digest":"sha256:x","pinned":false,"port":8080,
   "modelMountPath":"/models","healthPath":"/healthz"},
  {"name":"sglang","image":"lmsysorg/sglang:v0.5","digest":"sha256:0123456789ab","pinned":true,"port":30000,
   "modelMountPath":"/mnt/models","healthPath":"/health","gpuVendors":["nvidia"],"formats":["fp8"]}
 ],
 "custom":{"portField":"serving.endpoint.port","defaultPort":8000,"modelMountPath":"/mnt/models",
   "healthPathField":"serving.health.path","defaultHealthPath":"/health","env":["MODEL_PATH","PORT"],
   "registries":"docker.io and ghcr.io","notes":"not shown either"}})";

TEST_F(CatalogTest, EngineListPrintsTheTableAndTheOwnImageContract) {
  cp.On("GET", "/v1/engines").Reply(200, kEngines);
  const e2e::Outcome r = Run({"engines", "list"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "ENGINE    IMAGE                     DIGEST                    PORT   HEALTH    GPU         FORMATS\n"
            "vllm      vllm/vllm-openai:v0.11.0  sha256:0123456789ab...    8000   /health   nvidia,amd  "
            "safetensors,gguf\n"
            "llamacpp  @sha256:feed              - (tag only, not pinned)  8080   /healthz  any         \n"
            "sglang    lmsysorg/sglang:v0.5      sha256:0123456789ab       30000  /health   nvidia      fp8\n"
            "\n"
            "Own image (--image): port serving.endpoint.port (default 8000), model under /mnt/models, health "
            "serving.health.path (default /health), env MODEL_PATH, PORT.\n"
            "Registries: docker.io and ghcr.io.\n");
  EXPECT_EQ(cp.Last().target, "/v1/engines");
}

TEST_F(CatalogTest, EngineListAsYAMLCarriesTheContract) {
  cp.On("GET", "/v1/engines")
      .Reply(200, R"({"items":[{"name":"vllm","image":"vllm/vllm-openai:v0.11.0","pinned":false,"port":8000,
                      "modelMountPath":"/mnt/models","healthPath":"/health"}],
                      "custom":{"portField":"serving.endpoint.port","defaultPort":8000,"modelMountPath":"/mnt/models",
                      "healthPathField":"serving.health.path","defaultHealthPath":"/health","env":["PORT"],
                      "registries":"any"}})");
  const e2e::Outcome r = Run({"engine", "list", "-o", "yaml"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out,
            "items:\n"
            "    - name: vllm\n"
            "      image: vllm/vllm-openai:v0.11.0\n"
            "      pinned: false\n"
            "      port: 8000\n"
            "      modelMountPath: /mnt/models\n"
            "      healthPath: /health\n"
            "custom:\n"
            "    portField: serving.endpoint.port\n"
            "    defaultPort: 8000\n"
            "    modelMountPath: /mnt/models\n"
            "    healthPathField: serving.health.path\n"
            "    defaultHealthPath: /health\n"
            "    env:\n"
            "        - PORT\n"
            "    registries: any\n");
}

// ---- examples ----------------------------------------------------------------------------

TEST_F(CatalogTest, ExamplesListIsPlainText) {
  cp.On("GET", "/v1/examples")
      .Reply(200, R"({"items":[
        {"name":"qwen3-32b-h100","model":"Qwen/Qwen3-32B","flavor":"h100-80g",
         "provenance":{"kind":"measured","measuredAt":"2026-05-12",
           "measurements":[{"decodeTokensPerSecond":7.25},{"decodeTokensPerSecond":12}]}},
        {"name":"llama-8b","model":"meta/llama","flavor":"l4-24g",
         "provenance":{"kind":"transferred","measuredAt":"2026-04-30",
           "measurements":[{"decodeTokensPerSecond":10},{"decodeTokensPerSecond":10}]}},
        {"name":"tiny","provenance":{}}]})");
  const e2e::Outcome r = Run({"example", "ls"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out,
            "NAME            MODEL           FLAVOR    PROVENANCE   MEASURED    DECODE TOK/S\n"
            "qwen3-32b-h100  Qwen/Qwen3-32B  h100-80g  measured     2026-05-12  7.2-12.0\n"
            "llama-8b        meta/llama      l4-24g    transferred  2026-04-30  10.0\n"
            "tiny                                                               -\n");
  EXPECT_EQ(cp.Last().target, "/v1/examples");
}

TEST_F(CatalogTest, ExamplesListStructuredIsTheBareList) {
  cp.On("GET", "/v1/examples")
      .Reply(200, R"({"items":[{"name":"a","provenance":{}},{"name":"b","provenance":{}}]})")
      .Reply(200, R"({})");
  e2e::Outcome r = Run({"examples", "list", "-o", "json"});
  EXPECT_EQ(r.code, 0);
  const nlohmann::json list = nlohmann::json::parse(r.out);
  ASSERT_TRUE(list.is_array()) << r.out;
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1]["name"], "b");

  // An answer without items is no list at all.
  r = Run({"examples", "list", "-o", "json"});
  EXPECT_EQ(r.out, "null\n");
  r = Run({"examples", "list", "-o", "yaml"});
  EXPECT_EQ(r.out, "[]\n");
}

constexpr const char* kExample = R"({
  "name":"qwen3-32b-h100","description":"  Qwen3 32B on one H100.\n","model":"Qwen/Qwen3-32B","flavor":"h100-80g",
  "serving":{"image":"vllm/vllm-openai:v0.11.0","args":["--max-model-len","32768"]},
  "provenance":{"kind":"measured","measuredAt":"2026-05-12","method":"closed-loop","hardware":"H100 80GB","cards":1,
    "engine":"vllm","engineVersion":"v0.11.0","path":"gateway","replicas":1,"loadProfile":"chat",
    "source":"placement bench chat","notes":" warm cache \n",
    "measurements":[{"contextTokens":2048,"concurrency":1,"decodeTokensPerSecond":41.3,"ttftMilliseconds":180},
                    {"contextTokens":32768,"concurrency":8,"decodeTokensPerSecond":27.9}]}})";

TEST_F(CatalogTest, ExamplesShowPrintsConfigMeasurementAndServingBlock) {
  cp.On("GET", "/v1/examples/qwen3-32b-h100").Reply(200, kExample);
  const e2e::Outcome r = Run({"examples", "show", "qwen3-32b-h100"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "qwen3-32b-h100\n"
            "  Qwen3 32B on one H100.\n"
            "\n"
            "model:     Qwen/Qwen3-32B\n"
            "flavor:    h100-80g\n"
            "replicas:  1\n"
            "\n"
            "provenance: measured, 2026-05-12\n"
            "  hardware:  1 x H100 80GB\n"
            "  engine:    vllm v0.11.0\n"
            "  model rev: -\n"
            "  method:    closed-loop\n"
            "  path:      gateway, 1 replica(s), chat\n"
            "  source:    halvon-ai placement bench chat\n"
            "  notes:     warm cache\n"
            "\n"
            "  CONTEXT  CONCURRENCY  DECODE TOK/S  TTFT\n"
            "  2048     1            41.3          0.2 s\n"
            "  32768    8            27.9          -\n"
            "\n"
            "serving:\n"
            "    image: vllm/vllm-openai:v0.11.0\n"
            "    args:\n"
            "        - --max-model-len\n"
            "        - \"32768\"\n"
            "\n"
            "copy it: halvon-ai placement create NAME --from-example qwen3-32b-h100\n");
}

TEST_F(CatalogTest, ExamplesShowOfAnUnknownNameIsTheServersNotFound) {
  cp.On("GET", "/v1/examples/nope").Reply(404, R"({"error":"example \"nope\" not found","code":"not_found"})");
  const e2e::Outcome r = Run({"examples", "show", "nope"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("Error: example \"nope\" not found", 0), 0u) << r.err;

  const e2e::Outcome missing = Run({"examples", "show"});
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.err,
            "Error: missing NAME: halvon-ai examples show needs it as its first argument\n"
            "  usage: halvon-ai examples show NAME [flags]\n"
            "  the names are in: halvon-ai examples list\n");
  EXPECT_EQ(cp.Count(), 1u);
}

TEST_F(CatalogTest, ExamplesShowAsJSONIsTheRecord) {
  cp.On("GET", "/v1/examples/qwen3-32b-h100").Reply(200, kExample);
  const e2e::Outcome r = Run({"examples", "show", "qwen3-32b-h100", "-o", "json"});
  EXPECT_EQ(r.code, 0);
  const nlohmann::json ex = nlohmann::json::parse(r.out);
  EXPECT_EQ(ex["name"], "qwen3-32b-h100");
  EXPECT_EQ(ex["serving"]["args"][1], "32768");
  EXPECT_EQ(ex["provenance"]["measurements"].size(), 2u);
}

}  // namespace
