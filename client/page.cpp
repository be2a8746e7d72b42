/*
 * Builds the query strings of list requests and fetches one page of each cursor-paged collection.
 * query turns a ListOptions into query values, withQuery attaches them to a path, and the put
 * helpers let endpoint methods add single keys. Each page method of Client passes its collection
 * path and options to listPage, which makes one GET and returns the page with its nextCursor; the
 * caller sends that cursor back in options.Cursor for the next page.
 */
#include "client/page.h"

#include "client/paging.h"

namespace client {

core::QueryValues query(const ListOptions& options) {
  core::QueryValues values;
  // Keys come out in the map's order, and values[key] is touched only for a non-empty text, so a
  // filter key whose texts are all empty never appears in the query.
  for (const auto& [key, texts] : options.Filters) {
    for (const std::string& text : texts) {
      if (!text.empty()) values[key].push_back(text);
    }
  }
  // Assigned after the filter loop, so these replace a filter of the same name; a Limit of 0 or
  // less leaves the page size to the server.
  if (options.Limit > 0) values["limit"] = {std::to_string(options.Limit)};
  if (!options.Cursor.empty()) values["cursor"] = {options.Cursor};
  return values;
}

std::string withQuery(std::string_view path, const core::QueryValues& values) {
  std::string encoded = core::EncodeQuery(values);
  std::string out(path);
  // An empty encoding means no values at all, so no stray "?" is added.
  if (encoded.empty()) return out;
  // Example: "/v1/pods" with limit=100 gives "/v1/pods?limit=100", while "/v1/models?scope=own"
  // gives "/v1/models?scope=own&limit=100".
  out.push_back(path.find('?') == std::string_view::npos ? '?' : '&');
  out.append(encoded);
  return out;
}

void putText(core::QueryValues& values, std::string_view key, std::string_view text) {
  if (!text.empty()) values[std::string(key)] = {std::string(text)};
}

void putPositive(core::QueryValues& values, std::string_view key, int64_t number) {
  // A negative number is dropped just like 0; a positive one goes out as decimal text.
  if (number > 0) values[std::string(key)] = {std::to_string(number)};
}

void putSwitch(core::QueryValues& values, std::string_view key, bool on) {
  // Off sends nothing rather than "false", so the server's default applies.
  if (on) values[std::string(key)] = {"true"};
}

core::Result<apitypes::PlacementList> Client::ListPlacementsPage(const core::Context& ctx,
                                                                 const ListOptions& options) const {
  return listPage<apitypes::Placement>(ctx, *this, "/v1/model-placements", options);
}

core::Result<apitypes::TrainingJobList> Client::ListTrainingJobsPage(const core::Context& ctx,
                                                                     const ListOptions& options) const {
  return listPage<apitypes::TrainingJob>(ctx, *this, "/v1/training-jobs", options);
}

core::Result<apitypes::AdapterList> Client::ListAdaptersPage(const core::Context& ctx,
                                                             const ListOptions& options) const {
  return listPage<apitypes::Adapter>(ctx, *this, "/v1/adapters", options);
}

core::Result<apitypes::AgentList> Client::ListAgentsPage(const core::Context& ctx, const ListOptions& options) const {
  return listPage<apitypes::Agent>(ctx, *this, "/v1/agents", options);
}

core::Result<apitypes::ApiKeyList> Client::ListKeysPage(const core::Context& ctx, const ListOptions& options) const {
  return listPage<apitypes::ApiKey>(ctx, *this, "/v1/keys", options);
}

core::Result<apitypes::ControlTokenList> Client::ListControlTokensPage(const core::Context& ctx,
                                                                       const ListOptions& options) const {
  return listPage<apitypes::ControlToken>(ctx, *this, "/v1/control-tokens", options);
}

core::Result<apitypes::StorageCredentialList> Client::ListCredentialsPage(const core::Context& ctx,
                                                                          const ListOptions& options) const {
  return listPage<apitypes::StorageCredential>(ctx, *this, "/v1/credentials", options);
}

core::Result<apitypes::ModelStoreList> Client::ListModelStoresPage(const core::Context& ctx,
                                                                   const ListOptions& options) const {
  return listPage<apitypes::ModelStore>(ctx, *this, "/v1/model-stores", options);
}

core::Result<apitypes::RegisteredModelList> Client::ListOwnModelsPage(const core::Context& ctx,
                                                                      const ListOptions& options) const {
  // The path already carries scope=own, so withQuery joins the page query with "&".
  return listPage<apitypes::RegisteredModel>(ctx, *this, "/v1/models?scope=own", options);
}

core::Result<apitypes::ReservationList> Client::ListReservationsPage(const core::Context& ctx,
                                                                     const ListOptions& options) const {
  return listPage<apitypes::Reservation>(ctx, *this, "/v1/reservations", options);
}

core::Result<apitypes::WorkspaceSecretList> Client::ListSecretsPage(const core::Context& ctx,
                                                                    const ListOptions& options) const {
  return listPage<apitypes::WorkspaceSecret>(ctx, *this, "/v1/secrets", options);
}

}  // namespace client
