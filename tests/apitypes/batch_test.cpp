/*
 * Checks that batch jobs, batch pages and the batch summary go through JSON unchanged, and what
 * records built in code write. ExpectRoundTrip takes an answer string. JSON writes a record built
 * with designated initialisers. kCompleted is reused inside a BatchList page, so the list case
 * covers a fully filled entry without repeating it.
 */
#include <string>

#include <gtest/gtest.h>

#include "apitypes/batch.h"
#include "record_codec.h"

namespace {

using recordtest::ExpectRoundTrip;
using recordtest::JSON;

// Every optional field of a finished batch is set here. This includes a metadata map, a
// fractional-second time (10:00:12.5Z) and fractional rates and costs.
constexpr const char* kCompleted =
    R"({"id":"batch_01","status":"completed","endpoint":"/v1/chat/completions","completionWindow":"24h",)"
    R"("inputFileId":"file-in","outputFileId":"file-out","errorFileId":"file-err",)"
    R"("metadata":{"project":"eval","run":"7"},"requestCounts":{"total":1000,"completed":998,"failed":2},)"
    R"("createdAt":"2026-03-01T10:00:00Z","inProgressAt":"2026-03-01T10:00:12.5Z","finalizingAt":"2026-03-01T11:00:00Z",)"
    R"("completedAt":"2026-03-01T11:00:03Z","expiresAt":"2026-03-02T10:00:00Z",)"
    R"("waitSeconds":12.5,"durationSeconds":3590.5,"requestsPerSecond":0.278,)"
    R"("usage":{"inputTokens":1200000,"outputTokens":340000,"totalTokens":1540000},"costEUR":1.75})";

TEST(BatchRecordsJSONTest, AnswersRoundTrip) {
  ExpectRoundTrip<apitypes::Batch>(kCompleted);
  // The failure-side timestamps appear here, one with a +01:00 offset, with costNote given and no
  // costEUR.
  ExpectRoundTrip<apitypes::Batch>(
      R"({"id":"batch_02","status":"failed","requestCounts":{"total":0,"completed":0,"failed":0},)"
      R"("failedAt":"2026-03-01T10:00:01+01:00","expiredAt":"2026-03-01T10:00:02Z","cancelledAt":"2026-03-01T10:00:03Z",)"
      R"("costNote":"the ledger has not reached this day"})");
  // A measured 0 is kept apart from a value that is not there.
  ExpectRoundTrip<apitypes::Batch>(
      R"({"id":"b","status":"in_progress","requestCounts":{"total":1,"completed":0,"failed":0},"waitSeconds":0,"costEUR":0})");
  // A page whose single entry is the full kCompleted batch, with hasMore and lastId set.
  ExpectRoundTrip<apitypes::BatchList>(
      std::string(R"({"items":[)") + kCompleted + R"(],"hasMore":true,"lastId":"batch_01"})");
  // An empty items array with hasMore false and no lastId.
  ExpectRoundTrip<apitypes::BatchList>(R"({"items":[],"hasMore":false})");
  ExpectRoundTrip<apitypes::BatchSummary>(
      R"({"from":"2026-03-01","to":"2026-03-31","jobs":12,"byStatus":{"completed":10,"failed":2},)"
      R"("requests":{"total":5000,"completed":4990,"failed":10},"meanDurationSeconds":1820.25,)"
      R"("waitP50Seconds":4,"waitP95Seconds":61.5,"tokens":9100000,"costEUR":12.8,)"
      R"("ledgerThrough":"2026-03-30","notes":["costs after 2026-03-30 are not in the ledger yet"]})");
  // A summary of zero jobs: byStatus is an empty map and the mean and percentile fields are left
  // out.
  ExpectRoundTrip<apitypes::BatchSummary>(
      R"({"from":"2026-03-01","to":"2026-03-31","jobs":0,"byStatus":{},"requests":{"total":0,"completed":0,"failed":0},"tokens":0})");
}

TEST(BatchRecordsJSONTest, AlwaysWrittenAndOmittedFields) {
  // A bare Batch still writes requestCounts with three zeros; every other optional field is left
  // out.
  EXPECT_EQ(JSON(apitypes::Batch{.ID = "b", .Status = "validating"}),
            R"({"id":"b","status":"validating","requestCounts":{"total":0,"completed":0,"failed":0}})");
  // Usage holding a default BatchUsage is written with its zeros, so whether usage appears follows
  // the optional, not its values.
  apitypes::Batch withUsage{.ID = "b", .Status = "completed", .Usage = apitypes::BatchUsage{}};
  EXPECT_EQ(JSON(withUsage),
            R"({"id":"b","status":"completed","requestCounts":{"total":0,"completed":0,"failed":0},)"
            R"("usage":{"inputTokens":0,"outputTokens":0,"totalTokens":0}})");
  // A default BatchList writes items as null, not [], with hasMore false.
  EXPECT_EQ(JSON(apitypes::BatchList{}), R"({"items":null,"hasMore":false})");
  // From, to, jobs, byStatus and requests are written even when empty; byStatus comes out as null.
  EXPECT_EQ(JSON(apitypes::BatchSummary{}),
            R"({"from":"","to":"","jobs":0,"byStatus":null,"requests":{"total":0,"completed":0,"failed":0}})");
}

}  // namespace
