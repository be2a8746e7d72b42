/*
 * Round-trips the control-token records through JSON and YAML and pins which fields an empty
 * record still writes. Tokens always write name and rotation. Created answers always write name
 * and token. Rotate results also write fingerprint and rotation. An empty create request writes
 * nothing.
 */
#include <string>

#include <gtest/gtest.h>

#include "apitypes/token.h"
#include "record_codec.h"

namespace {

using recordtest::ExpectRoundTrip;
using recordtest::JSON;

TEST(TokenRecordsJSONTest, AnswersRoundTrip) {
  // Nanosecond fractions and negative offsets in times must come back exactly as written.
  ExpectRoundTrip<apitypes::ControlToken>(
      R"({"name":"deploy","subject":"ana@example.com","account":"svc-deploy",)"
      R"("permissions":["placements:write","placements:read"],"expiresAt":"2027-01-01T00:00:00Z","rotation":2,)"
      R"("observe":{"catalog":true,"tenants":["acme","acme-lab"]},)"
      R"("status":{"phase":"Active","message":"ok","fingerprint":"sha256:11","previousFingerprint":"sha256:10",)"
      R"("rotatedAt":"2026-02-02T12:00:00.123456789Z","permissions":["placements:write"]},)"
      R"("createdAt":"2026-01-02T03:04:05-05:00"})");
  // A present but empty observe block is written as {}, kept apart from an absent one.
  ExpectRoundTrip<apitypes::ControlToken>(R"({"name":"t","rotation":0,"observe":{}})");
  ExpectRoundTrip<apitypes::ControlTokenList>(R"({"items":[{"name":"t","rotation":0}],"nextCursor":"n1"})");
  ExpectRoundTrip<apitypes::ControlTokenCreated>(
      R"({"name":"deploy","subject":"ana@example.com","account":"svc","permissions":["usage:read"],)"
      R"("token":"hvct_secret","fingerprint":"sha256:11"})");
  ExpectRoundTrip<apitypes::ControlTokenRotateResult>(
      R"({"name":"deploy","token":"hvct_new","fingerprint":"sha256:12","rotation":3,"previousFingerprint":"sha256:11"})");
  ExpectRoundTrip<apitypes::ControlTokenCreateRequest>(
      R"({"name":"deploy","account":"svc","permissions":["keys:write"],"expiresAt":"2026-06-30T18:00:00+02:00"})");
}

TEST(TokenRecordsJSONTest, AlwaysWrittenAndOmittedFields) {
  EXPECT_EQ(JSON(apitypes::ControlTokenCreated{.Name = "deploy"}), R"({"name":"deploy","token":""})");
  EXPECT_EQ(JSON(apitypes::ControlTokenRotateResult{}), R"({"name":"","token":"","fingerprint":"","rotation":0})");
  EXPECT_EQ(JSON(apitypes::ControlTokenCreateRequest{}), "{}");
  // Rotation is written even at 0, while an absent observe block and empty lists are left out.
  EXPECT_EQ(JSON(apitypes::ControlToken{}), R"({"name":"","rotation":0})");
}

}  // namespace
