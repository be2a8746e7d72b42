#pragma once
// The model catalog (public models and the tenant's own placements and
// adapters) and the tenant's own registered models with their imports and
// copies.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "apitypes/page.h"
#include "apitypes/store.h"  // PublishResult
#include "core/time.h"
#include "wire/types.h"

namespace apitypes {

/// Prices in EUR; each 0 when not charged.
struct ModelPricing {
  double InputPer1MTokensEUR = 0;
  double OutputPer1MTokensEUR = 0;
  double PerSecondEUR = 0;  // per second of audio
  double PerCharacterEUR = 0;
  double PerImageEUR = 0;
  double PerQueryEUR = 0;
};
WIRE_RECORD(ModelPricing);

struct ModelModalities {
  std::vector<std::string> Input;
  std::vector<std::string> Output;
};
WIRE_RECORD(ModelModalities);

struct ModelDeprecation {
  std::string At;  // when the model ends
  std::string Successor;
};
WIRE_RECORD(ModelDeprecation);

/// One entry of the model catalog.
struct Model {
  std::string Name;
  std::string Mode;
  std::string Runtime;
  std::string BaseModel;
  std::string Size;
  std::string ModelCard;
  std::string Adapter;
  bool SupportsVision = false;
  std::optional<ModelPricing> Pricing;
  std::string PriceSource;
  std::string Visibility;
  std::string Source;  // placement or adapter for the tenant's own entries
  std::string Phase;
  std::string Revision;
  std::optional<bool> Offered;
  std::vector<std::string> Offers;
  std::string Location;
  int64_t ContextTokens = 0;
  int64_t MaxOutputTokens = 0;
  std::optional<ModelModalities> Modalities;
  std::optional<bool> Tools;  // absent when unknown
  std::optional<ModelDeprecation> Deprecation;
  // Kept in memory only: never written, and keys of these names are not read.
  std::string Tenant;
  bool IsPlacement = false;
};
WIRE_RECORD(Model);

/// The catalog in one answer.
struct ModelList {
  wire::NullableList<Model> Items;
};
WIRE_RECORD(ModelList);

struct ModelRevisionInfo {
  std::string Revision;
  std::string Requested;
  std::string Digest;
  int64_t SizeBytes = 0;
  int32_t FileCount = 0;
  bool Cached = false;  // held in the platform cache
  std::optional<core::Time> ReadyAt;
};
WIRE_RECORD(ModelRevisionInfo);

/// One of the tenant's own models, imported or registered.
struct RegisteredModel {
  std::string Name;
  std::string Ref;  // the reference orders use for it
  std::string Mode;
  std::string Origin;
  std::string Store;
  std::string Path;
  std::string Credential;
  std::vector<std::string> Files;
  std::string Engine;
  std::string Flavor;
  std::string Visibility;
  std::string Owner;
  std::string Phase;  // Verifying, Importing, Ready or Failed
  std::string Message;
  std::string RequestedRevision;
  std::string Revision;  // the pinned revision
  std::string Format;
  int64_t SizeBytes = 0;
  int32_t FileCount = 0;
  int64_t ImportedBytes = 0;
  std::vector<std::string> Flavors;
  std::vector<std::string> Warnings;
  std::vector<ModelRevisionInfo> Revisions;
  std::optional<core::Time> CreatedAt;
  std::optional<core::Time> ReadyAt;
  std::optional<core::Time> DeletedAt;
  std::string TrainingJob;  // the training job that produced it
  std::optional<bool> OriginAvailable;
  std::string OriginMessage;
  std::vector<PublishResult> Publications;
};
WIRE_RECORD(RegisteredModel);

using RegisteredModelList = Page<RegisteredModel>;

/// The body of model import and register. Its one-time secrets go only to
/// the server.
struct ModelImport {
  std::string Name;
  std::string Source;  // hf://ORG/REPO[@revision] or s3://HOST/BUCKET/PATH
  std::string Store;   // instead of a source
  std::string Path;
  std::string Revision;
  std::string Credential;
  std::string AccessToken;  // one-time Hugging Face token
  std::string AccessKeyID;
  std::string SecretAccessKey;
  std::vector<std::string> Files;
  std::string Engine;
  std::string Flavor;
  std::string Visibility;  // "private" (when empty) or "tenant"
};
WIRE_RECORD(ModelImport);

/// The body of a model copy: the target store and path.
struct ModelCopy {
  std::string Store;
  std::string Path;
};
WIRE_RECORD(ModelCopy);

}  // namespace apitypes
