#pragma once
// Model stores and storage credentials that the tenant brings, the tenant's
// S3 datastore, and the result of one delivery into a store.

#include <optional>
#include <string>

#include "apitypes/page.h"
#include "core/time.h"
#include "wire/types.h"

namespace apitypes {

struct ModelStoreS3 {
  std::string Endpoint;  // https://HOST with an optional port
  std::string Bucket;
  std::string Region;
  std::string Prefix;  // key prefix inside the bucket
};
WIRE_RECORD(ModelStoreS3);

/// What the platform's probe found a store can do; all four always written.
struct StoreCapabilities {
  bool Read = false;
  bool Write = false;
  bool List = false;
  bool ImmutableRevision = false;
};
WIRE_RECORD(StoreCapabilities);

struct ModelStore {
  std::string Name;
  std::string Type;  // "s3" or "huggingface"
  std::string Credential;
  std::optional<ModelStoreS3> S3;
  std::string Owner;
  std::string Phase;
  std::string Message;
  std::optional<StoreCapabilities> Capabilities;
  std::optional<core::Time> CreatedAt;
};
WIRE_RECORD(ModelStore);

using ModelStoreList = Page<ModelStore>;

/// A stored credential. The secret values go to the server on create and
/// never come back; answers carry the fingerprint instead.
struct StorageCredential {
  std::string Name;
  std::string Type;   // "huggingface" or "s3"
  std::string Token;  // the Hugging Face token
  std::string AccessKeyID;
  std::string SecretAccessKey;
  std::string Owner;
  std::string Phase;
  std::string Message;
  std::string Fingerprint;
  std::optional<core::Time> CreatedAt;
};
WIRE_RECORD(StorageCredential);

using StorageCredentialList = Page<StorageCredential>;

/// Drops the token and the secret access key an answer may carry, so that
/// a printed record shows neither.
void ClearSecretValues(StorageCredential& credential);

/// The tenant's S3 datastore and its key pair.
struct DatastoreInfo {
  std::string Endpoint;
  std::string Bucket;
  std::string Region;
  std::string AccessKey;
  std::string SecretKey;
};
WIRE_RECORD(DatastoreInfo);

/// One delivery to a store: of a training artifact or a copy of an own model.
struct PublishResult {
  std::string Store;
  std::string Path;
  std::string State;  // "Published" when delivered, "Failed" when not
  std::string Revision;
  std::string Reason;
  std::string Message;
  std::optional<core::Time> PublishedAt;
};
WIRE_RECORD(PublishResult);

}  // namespace apitypes
