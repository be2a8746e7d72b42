// The capacity catalog and measured examples through JSON and YAML.

#include "apitypes/catalog.h"

#include <string>

#include <gtest/gtest.h>

#include "apitypes/example.h"
#include "tests/apitypes/record_codec.h"

namespace {

using namespace apitypes;
using recordtest::JSON;

// Three flavors, from fully described down to one with zero counts, an empty chargeFraction and no
// available key. The last one shows zeros and empty strings still appear in the answer.
constexpr std::string_view kFlavors =
    R"({"items":[{"name":"h100-80g","gpuClass":"h100","gpus":"1x H100 80GB","cardCount":1,"memoryGiB":80,)"
    R"("computeShare":100,"chargeFraction":"1","eurPerHour":2.85,"visibility":"tenant",)"
    R"("description":"one whole card","available":true},)"
    R"({"name":"h100-20g","gpuClass":"h100","cardCount":1,"memoryGiB":20,"computeShare":25,)"
    R"("chargeFraction":"0.25","eurPerHour":1,"available":false},)"
    R"({"name":"l4-24g","gpuClass":"l4","cardCount":0,"memoryGiB":0,"computeShare":0,"chargeFraction":""}],)"
    R"("takenAt":"2026-03-01T10:00:00Z"})";

// The second class has zero supply and no eurPerHour key, beside a fractional price on the first.
constexpr std::string_view kGPUClasses =
    R"({"items":[{"name":"h100","supply":64,"sellableFree":12,"surplusFree":0,"eurPerHour":0.7125},)"
    R"({"name":"l4","supply":0,"sellableFree":0,"surplusFree":0}]})";

// The second slot is given with a +01:00 offset, and its end has a nanosecond fraction.
constexpr std::string_view kFlavorSlots =
    R"({"flavor":"h100-80g","class":"h100","units":4,"hours":8,)"
    R"("items":[{"start":"2026-03-01T10:00:00Z","end":"2026-03-01T18:00:00Z"},)"
    R"({"start":"2026-03-02T08:00:00+01:00","end":"2026-03-02T16:00:00.000000001+01:00"}]})";

// The first engine sets every field, including command, args, env and lists. The second gives only
// name, image, pinned, port and the two paths. The custom block has its own field names and an env
// list.
constexpr std::string_view kEngines =
    R"({"items":[{"name":"vllm","image":"ghcr.io/acme/vllm:v0.6.3","digest":"sha256:0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",)"
    R"("pinned":true,"port":8000,"command":["python3","-m","vllm.entrypoints.openai.api_server"],)"
    R"("defaultArgs":["--port","8000"],"env":{"HF_HUB_OFFLINE":"1","VLLM_NO_USAGE_STATS":"1"},)"
    R"("modelMountPath":"/mnt/models","healthPath":"/health","adapterProtocol":"vllm-lora",)"
    R"("gpuVendors":["nvidia"],"formats":["safetensors"],"notes":"the default engine"},)"
    R"({"name":"llamacpp","image":"ghcr.io/acme/llama.cpp:server","pinned":false,"port":8080,)"
    R"("modelMountPath":"/models","healthPath":"/health"}],)"
    R"("custom":{"portField":"serving.endpoint.port","defaultPort":8000,"modelMountPath":"/mnt/models",)"
    R"("healthPathField":"serving.health.path","defaultHealthPath":"/health",)"
    R"("env":["HALVON_MODEL_PATH","HALVON_SERVED_NAME"],"registries":"ghcr.io, docker.io","notes":"linux/amd64 only"}})";

// The l4 class writes an explicit eurPerHour of 0 and no memoryGiB.
constexpr std::string_view kPricing =
    R"({"currency":"EUR","models":[{"name":"qwen","mode":"chat","pricing":{"inputPer1MTokensEUR":0.2,"outputPer1MTokensEUR":0.6}}],)"
    R"("flavors":[{"name":"h100-80g","gpuClass":"h100","cardCount":1,"memoryGiB":80,"computeShare":100,)"
    R"("chargeFraction":"1","eurPerHour":2.85}],)"
    R"("gpuClasses":[{"name":"h100","memoryGiB":80,"eurPerHour":2.85,"note":"per card"},{"name":"l4","eurPerHour":0}],)"
    R"("billingRule":"per started minute","minSliceGiB":10})";

// One example with nested serving and provenance and two measurements. The second measurement has
// no ttftMilliseconds.
constexpr std::string_view kExamples =
    R"({"items":[{"name":"qwen-7b-h100","description":"Qwen 7B on one card","model":"Qwen/Qwen2.5-7B-Instruct",)"
    R"("flavor":"h100-80g","replicas":2,"serving":{"image":"ghcr.io/acme/vllm:v0.6.3","args":["--max-model-len","8192"],)"
    R"("endpoint":{"port":8000}},"provenance":{"kind":"benchmark","measuredAt":"2026-02-20","method":"sweep",)"
    R"("hardware":"H100 SXM","cards":1,"engine":"vllm","engineVersion":"0.6.3","modelRevision":"a1b2c3",)"
    R"("path":"examples/qwen.yaml","replicas":1,"loadProfile":"chat-short","source":"placement bench qwen",)"
    R"("notes":"warm cache","measurements":[{"contextTokens":8192,"concurrency":16,"decodeTokensPerSecond":1234.5,)"
    R"("ttftMilliseconds":87.25},{"contextTokens":32768,"concurrency":1,"decodeTokensPerSecond":95}]}}]})";

TEST(CatalogTest, AnswersRoundTrip) {
  recordtest::ExpectRoundTrip<FlavorList>(kFlavors);
  recordtest::ExpectRoundTrip<GPUClassList>(kGPUClasses);
  recordtest::ExpectRoundTrip<GPUSlotList>(kFlavorSlots);
  recordtest::ExpectRoundTrip<EngineList>(kEngines);
  recordtest::ExpectRoundTrip<PricingInfo>(kPricing);
  recordtest::ExpectRoundTrip<ExampleList>(kExamples);
  // A bare example: every always-written field is empty or zero and measurements is [], not null.
  recordtest::ExpectRoundTrip<Example>(
      R"({"name":"bare","description":"","model":"","flavor":"","serving":{"image":""},)"
      R"("provenance":{"kind":"","measuredAt":"","method":"","hardware":"","cards":0,"engine":"","path":"",)"
      R"("replicas":0,"loadProfile":"","source":"","measurements":[]}})");
}

// Available is a std::optional<bool>: nullopt leaves the key out, while false and true are both
// written.
TEST(FlavorTest, UnknownAvailabilityIsAbsentAndFalseIsWritten) {
  struct Case {
    std::string name;
    std::optional<bool> available;
    std::string tail;
  };
  const Case cases[] = {
      {"unknown", std::nullopt, R"("chargeFraction":""})"},
      {"not available", false, R"("chargeFraction":"","available":false})"},
      {"available", true, R"("chargeFraction":"","available":true})"},
  };
  for (const Case& c : cases) {
    // Only the name and Available are set, so every other field comes from its default.
    Flavor flavor{.Name = "f", .Available = c.available};
    const std::string json = JSON(flavor);
    // The shared prefix is what a bare Flavor always writes; only the tail after chargeFraction
    // differs per case.
    EXPECT_EQ(json, R"({"name":"f","gpuClass":"","cardCount":0,"memoryGiB":0,"computeShare":0,)" + c.tail)
        << c.name;
    // Reading back from JSON and from YAML must give the same optional, so an unknown availability
    // never turns into false.
    EXPECT_EQ(recordtest::FromJSON<Flavor>(json).Available, c.available) << c.name;
    EXPECT_EQ(recordtest::FromYAML<Flavor>(recordtest::YAML(flavor)).Available, c.available) << c.name;
  }
}

TEST(GPUSlotListTest, SlotsOfAGPUClassWriteNoFlavor) {
  // No Flavor is set, and the written JSON carries no flavor key at all; items is written as null.
  GPUSlotList slots{.Class = "h100", .Units = 2, .Hours = 4};
  EXPECT_EQ(JSON(slots), R"({"class":"h100","units":2,"hours":4,"items":null})");
}

// Absent and null items both read as a null list, while [] reads as a non-null empty one. A
// default list writes null.
TEST(ExampleListTest, MissingItemsStayAbsent) {
  EXPECT_TRUE(recordtest::FromJSON<ExampleList>("{}").Items.IsNull());
  EXPECT_TRUE(recordtest::FromJSON<ExampleList>(R"({"items":null})").Items.IsNull());
  const ExampleList empty = recordtest::FromJSON<ExampleList>(R"({"items":[]})");
  EXPECT_FALSE(empty.Items.IsNull());
  EXPECT_TRUE(empty.Items.empty());
  EXPECT_EQ(JSON(ExampleList{}), R"({"items":null})");
}

}  // namespace
