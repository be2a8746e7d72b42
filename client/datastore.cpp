// The tenant's own S3 datastore.

#include "client/client.h"

namespace client {

core::Result<apitypes::DatastoreInfo> Client::Datastore(const core::Context& ctx) const {
  return DoAs<apitypes::DatastoreInfo>(ctx, "GET", "/v1/datastore");
}

}  // namespace client
