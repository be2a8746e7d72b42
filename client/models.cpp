// The model catalog and the tenant's own models.

#include "client/client.h"
#include "client/paging.h"
#include "client/segment.h"

namespace client {
namespace {

// The body of a revision change: the one key "revision", written also when
// empty.
struct RevisionChange {
  // Sent even when empty; the PATCH body holds no other key.
  std::string Revision;
};
WIRE_RECORD(RevisionChange);
WIRE_TABLE(RevisionChange, wire::F<&RevisionChange::Revision>("revision"))

constexpr Collection kOwnModels{.path = "/v1/models/own", .kind = "model name"};

}  // namespace

// A single GET of the whole catalog with no cursor followed; the items of the ModelList are moved
// out as they were read.
core::Result<wire::NullableList<apitypes::Model>> Client::ListModels(const core::Context& ctx) const {
  apitypes::ModelList models;
  TRY(Do(ctx, "GET", "/v1/models", nullptr, &models));
  return std::move(models.Items);
}

core::Result<std::vector<apitypes::RegisteredModel>> Client::ListOwnModels(const core::Context& ctx) const {
  // The path already has a query, so each page's limit and cursor are appended after "&".
  return listAll<apitypes::RegisteredModel>(ctx, *this, "/v1/models?scope=own");
}

core::Result<apitypes::RegisteredModel> Client::ImportModel(const core::Context& ctx,
                                                            const apitypes::ModelImport& import) const {
  // Takes the same ModelImport body as RegisterModel and differs from it only in the path posted
  // to.
  return DoAs<apitypes::RegisteredModel>(ctx, "POST", "/v1/models/import", &import);
}

core::Result<apitypes::RegisteredModel> Client::RegisterModel(const core::Context& ctx,
                                                              const apitypes::ModelImport& import) const {
  return DoAs<apitypes::RegisteredModel>(ctx, "POST", "/v1/models", &import);
}

core::Result<apitypes::RegisteredModel> Client::GetOwnModel(const core::Context& ctx, std::string_view name) const {
  return GetItem<apitypes::RegisteredModel>(ctx, kOwnModels, name);
}

core::Result<apitypes::RegisteredModel> Client::SetModelRevision(const core::Context& ctx, std::string_view name,
                                                                 std::string_view revision) const {
  // A name that Item rejects returns its error before any request is sent.
  const std::string path = TRY(kOwnModels.Item(name));
  const RevisionChange change{.Revision = std::string(revision)};
  return DoAs<apitypes::RegisteredModel>(ctx, "PATCH", path, &change);
}

core::Status Client::DeleteOwnModel(const core::Context& ctx, std::string_view name) const {
  return DeleteItem(ctx, kOwnModels, name);
}

core::Result<apitypes::RegisteredModel> Client::CopyModel(const core::Context& ctx, std::string_view name,
                                                          const apitypes::ModelCopy& copy) const {
  // The copy action is the item path plus "/copy"; the answer is the resulting registered model.
  const std::string path = TRY(kOwnModels.Item(name)) + "/copy";
  return DoAs<apitypes::RegisteredModel>(ctx, "POST", path, &copy);
}

}  // namespace client
