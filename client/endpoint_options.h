#pragma once
// Arguments of the endpoint methods that are not wire records: the pod
// filter, the page of batch jobs, the usage report's query and the history
// query. Each text is sent only when non-empty.

#include <string>

#include "core/time.h"
#include "core/url.h"

namespace client {

/// The filter of the pod list; the zero value filters nothing.
struct PodListOptions {
  std::string Placement;  // only pods of this placement
  std::string Training;   // only pods of this training job
};

/// The query values of `filter`: "placement" and "training", as far as set.
core::QueryValues query(const PodListOptions& filter);

/// One page of batch jobs. Batch jobs page by the last item's ID: ask again
/// with `After` set to the previous page's `LastID` while it `HasMore`.
struct BatchListOptions {
  std::string Status;  // only jobs in this status
  std::string From;    // only jobs created on or after this day
  std::string To;      // only jobs created on or before this day
  int Limit = 0;       // at most this many jobs; sent only when above 0
  std::string After;   // the previous page's last ID
};

/// The query of the usage report. Texts go out as given (days as
/// YYYY-MM-DD, axes comma-separated).
struct UsageOptions {
  std::string From;
  std::string To;
  std::string GroupBy;     // the grouping of the token rows
  std::string Tenant;      // one tenant, for administrators
  std::string GPUGroupBy;  // the extra axes of the GPU-hours rows
};

/// The arguments of the history call.
struct HistoryQuery {
  std::string Kind;    // only this order kind
  std::string Object;  // only this order name
  core::Time Since;    // only changes after it; the zero time means no bound
  int Limit = 0;       // at most this many entries; 0 leaves it to the server
};

}  // namespace client
