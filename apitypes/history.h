#pragma once
// The history of changes to orders.

#include <cstdint>
#include <string>
#include <vector>

#include "core/time.h"
#include "wire/types.h"
#include "wire/value.h"

namespace apitypes {

/// One change of an order.
struct HistoryEvent {
  core::Time At;
  std::string ActorKind;  // "cluster" for changes that did not come through the API
  std::string ActorSubject;
  std::string ActorIP;
  std::string UserAgent;
  std::string Verb;
  std::string Kind;  // order kind, such as ModelPlacement, TrainingRun, Adapter, ApiKey
  std::string Name;
  std::string Tenant;
  int64_t Generation = 0;
  std::string Phase;
  wire::RawJSON Diff;  // the change as the server sent it, any JSON shape
  std::string Result;
  std::string RequestID;
  std::string Message;
};
WIRE_RECORD(HistoryEvent);

/// Changes newest first, and the start of the period they cover.
struct HistoryList {
  wire::NullableList<HistoryEvent> Items;
  core::Time Since;
};
WIRE_RECORD(HistoryList);

}  // namespace apitypes
