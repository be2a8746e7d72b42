// The model catalog and the tenant's own models.

#include "client/client.h"
#include "client/paging.h"
#include "client/segment.h"

namespace client {
namespace {

// The body of a revision change: the one key "revision", written also when
// empty.
struct RevisionChange {
  std::string Revision;
};
WIRE_RECORD(RevisionChange);
WIRE_TABLE(RevisionChange, wire::F<&RevisionChange::Revision>("revision"))

core::Result<std::string> ownModelPath(std::string_view name) {
  return "/v1/models/own/" + TRY(pathSegment("model name", name));
}

}  // namespace

core::Result<wire::NullableList<apitypes::Model>> Client::ListModels(const core::Context& ctx) const {
  apitypes::ModelList models;
  TRY(Do(ctx, "GET", "/v1/models", nullptr, &models));
  return std::move(models.Items);
}

core::Result<std::vector<apitypes::RegisteredModel>> Client::ListOwnModels(const core::Context& ctx) const {
  return listAll<apitypes::RegisteredModel>(ctx, *this, "/v1/models?scope=own");
}

core::Result<apitypes::RegisteredModel> Client::ImportModel(const core::Context& ctx,
                                                            const apitypes::ModelImport& import) const {
  apitypes::RegisteredModel model;
  TRY(Do(ctx, "POST", "/v1/models/import", &import, &model));
  return model;
}

core::Result<apitypes::RegisteredModel> Client::RegisterModel(const core::Context& ctx,
                                                              const apitypes::ModelImport& import) const {
  apitypes::RegisteredModel model;
  TRY(Do(ctx, "POST", "/v1/models", &import, &model));
  return model;
}

core::Result<apitypes::RegisteredModel> Client::GetOwnModel(const core::Context& ctx, std::string_view name) const {
  const std::string path = TRY(ownModelPath(name));
  apitypes::RegisteredModel model;
  TRY(Do(ctx, "GET", path, nullptr, &model));
  return model;
}

core::Result<apitypes::RegisteredModel> Client::SetModelRevision(const core::Context& ctx, std::string_view name,
                                                                 std::string_view revision) const {
  const std::string path = TRY(ownModelPath(name));
  const RevisionChange change{.Revision = std::string(revision)};
  apitypes::RegisteredModel model;
  TRY(Do(ctx, "PATCH", path, &change, &model));
  return model;
}

core::Status Client::DeleteOwnModel(const core::Context& ctx, std::string_view name) const {
  const std::string path = TRY(ownModelPath(name));
  return Do(ctx, "DELETE", path, nullptr, nullptr);
}

core::Result<apitypes::RegisteredModel> Client::CopyModel(const core::Context& ctx, std::string_view name,
                                                          const apitypes::ModelCopy& copy) const {
  const std::string path = TRY(ownModelPath(name)) + "/copy";
  apitypes::RegisteredModel model;
  TRY(Do(ctx, "POST", path, &copy, &model));
  return model;
}

}  // namespace client
