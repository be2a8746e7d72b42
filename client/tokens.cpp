// Control tokens: credentials for the control plane itself.

#include "client/client.h"
#include "client/paging.h"
#include "client/segment.h"

namespace client {
namespace {

// Token names go through the same refusal and escaping as other collections, reported as an
// invalid "control token name".
constexpr Collection kControlTokens{.path = "/v1/control-tokens", .kind = "control token name"};

}  // namespace

core::Result<std::vector<apitypes::ControlToken>> Client::ListControlTokens(const core::Context& ctx) const {
  return listAll<apitypes::ControlToken>(ctx, *this, kControlTokens.path);
}

core::Result<apitypes::ControlTokenCreated> Client::CreateControlToken(
    const core::Context& ctx, const apitypes::ControlTokenCreateRequest& request) const {
  // The request and reply types differ from the list element ControlToken. A create takes a
  // ControlTokenCreateRequest and returns a ControlTokenCreated.
  return DoAs<apitypes::ControlTokenCreated>(ctx, "POST", kControlTokens.path, &request);
}

core::Result<apitypes::ControlTokenRotateResult> Client::RotateControlToken(const core::Context& ctx,
                                                                            std::string_view name) const {
  // "/rotate" is appended after escaping. A name "a/b" gives "/v1/control-tokens/a%2Fb/rotate", so
  // the slash in the name cannot add a path step.
  const std::string path = TRY(kControlTokens.Item(name)) + "/rotate";
  // No body is sent, and the reply is decoded as a ControlTokenRotateResult.
  return DoAs<apitypes::ControlTokenRotateResult>(ctx, "POST", path);
}

core::Status Client::DeleteControlToken(const core::Context& ctx, std::string_view name) const {
  return DeleteItem(ctx, kControlTokens, name);
}

}  // namespace client
