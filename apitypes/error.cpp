// Field tables of the error body.

#include "apitypes/error.h"

namespace apitypes {

// Of the fields in these three tables, only NoCapacity's Flavor and Replicas and APIError's Error
// carry no kOmitEmpty flag. The wire key of RequestID is spelled requestId, unlike requestID in
// the history tables, so renaming a key changes what the client reads and writes.
WIRE_TABLE(ErrorDetail,
           wire::F<&ErrorDetail::Field>("field", wire::kOmitEmpty),
           wire::F<&ErrorDetail::Reason>("reason", wire::kOmitEmpty),
           wire::F<&ErrorDetail::Message>("message", wire::kOmitEmpty))

WIRE_TABLE(NoCapacity,
           wire::F<&NoCapacity::Flavor>("flavor"),
           wire::F<&NoCapacity::Replicas>("replicas"),
           wire::F<&NoCapacity::Reason>("reason", wire::kOmitEmpty),
           wire::F<&NoCapacity::NextStart>("nextStart", wire::kOmitEmpty),
           wire::F<&NoCapacity::SlotsPath>("slotsPath", wire::kOmitEmpty))

WIRE_TABLE(APIError,
           wire::F<&APIError::Error>("error"),
           wire::F<&APIError::Code>("code", wire::kOmitEmpty),
           wire::F<&APIError::RequestID>("requestId", wire::kOmitEmpty),
           wire::F<&APIError::Details>("details", wire::kOmitEmpty),
           wire::F<&APIError::NoCapacity>("noCapacity", wire::kOmitEmpty))

}  // namespace apitypes
