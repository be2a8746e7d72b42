/*
 * Checks the JSON form of usage reports: filled and empty reports must round-trip, and
 * default-constructed records must write exactly their always-present fields. Token and cost
 * totals, per-row counts and the GPU-hours section, with its own totals and rows, are covered.
 * This includes rows that set only some fields and a GPU-hours section that carries an error
 * instead of data.
 */
#include <string>

#include <gtest/gtest.h>

#include "apitypes/usage.h"
#include "record_codec.h"

namespace {

using recordtest::ExpectRoundTrip;
using recordtest::JSON;

TEST(UsageRecordsJSONTest, ReportsRoundTrip) {
  // The second usage row leaves out day, keyAlias and status but adds unit and quantity, and the
  // second GPU-hours row holds only its counters. Optional keys are thus checked both present and
  // absent.
  ExpectRoundTrip<apitypes::UsageReport>(
      R"({"tenant":"acme","from":"2026-03-01","to":"2026-03-31","through":"2026-03-30",)"
      R"("totals":{"requests":1523,"promptTokens":2048000,"completionTokens":512000,"costEUR":41.37,)"
      R"("failedRequests":12,"kvReroutes":3,"kvLostTokens":4096},)"
      R"("rows":[{"model":"qwen-7b","day":"2026-03-02","keyAlias":"fp:ab12","status":"success",)"
      R"("requests":1500,"promptTokens":2000000,"completionTokens":500000,"costEUR":40.5,"failedRequests":12},)"
      R"({"model":"whisper","requests":23,"promptTokens":0,"completionTokens":0,"unit":"seconds","quantity":1830.75,)"
      R"("costEUR":0.87,"kvReroutes":3,"kvLostTokens":4096}],)"
      R"("gpuHours":{"through":"2026-03-30T23:00:00Z","totals":{"seconds":7200,"hours":2,"segments":3},)"
      R"("rows":[{"tenant":"acme","flavor":"h100-1","day":"2026-03-02","product":"placement","order":"qwen-7b",)"
      R"("gpus":"1xH100","replicas":1,"seconds":5400,"hours":1.5,"segments":2,"open":true},)"
      R"({"replicas":2,"seconds":1800,"hours":0.5,"segments":1}]}})");
  // An empty rows array that is present must stay [] after the round trip, in the report and in
  // the GPU-hours section alike.
  ExpectRoundTrip<apitypes::UsageReport>(
      R"({"from":"2026-03-01","to":"2026-03-31","totals":{"requests":0,"promptTokens":0,"completionTokens":0,"costEUR":0},"rows":[],)"
      R"("gpuHours":{"totals":{"seconds":0,"hours":0,"segments":0},"rows":[],"error":"gpu hours are unavailable"}})");
}

TEST(UsageRecordsJSONTest, AlwaysWrittenAndOmittedFields) {
  // Unset rows are written as null, unlike the [] above, and an unset GPU-hours section is left
  // out of the report entirely.
  EXPECT_EQ(JSON(apitypes::UsageReport{}),
            R"({"from":"","to":"","totals":{"requests":0,"promptTokens":0,"completionTokens":0,"costEUR":0},"rows":null})");
  EXPECT_EQ(JSON(apitypes::UsageRow{}), R"({"requests":0,"promptTokens":0,"completionTokens":0,"costEUR":0})");
  EXPECT_EQ(JSON(apitypes::GPUHoursRow{}), R"({"replicas":0,"seconds":0,"hours":0,"segments":0})");
  EXPECT_EQ(JSON(apitypes::GPUHoursReport{}), R"({"totals":{"seconds":0,"hours":0,"segments":0},"rows":null})");
}

}  // namespace
