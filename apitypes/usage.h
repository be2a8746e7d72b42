#pragma once
// The usage report: requests, tokens and cost from the billing ledger, and
// the GPU hours per flavor beside them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "wire/types.h"

namespace apitypes {

/// One group of the report (by model, day, key or status, or two of them).
struct UsageRow {
  std::string Tenant;
  std::string Model;
  std::string Day;
  std::string KeyAlias;  // the key's alias or fp:FINGERPRINT, never the key
  std::string Status;    // success or failure
  int64_t Requests = 0;
  int64_t PromptTokens = 0;
  int64_t CompletionTokens = 0;
  std::string Unit;  // the unit of `Quantity`
  double Quantity = 0;
  double CostEUR = 0;
  int64_t FailedRequests = 0;
  int64_t KVReroutes = 0;
  int64_t KVLostTokens = 0;
};
WIRE_RECORD(UsageRow);

struct UsageTotals {
  int64_t Requests = 0;
  int64_t PromptTokens = 0;
  int64_t CompletionTokens = 0;
  double CostEUR = 0;
  int64_t FailedRequests = 0;
  int64_t KVReroutes = 0;
  int64_t KVLostTokens = 0;
};
WIRE_RECORD(UsageTotals);

struct GPUHoursRow {
  std::string Tenant;
  std::string Flavor;
  std::string Day;
  std::string Product;
  std::string Order;
  std::string GPUs;
  int32_t Replicas = 0;
  int64_t Seconds = 0;
  double Hours = 0;
  int64_t Segments = 0;
  bool Open = false;
};
WIRE_RECORD(GPUHoursRow);

struct GPUHoursTotals {
  int64_t Seconds = 0;
  double Hours = 0;
  int64_t Segments = 0;
};
WIRE_RECORD(GPUHoursTotals);

/// GPU hours per flavor; `Error` stands in their place when they could not
/// be read.
struct GPUHoursReport {
  std::string Through;
  GPUHoursTotals Totals;
  wire::NullableList<GPUHoursRow> Rows;
  std::string Error;
};
WIRE_RECORD(GPUHoursReport);

struct UsageReport {
  std::string Tenant;
  std::string From;     // day
  std::string To;       // day
  std::string Through;  // how far the ledger reaches
  UsageTotals Totals;
  wire::NullableList<UsageRow> Rows;
  std::optional<GPUHoursReport> GPUHours;
};
WIRE_RECORD(UsageReport);

}  // namespace apitypes
