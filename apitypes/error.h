#pragma once
// The body of an error answer of the control plane. The client turns it into
// its typed error; a body whose `error` is empty is not an error record.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/time.h"
#include "wire/types.h"

namespace apitypes {

/// One per-field problem of a refused request.
struct ErrorDetail {
  std::string Field;
  std::string Reason;
  std::string Message;
};
WIRE_RECORD(ErrorDetail);

/// Why an order found no capacity: which flavor could not take how many
/// replicas, the next free start and the path that lists bookable slots.
struct NoCapacity {
  std::string Flavor;
  int32_t Replicas = 0;
  std::string Reason;
  std::optional<core::Time> NextStart;
  std::string SlotsPath;
};
WIRE_RECORD(NoCapacity);

struct APIError {
  std::string Error;  // the message
  std::string Code;
  std::string RequestID;
  std::vector<ErrorDetail> Details;
  std::optional<apitypes::NoCapacity> NoCapacity;
};
WIRE_RECORD(APIError);

}  // namespace apitypes
