/*
 * Binds the catalog, registered-model, import and copy records to their JSON keys through
 * WIRE_TABLE. Model nests ModelPricing, ModelModalities and ModelDeprecation, and ModelList wraps
 * catalog entries. RegisteredModel nests its ModelRevisionInfo list and the PublishResult records
 * from apitypes/store.h. ModelImport and ModelCopy are request bodies. Only members listed in a
 * table take part in reading and writing, which is how Model's Tenant and IsPlacement stay in
 * memory only.
 */
#include "apitypes/model.h"

namespace apitypes {

// Nearly every field here carries kOmitEmpty. The unflagged ones are Model's Name, ModelList's
// Items, ModelRevisionInfo's Revision, RegisteredModel's Name, Ref and Mode, ModelImport's Name
// and both ModelCopy fields. ModelImport's AccessToken, AccessKeyID and SecretAccessKey have
// entries, so a filled request sends those secrets in its body, while RegisteredModel has no entry
// for them. AccessKeyID is written as accessKeyId. Every ModelPricing price is flagged, which fits
// the header rule that 0 means not charged.
WIRE_TABLE(ModelPricing,
    wire::F<&ModelPricing::InputPer1MTokensEUR>("inputPer1MTokensEUR", wire::kOmitEmpty),
    wire::F<&ModelPricing::OutputPer1MTokensEUR>("outputPer1MTokensEUR", wire::kOmitEmpty),
    wire::F<&ModelPricing::PerSecondEUR>("perSecondEUR", wire::kOmitEmpty),
    wire::F<&ModelPricing::PerCharacterEUR>("perCharacterEUR", wire::kOmitEmpty),
    wire::F<&ModelPricing::PerImageEUR>("perImageEUR", wire::kOmitEmpty),
    wire::F<&ModelPricing::PerQueryEUR>("perQueryEUR", wire::kOmitEmpty))

WIRE_TABLE(ModelModalities,
    wire::F<&ModelModalities::Input>("input", wire::kOmitEmpty),
    wire::F<&ModelModalities::Output>("output", wire::kOmitEmpty))

WIRE_TABLE(ModelDeprecation,
    wire::F<&ModelDeprecation::At>("at", wire::kOmitEmpty),
    wire::F<&ModelDeprecation::Successor>("successor", wire::kOmitEmpty))

// Tenant and IsPlacement stay out of the table: they never reach the wire.
WIRE_TABLE(Model,
    wire::F<&Model::Name>("name"),
    wire::F<&Model::Mode>("mode", wire::kOmitEmpty),
    wire::F<&Model::Runtime>("runtime", wire::kOmitEmpty),
    wire::F<&Model::BaseModel>("baseModel", wire::kOmitEmpty),
    wire::F<&Model::Size>("size", wire::kOmitEmpty),
    wire::F<&Model::ModelCard>("modelCard", wire::kOmitEmpty),
    wire::F<&Model::Adapter>("adapter", wire::kOmitEmpty),
    wire::F<&Model::SupportsVision>("supportsVision", wire::kOmitEmpty),
    wire::F<&Model::Pricing>("pricing", wire::kOmitEmpty),
    wire::F<&Model::PriceSource>("priceSource", wire::kOmitEmpty),
    wire::F<&Model::Visibility>("visibility", wire::kOmitEmpty),
    wire::F<&Model::Source>("source", wire::kOmitEmpty),
    wire::F<&Model::Phase>("phase", wire::kOmitEmpty),
    wire::F<&Model::Revision>("revision", wire::kOmitEmpty),
    wire::F<&Model::Offered>("offered", wire::kOmitEmpty),
    wire::F<&Model::Offers>("offers", wire::kOmitEmpty),
    wire::F<&Model::Location>("location", wire::kOmitEmpty),
    wire::F<&Model::ContextTokens>("contextTokens", wire::kOmitEmpty),
    wire::F<&Model::MaxOutputTokens>("maxOutputTokens", wire::kOmitEmpty),
    wire::F<&Model::Modalities>("modalities", wire::kOmitEmpty),
    wire::F<&Model::Tools>("tools", wire::kOmitEmpty),
    wire::F<&Model::Deprecation>("deprecation", wire::kOmitEmpty))

WIRE_TABLE(ModelList,
    wire::F<&ModelList::Items>("items"))

WIRE_TABLE(ModelRevisionInfo,
    wire::F<&ModelRevisionInfo::Revision>("revision"),
    wire::F<&ModelRevisionInfo::Requested>("requested", wire::kOmitEmpty),
    wire::F<&ModelRevisionInfo::Digest>("digest", wire::kOmitEmpty),
    wire::F<&ModelRevisionInfo::SizeBytes>("sizeBytes", wire::kOmitEmpty),
    wire::F<&ModelRevisionInfo::FileCount>("fileCount", wire::kOmitEmpty),
    wire::F<&ModelRevisionInfo::Cached>("cached", wire::kOmitEmpty),
    wire::F<&ModelRevisionInfo::ReadyAt>("readyAt", wire::kOmitEmpty))

WIRE_TABLE(RegisteredModel,
    wire::F<&RegisteredModel::Name>("name"),
    wire::F<&RegisteredModel::Ref>("ref"),
    wire::F<&RegisteredModel::Mode>("mode"),
    wire::F<&RegisteredModel::Origin>("origin", wire::kOmitEmpty),
    wire::F<&RegisteredModel::Store>("store", wire::kOmitEmpty),
    wire::F<&RegisteredModel::Path>("path", wire::kOmitEmpty),
    wire::F<&RegisteredModel::Credential>("credential", wire::kOmitEmpty),
    wire::F<&RegisteredModel::Files>("files", wire::kOmitEmpty),
    wire::F<&RegisteredModel::Engine>("engine", wire::kOmitEmpty),
    wire::F<&RegisteredModel::Flavor>("flavor", wire::kOmitEmpty),
    wire::F<&RegisteredModel::Visibility>("visibility", wire::kOmitEmpty),
    wire::F<&RegisteredModel::Owner>("owner", wire::kOmitEmpty),
    wire::F<&RegisteredModel::Phase>("phase", wire::kOmitEmpty),
    wire::F<&RegisteredModel::Message>("message", wire::kOmitEmpty),
    wire::F<&RegisteredModel::RequestedRevision>("requestedRevision", wire::kOmitEmpty),
    wire::F<&RegisteredModel::Revision>("revision", wire::kOmitEmpty),
    wire::F<&RegisteredModel::Format>("format", wire::kOmitEmpty),
    wire::F<&RegisteredModel::SizeBytes>("sizeBytes", wire::kOmitEmpty),
    wire::F<&RegisteredModel::FileCount>("fileCount", wire::kOmitEmpty),
    wire::F<&RegisteredModel::ImportedBytes>("importedBytes", wire::kOmitEmpty),
    wire::F<&RegisteredModel::Flavors>("flavors", wire::kOmitEmpty),
    wire::F<&RegisteredModel::Warnings>("warnings", wire::kOmitEmpty),
    wire::F<&RegisteredModel::Revisions>("revisions", wire::kOmitEmpty),
    wire::F<&RegisteredModel::CreatedAt>("createdAt", wire::kOmitEmpty),
    wire::F<&RegisteredModel::ReadyAt>("readyAt", wire::kOmitEmpty),
    wire::F<&RegisteredModel::DeletedAt>("deletedAt", wire::kOmitEmpty),
    wire::F<&RegisteredModel::TrainingJob>("trainingJob", wire::kOmitEmpty),
    wire::F<&RegisteredModel::OriginAvailable>("originAvailable", wire::kOmitEmpty),
    wire::F<&RegisteredModel::OriginMessage>("originMessage", wire::kOmitEmpty),
    wire::F<&RegisteredModel::Publications>("publications", wire::kOmitEmpty))

WIRE_TABLE(ModelImport,
    wire::F<&ModelImport::Name>("name"),
    wire::F<&ModelImport::Source>("source", wire::kOmitEmpty),
    wire::F<&ModelImport::Store>("store", wire::kOmitEmpty),
    wire::F<&ModelImport::Path>("path", wire::kOmitEmpty),
    wire::F<&ModelImport::Revision>("revision", wire::kOmitEmpty),
    wire::F<&ModelImport::Credential>("credential", wire::kOmitEmpty),
    wire::F<&ModelImport::AccessToken>("accessToken", wire::kOmitEmpty),
    wire::F<&ModelImport::AccessKeyID>("accessKeyId", wire::kOmitEmpty),
    wire::F<&ModelImport::SecretAccessKey>("secretAccessKey", wire::kOmitEmpty),
    wire::F<&ModelImport::Files>("files", wire::kOmitEmpty),
    wire::F<&ModelImport::Engine>("engine", wire::kOmitEmpty),
    wire::F<&ModelImport::Flavor>("flavor", wire::kOmitEmpty),
    wire::F<&ModelImport::Visibility>("visibility", wire::kOmitEmpty))

WIRE_TABLE(ModelCopy,
    wire::F<&ModelCopy::Store>("store"),
    wire::F<&ModelCopy::Path>("path"))

}  // namespace apitypes
