#pragma once
// References to places where models and data live, as users type them:
// STORE:PATH for one of the tenant's model stores, and bucket/key (with an
// optional "s3://" in front) for an object or prefix in S3. Several command
// families take them with their own flag name in front of the error.

#include <string>
#include <string_view>

#include "core/error.h"

namespace cli {

struct storeRef {
  std::string store;
  std::string path;
};

/// STORE:PATH cut at the first ":"; the path keeps any further ":" and "/".
/// Fails with "want STORE:PATH, got %q" (the whole input) when either part
/// is empty.
core::Result<storeRef> splitStoreRef(std::string_view ref);

struct s3Ref {
  std::string bucket;
  std::string key;  // an object key, or a prefix that may end in "/"
  std::string endpoint;
};

/// bucket/key after an optional lower-case "s3://", cut at the first "/";
/// `endpoint` comes back unchanged. Fails with "want bucket/key, got %q"
/// (the reference without its prefix) when either part is empty.
core::Result<s3Ref> splitS3(std::string_view ref, std::string_view endpoint);

}  // namespace cli
