// The workspace record, its admin key and its source allowlist.

#include "client/client.h"

namespace client {

core::Result<apitypes::WorkspaceInfo> Client::Workspace(const core::Context& ctx) const {
  return DoAs<apitypes::WorkspaceInfo>(ctx, "GET", "/v1/workspace");
}

core::Result<apitypes::WorkspaceAdminKey> Client::WorkspaceAdminKey(const core::Context& ctx) const {
  return DoAs<apitypes::WorkspaceAdminKey>(ctx, "GET", "/v1/workspace/admin-key");
}

core::Result<apitypes::WorkspaceAccess> Client::WorkspaceAccess(const core::Context& ctx) const {
  return DoAs<apitypes::WorkspaceAccess>(ctx, "GET", "/v1/workspace/access");
}

core::Result<apitypes::WorkspaceAccess> Client::SetWorkspaceAccess(const core::Context& ctx,
                                                                   const apitypes::WorkspaceAccess& access) const {
  // The ranges and the revision they were read at; an absent list goes out
  // as [], never null. The rest is the server's report.
  apitypes::WorkspaceAccess change;
  change.SourceRanges = access.SourceRanges;
  change.SourceRanges.MarkGiven();
  change.Revision = access.Revision;
  return DoAs<apitypes::WorkspaceAccess>(ctx, "PUT", "/v1/workspace/access", &change);
}

}  // namespace client
