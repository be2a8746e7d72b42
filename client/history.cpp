// The history of order changes.

#include "client/client.h"
#include "client/page.h"

namespace client {

core::Result<apitypes::HistoryList> Client::History(const core::Context& ctx, const HistoryQuery& filter) const {
  core::QueryValues values;
  putText(values, "kind", filter.Kind);
  putText(values, "object", filter.Object);
  // The same instant in UTC, whole seconds: 2025-03-01T10:00:00+01:00 goes
  // out as 2025-03-01T09:00:00Z.
  if (!filter.Since.IsZero()) values["since"] = {filter.Since.UTC().FormatRFC3339()};
  putPositive(values, "limit", filter.Limit);
  return DoAs<apitypes::HistoryList>(ctx, "GET", withQuery("/v1/history", values));
}

}  // namespace client
