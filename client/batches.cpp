// Batch jobs. They page by the last job's ID, not by cursor: one call is one
// page, and the caller asks again with After set to the page's LastID.

#include "client/client.h"
#include "client/page.h"
#include "client/segment.h"
#include "core/quote.h"

namespace client {

core::Result<apitypes::BatchList> Client::ListBatches(const core::Context& ctx, const BatchListOptions& options) const {
  core::QueryValues values;
  putText(values, "status", options.Status);
  putText(values, "from", options.From);
  putText(values, "to", options.To);
  putText(values, "after", options.After);
  putPositive(values, "limit", options.Limit);
  return DoAs<apitypes::BatchList>(ctx, "GET", withQuery("/v1/batches", values));
}

core::Result<apitypes::Batch> Client::GetBatch(const core::Context& ctx, std::string_view id) const {
  // "summary" names the route of BatchSummary, whose answer would read as an
  // empty batch.
  if (id == "summary") return core::Fail("invalid batch ID " + core::Quote(id));
  return GetItem<apitypes::Batch>(ctx, {.path = "/v1/batches", .kind = "batch ID"}, id);
}

core::Result<apitypes::BatchSummary> Client::BatchSummary(const core::Context& ctx, std::string_view from,
                                                          std::string_view to) const {
  core::QueryValues values;
  putText(values, "from", from);
  putText(values, "to", to);
  return DoAs<apitypes::BatchSummary>(ctx, "GET", withQuery("/v1/batches/summary", values));
}

}  // namespace client
