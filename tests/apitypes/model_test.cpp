// The model catalog and own models through JSON and YAML.

#include "apitypes/model.h"

#include <string>

#include <gtest/gtest.h>

#include "tests/apitypes/record_codec.h"

namespace {

using namespace apitypes;
using recordtest::JSON;

// A catalog page with one fully filled model and one that has only a name. The first has Tools and
// Offered present but false, and a maxOutputTokens of 8589934592, larger than any 32-bit integer.
constexpr std::string_view kCatalog =
    R"({"items":[{"name":"qwen","mode":"chat","runtime":"vllm","baseModel":"Qwen/Qwen2.5-7B-Instruct","size":"7B",)"
    R"("modelCard":"https://hf.example.com/Qwen","adapter":"qwen-support","supportsVision":true,)"
    R"("pricing":{"inputPer1MTokensEUR":0.2,"outputPer1MTokensEUR":0.6,"perSecondEUR":0.0001,)"
    R"("perCharacterEUR":0.000015,"perImageEUR":0.04,"perQueryEUR":0.002},)"
    R"("priceSource":"list","visibility":"public","source":"placement","phase":"Ready","revision":"r3",)"
    R"("offered":false,"offers":["eu-west"],"location":"fra","contextTokens":131072,"maxOutputTokens":8589934592,)"
    R"("modalities":{"input":["text","image"],"output":["text"]},"tools":false,)"
    R"("deprecation":{"at":"2026-06-30","successor":"qwen3"}},{"name":"whisper"}]})";

// A page of own models with one fully filled entry, including a revision list and a publication.
// The bare entry shows that ref and mode are written even when empty.
constexpr std::string_view kOwnModels =
    R"({"items":[{"name":"my-llama","ref":"own/my-llama","mode":"chat","origin":"hf://meta/llama@main",)"
    R"("store":"hf-acme","path":"meta/llama","credential":"hf-token","files":["*.safetensors","config.json"],)"
    R"("engine":"vllm","flavor":"h100-80g","visibility":"tenant","owner":"alice@example.com","phase":"Importing",)"
    R"("message":"copying","requestedRevision":"main","revision":"5f0b6c1","format":"safetensors",)"
    R"("sizeBytes":16060522496,"fileCount":7,"importedBytes":8030261248,"flavors":["h100-80g","h100-40g"],)"
    R"("warnings":["no chat template"],"revisions":[{"revision":"5f0b6c1","requested":"main","digest":"sha256:aa",)"
    R"("sizeBytes":16060522496,"fileCount":7,"cached":true,"readyAt":"2026-03-01T10:00:00Z"},{"revision":"0a1"}],)"
    R"("createdAt":"2026-03-01T09:00:00Z","readyAt":"2026-03-01T10:00:00Z","deletedAt":"2026-03-05T10:00:00Z",)"
    R"("trainingJob":"lora-run","originAvailable":false,"originMessage":"repository gone",)"
    R"("publications":[{"store":"s3-acme","path":"models/llama/","state":"Published","publishedAt":"2026-03-02T10:00:00Z"}]},)"
    R"({"name":"bare","ref":"","mode":""}],"nextCursor":"n1"})";

// Covers the catalog page, the own models page, an import request carrying its inline credentials
// and a copy target, each through ExpectRoundTrip.
TEST(ModelTest, AnswersRoundTrip) {
  recordtest::ExpectRoundTrip<ModelList>(kCatalog);
  recordtest::ExpectRoundTrip<RegisteredModelList>(kOwnModels);
  recordtest::ExpectRoundTrip<ModelImport>(
      R"({"name":"my-llama","source":"hf://meta/llama@main","store":"hf-acme","path":"meta/llama","revision":"main",)"
      R"("credential":"hf-token","accessToken":"hf_x","accessKeyId":"AKIA","secretAccessKey":"s3cr3t",)"
      R"("files":["*.gguf"],"engine":"llamacpp","flavor":"l4-24g","visibility":"private"})");
  recordtest::ExpectRoundTrip<ModelCopy>(R"({"store":"s3-acme","path":"models/"})");
}

// These are the keys written even at their zero values. Model and ModelImport write only name,
// RegisteredModel adds ref and mode, and ModelCopy writes store and path.
TEST(ModelTest, AlwaysWrittenKeysOfEmptyRecords) {
  EXPECT_EQ(JSON(Model{}), R"({"name":""})");
  EXPECT_EQ(JSON(RegisteredModel{}), R"({"name":"","ref":"","mode":""})");
  EXPECT_EQ(JSON(ModelImport{}), R"({"name":""})");
  EXPECT_EQ(JSON(ModelCopy{}), R"({"store":"","path":""})");
}

// Tools and Offered are optional switches. A sent false stays an engaged false, an unsent one
// stays unset, and writing to YAML and reading back keeps the false.
TEST(ModelTest, UnknownSwitchesStayAbsentAndFalseIsWritten) {
  const ModelList list = recordtest::FromJSON<ModelList>(kCatalog);
  ASSERT_EQ(list.Items.size(), 2u);
  EXPECT_EQ(list.Items[0].Tools, std::optional<bool>(false));
  EXPECT_EQ(list.Items[0].Offered, std::optional<bool>(false));
  EXPECT_FALSE(list.Items[1].Tools.has_value());
  EXPECT_FALSE(list.Items[1].Offered.has_value());
  const Model viaYAML = recordtest::FromYAML<Model>(recordtest::YAML(list.Items[0]));
  EXPECT_EQ(viaYAML.Tools, std::optional<bool>(false));
}

// Tenant and IsPlacement live only in memory. Neither codec writes them. A lenient read skips the
// same keys in a body and leaves the members at their defaults, while a strict read counts them as
// unknown and fails.
TEST(ModelTest, InMemoryFieldsNeverReachTheWire) {
  Model model{.Name = "qwen", .Tenant = "acme", .IsPlacement = true};
  EXPECT_EQ(JSON(model), R"({"name":"qwen"})");
  EXPECT_EQ(recordtest::YAML(model).find("tenant"), std::string::npos);

  constexpr std::string_view body = R"({"name":"qwen","tenant":"acme","isPlacement":true})";
  Model lenient;
  ASSERT_TRUE(wire::FromJSON(body, lenient, wire::Strictness::Lenient).has_value());
  EXPECT_EQ(lenient.Name, "qwen");
  EXPECT_EQ(lenient.Tenant, "");
  EXPECT_FALSE(lenient.IsPlacement);
  Model strict;
  EXPECT_FALSE(wire::FromJSON(body, strict, wire::Strictness::Strict).has_value());
}

}  // namespace
