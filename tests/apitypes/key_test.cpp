/*
 * Checks the JSON form of the API key records. Full and sparse answers are each passed through
 * ExpectRoundTrip. Default records must write only the keys that are always present. A create
 * request read from a body must write back only the name, dropping keys it does not carry.
 */
#include <string>

#include <gtest/gtest.h>

#include "apitypes/key.h"
#include "record_codec.h"

namespace {

using recordtest::ExpectRoundTrip;
using recordtest::JSON;

TEST(KeyRecordsJSONTest, AnswersRoundTrip) {
  ExpectRoundTrip<apitypes::ApiKey>(
      R"({"name":"ci-bot","subject":"ana@example.com","account":"svc-ci","team":"ml-team",)"
      R"("expiresAt":"2026-09-30T00:00:00Z","rotation":3,)"
      R"("limits":{"budgetEUR":"250.00","budgetMode":"warn","budgetPeriod":"30d","requestsPerMinute":600,"tokensPerMinute":200000},)"
      R"("models":{"catalog":false,"placements":"own","list":["qwen-7b","llama-8b"]},)"
      R"("status":{"phase":"Ready","message":"key \u003cci\u003e \u0026 friends","fingerprint":"sha256:ab12",)"
      R"("previousFingerprint":"sha256:cd34","rotatedAt":"2026-03-01T10:00:00.5+01:00","gateway":"gw-acme",)"
      R"("gatewayURL":"https://gw.example.com/v1","models":["qwen-7b"],"usage":{"spendEUR":"12.40","budgetEUR":"250.00"},)"
      R"("limitReached":true,"controlTokenRef":"ct-ci"},"createdAt":"2026-01-15T08:30:00Z"})");
  // The smallest answer holds only name and rotation, which the next test shows are written even
  // at their zero values.
  ExpectRoundTrip<apitypes::ApiKey>(R"({"name":"k","rotation":0})");
  // A models block that holds only a false catalog switch, and an empty status object, are both
  // present and so must be kept rather than dropped as empty.
  ExpectRoundTrip<apitypes::ApiKey>(R"({"name":"k","rotation":0,"models":{"catalog":true},"status":{}})");
  ExpectRoundTrip<apitypes::ApiKeyList>(
      R"({"items":[{"name":"a","rotation":1},{"name":"b","rotation":0}],"nextCursor":"c2","hasMore":true})");
  // An empty item list is still written as an array, while nextCursor and hasMore are left out
  // when unset.
  ExpectRoundTrip<apitypes::ApiKeyList>(R"({"items":[]})");
  ExpectRoundTrip<apitypes::ApiKeyCreated>(
      R"({"name":"ci","subject":"ana@example.com","account":"svc-ci","team":"ml-team","gatewayKey":"sk-abc",)"
      R"("gatewayURL":"https://gw.example.com/v1","fingerprint":"sha256:ab12","token":"hv_tok"})");
  ExpectRoundTrip<apitypes::ApiKeyCreated>(R"({"name":"ci"})");
  ExpectRoundTrip<apitypes::ApiKeyRotateResult>(
      R"({"name":"ci","gatewayKey":"sk-new","gatewayURL":"https://gw.example.com/v1","fingerprint":"sha256:ef56",)"
      R"("rotation":4,"previousFingerprint":"sha256:ab12","token":"hv_new"})");
}

TEST(KeyRecordsJSONTest, AlwaysWrittenAndOmittedFields) {
  EXPECT_EQ(JSON(apitypes::ApiKeyCreateRequest{}), "{}");
  EXPECT_EQ(JSON(apitypes::ApiKey{}), R"({"name":"","rotation":0})");
  EXPECT_EQ(JSON(apitypes::ApiKeyCreated{}), R"({"name":""})");
  EXPECT_EQ(JSON(apitypes::ApiKeyRotateResult{}), R"({"name":"","gatewayKey":"","fingerprint":"","rotation":0})");
  EXPECT_EQ(JSON(apitypes::ApiKeyList{}), R"({"items":[]})");

  // An empty limits block that is present is sent; a catalog switch that is
  // present but false too.
  apitypes::ApiKeyCreateRequest req{.Name = "ci", .Limits = apitypes::KeyLimits{},
                                    .Models = apitypes::KeyModels{.Catalog = false}};
  EXPECT_EQ(JSON(req), R"({"name":"ci","limits":{},"models":{"catalog":false}})");
}

// The body carries subject and rotation, which the request does not write back. Only the name
// appears in the output even though the lenient read succeeded.
TEST(KeyRecordsJSONTest, CreateRequestNeverSendsASubject) {
  apitypes::ApiKeyCreateRequest req;
  ASSERT_TRUE(wire::FromJSON(R"({"subject":"ana@example.com","name":"ci","rotation":5})", req).has_value());
  EXPECT_EQ(JSON(req), R"({"name":"ci"})");
}

}  // namespace
