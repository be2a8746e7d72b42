/*
 * Tests Validate for an optional GatewayModel. The mode must be empty or one of nine exact names.
 * ModelInfo, measured as encoded JSON, must fit in 8192 bytes, and it is checked only after the
 * mode passes. Also covers the mode table and EffectiveMode, which falls back to chat when there
 * is no model or no mode.
 */
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "apitypes/gateway.h"

namespace {

using apitypes::GatewayModel;

constexpr const char* kModeError =
    "gatewayModel.mode must be one of chat, completion, embedding, rerank, responses, moderation, "
    "audio_speech, audio_transcription, image_generation";

// {"k":"<text>"} is 8 bytes plus the encoded text.
GatewayModel WithInfoText(std::string text) {
  GatewayModel model;
  model.ModelInfo["k"] = wire::Value(std::move(text));
  return model;
}

TEST(GatewayModelValidateTest, ModeAndMetadataSize) {
  // NaN cannot be written as JSON, so Validate reports that modelInfo is not JSON. It is checked
  // outside the table because only the start of that message is fixed.
  GatewayModel nan;
  nan.ModelInfo["max_input_tokens"] = wire::Value(std::numeric_limits<double>::quiet_NaN());
  GatewayModel realistic{.Mode = "embedding"};
  realistic.ModelInfo["max_input_tokens"] = wire::Value(8192);
  realistic.ModelInfo["supports_vision"] = wire::Value(false);

  struct Case {
    const char* name;
    std::optional<GatewayModel> model;
    std::string wantError;  // empty: valid
  };
  const Case cases[] = {
      {"absent", std::nullopt, ""},
      {"empty", GatewayModel{}, ""},
      {"last mode", GatewayModel{.Mode = "image_generation"}, ""},
      {"realistic", realistic, ""},
      {"unknown mode", GatewayModel{.Mode = "chat2"}, std::string(kModeError) + R"( (got "chat2"))"},
      {"modes are exact", GatewayModel{.Mode = "Chat"}, std::string(kModeError) + R"( (got "Chat"))"},
      {"exactly the limit", WithInfoText(std::string(8184, 'x')), ""},
      {"one byte over", WithInfoText(std::string(8185, 'x')), "gatewayModel.modelInfo is 8193 bytes - at most 8192"},
      // Measured as encoded: each < becomes \u003c, six bytes.
      {"escaped bytes count", WithInfoText(std::string(1365, '<')),
       "gatewayModel.modelInfo is 8198 bytes - at most 8192"},
  };
  for (const Case& c : cases) {
    core::Status got = apitypes::Validate(c.model);
    if (c.wantError.empty()) {
      EXPECT_TRUE(got.has_value()) << c.name << ": " << got.error().message();
    } else {
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_EQ(got.error().message(), c.wantError) << c.name;
    }
  }

  core::Status got = apitypes::Validate(nan);
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().message().starts_with("gatewayModel.modelInfo is not JSON: ")) << got.error().message();
}

TEST(GatewayModelValidateTest, MetadataIsCheckedAfterTheMode) {
  // This ModelInfo is 9008 bytes, over the limit, yet the mode error is the one reported.
  GatewayModel model = WithInfoText(std::string(9000, 'x'));
  model.Mode = "bogus";
  EXPECT_EQ(apitypes::Validate(model).error().message(), std::string(kModeError) + R"( (got "bogus"))");
}

TEST(GatewayModeTest, TableAndEffectiveMode) {
  ASSERT_EQ(apitypes::GatewayModes().size(), 9u);
  for (std::string_view mode : apitypes::GatewayModes()) EXPECT_TRUE(apitypes::ValidGatewayMode(mode)) << mode;
  EXPECT_FALSE(apitypes::ValidGatewayMode(""));
  // A trailing space is not trimmed, so "chat " is refused.
  EXPECT_FALSE(apitypes::ValidGatewayMode("chat "));

  // No model and an empty mode both give chat.
  EXPECT_EQ(apitypes::EffectiveMode(std::nullopt), "chat");
  EXPECT_EQ(apitypes::EffectiveMode(GatewayModel{}), "chat");
  EXPECT_EQ(apitypes::EffectiveMode(GatewayModel{.Mode = "rerank"}), "rerank");
}

}  // namespace
