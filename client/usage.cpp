// The usage report.

#include "client/client.h"
#include "client/page.h"

namespace client {

core::Result<apitypes::UsageReport> Client::UsageWithOptions(const core::Context& ctx,
                                                             const UsageOptions& options) const {
  // The five options are turned into query values one by one through putText. withQuery then
  // attaches them to "/v1/usage" for a single GET.
  core::QueryValues values;
  putText(values, "from", options.From);
  putText(values, "to", options.To);
  putText(values, "groupBy", options.GroupBy);
  putText(values, "tenant", options.Tenant);
  putText(values, "gpuGroupBy", options.GPUGroupBy);
  return DoAs<apitypes::UsageReport>(ctx, "GET", withQuery("/v1/usage", values));
}

core::Result<apitypes::UsageReport> Client::Usage(const core::Context& ctx, std::string_view from, std::string_view to,
                                                  std::string_view groupBy, std::string_view tenant) const {
  // Usage forwards to UsageWithOptions. It copies its four strings into the options and leaves
  // GPUGroupBy empty, so this form never asks for GPU grouping.
  return UsageWithOptions(ctx, UsageOptions{.From = std::string(from),
                                            .To = std::string(to),
                                            .GroupBy = std::string(groupBy),
                                            .Tenant = std::string(tenant),
                                            .GPUGroupBy = ""});
}

}  // namespace client
