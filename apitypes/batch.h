#pragma once
// Batch jobs as the gateway reports them, with the values the platform
// derives, one page of them (paged by the last ID) and the summary of a
// period.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/time.h"
#include "wire/types.h"

namespace apitypes {

struct BatchRequestCounts {
  int64_t Total = 0;
  int64_t Completed = 0;
  int64_t Failed = 0;
};
WIRE_RECORD(BatchRequestCounts);

struct BatchUsage {
  int64_t InputTokens = 0;
  int64_t OutputTokens = 0;
  int64_t TotalTokens = 0;
};
WIRE_RECORD(BatchUsage);

struct Batch {
  std::string ID;
  std::string Status;  // validating, in_progress, finalizing, completed, failed, expired, cancelling, cancelled
  std::string Endpoint;
  std::string CompletionWindow;
  std::string InputFileID;
  std::string OutputFileID;
  std::string ErrorFileID;
  std::map<std::string, std::string> Metadata;
  BatchRequestCounts RequestCounts;
  std::optional<core::Time> CreatedAt;
  std::optional<core::Time> InProgressAt;
  std::optional<core::Time> FinalizingAt;
  std::optional<core::Time> CompletedAt;
  std::optional<core::Time> FailedAt;
  std::optional<core::Time> ExpiredAt;
  std::optional<core::Time> CancelledAt;
  std::optional<core::Time> ExpiresAt;
  std::optional<double> WaitSeconds;      // queue wait
  std::optional<double> DurationSeconds;  // run time
  std::optional<double> RequestsPerSecond;
  std::optional<BatchUsage> Usage;
  std::optional<double> CostEUR;  // from the usage ledger
  std::string CostNote;           // why there is no cost
};
WIRE_RECORD(Batch);

/// One page of batch jobs, newest first; the next page starts after `LastID`.
struct BatchList {
  wire::NullableList<Batch> Items;
  bool HasMore = false;
  std::string LastID;
};
WIRE_RECORD(BatchList);

/// The batch jobs of a period.
struct BatchSummary {
  std::string From;  // YYYY-MM-DD
  std::string To;    // YYYY-MM-DD
  int64_t Jobs = 0;
  wire::NullableMap<int64_t> ByStatus;
  BatchRequestCounts Requests;
  std::optional<double> MeanDurationSeconds;
  std::optional<double> WaitP50Seconds;
  std::optional<double> WaitP95Seconds;
  std::optional<int64_t> Tokens;
  std::optional<double> CostEUR;
  std::string LedgerThrough;  // the day through which the usage ledger is complete
  std::vector<std::string> Notes;
};
WIRE_RECORD(BatchSummary);

}  // namespace apitypes
