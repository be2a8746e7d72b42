// The tenant's own S3 datastore.

#include "client/client.h"

namespace client {

core::Result<apitypes::DatastoreInfo> Client::Datastore(const core::Context& ctx) const {
  apitypes::DatastoreInfo info;
  TRY(Do(ctx, "GET", "/v1/datastore", nullptr, &info));
  return info;
}

}  // namespace client
