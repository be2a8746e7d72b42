#pragma once
// The demo platform's training, model and tenant families: training jobs,
// the model catalog and own models, model stores, storage credentials, the
// datastore record, adapters, agents, API keys, control tokens, workspace
// secrets, domains, the workspace and its source allowlist, batch jobs, the
// usage report and the history of changes. Internal to the demo
// (tests/fakes/demo_platform.cpp owns one and serves it under its lock).

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "apitypes/addon.h"
#include "apitypes/batch.h"
#include "apitypes/domain.h"
#include "apitypes/history.h"
#include "apitypes/key.h"
#include "apitypes/model.h"
#include "apitypes/secret.h"
#include "apitypes/store.h"
#include "apitypes/token.h"
#include "apitypes/training.h"
#include "apitypes/access.h"
#include "core/time.h"
#include "core/url.h"
#include "tests/fakes/control_plane.h"

namespace fakes::demo {

/// What the tenant families need to know of the demo around them.
struct TenantSettings {
  std::string publicURL;            // the demo's own base URL (the gateway lives below it)
  apitypes::DatastoreInfo datastore;  // the datastore record (empty: none)
};

/// A generated log line of a workload: `kind` "engine" or "trainer", the
/// line's number and its time.
std::string LogLine(std::string_view kind, int64_t number, const core::Time& at);

/// A log answer: `windowLines` lines up to now, two seconds apart (fewer by
/// the query's tail and sinceTime, and none before `origin` when given, from
/// which lines are numbered), and with follow and `live` a line about every
/// second after them, for `followSeconds` at most or until the reader goes
/// away.
Answer LogAnswer(std::string_view kind, const core::QueryValues& q, const core::Time& now, std::string source,
                 std::string window, int windowLines, bool live, std::optional<core::Time> origin = std::nullopt,
                 int followSeconds = 3600);

class Tenant {
 public:
  Tenant(std::function<core::Time()> now, TenantSettings settings);

  /// The answer of a route of these families; nullopt when the route is
  /// none of theirs. Runs under the platform's lock.
  std::optional<Answer> Serve(const std::string& method, const std::vector<std::string>& seg,
                              const core::QueryValues& q, const std::string& body);
  /// POST /gateway/v1/batches/ID/cancel of the tenant's gateway.
  Answer CancelBatch(const std::string& id);

  /// Notes a change of an order in the history.
  void Record(std::string verb, std::string kind, std::string name, std::string phase, std::string requestID);

 private:
  /// The instants of the seeded records: so many minutes before the demo started.
  struct Ago {
    core::Time now;
    core::Time operator()(int minutes) const { return now.Add(-std::chrono::minutes(minutes)); }
  };
  /// The records the demo starts with, one family after the other.
  void Seed();
  void SeedTraining(const Ago& ago);
  void SeedModels(const Ago& ago);
  void SeedStores(const Ago& ago);
  void SeedAddOns(const Ago& ago);
  void SeedKeys(const Ago& ago);
  void SeedSecrets(const Ago& ago);
  void SeedWorkspace(const Ago& ago);
  void SeedBatches(const Ago& ago);
  void SeedHistory(const Ago& ago);
  void RefreshJob(apitypes::TrainingJob& job);
  void RefreshModel(apitypes::RegisteredModel& model);
  void RefreshAdapter(apitypes::Adapter& adapter);

  std::optional<Answer> Training(const std::string& method, const std::vector<std::string>& seg,
                                 const core::QueryValues& q, const std::string& body);
  std::optional<Answer> Models(const std::string& method, const std::vector<std::string>& seg,
                               const core::QueryValues& q, const std::string& body);
  std::optional<Answer> Stores(const std::string& method, const std::vector<std::string>& seg,
                               const core::QueryValues& q, const std::string& body);
  std::optional<Answer> AddOns(const std::string& method, const std::vector<std::string>& seg,
                               const core::QueryValues& q, const std::string& body);
  std::optional<Answer> Access(const std::string& method, const std::vector<std::string>& seg,
                               const core::QueryValues& q, const std::string& body);
  std::optional<Answer> Secrets(const std::string& method, const std::vector<std::string>& seg,
                                const core::QueryValues& q, const std::string& body);
  std::optional<Answer> Workspace(const std::string& method, const std::vector<std::string>& seg,
                                  const std::string& body);
  std::optional<Answer> Accounting(const std::string& method, const std::vector<std::string>& seg,
                                   const core::QueryValues& q);

  std::string GatewayURL() const { return settings_.publicURL + "/gateway/v1"; }

  std::function<core::Time()> now_;
  TenantSettings settings_;
  std::vector<apitypes::TrainingJob> jobs_;
  std::vector<apitypes::Model> catalog_;
  std::vector<apitypes::RegisteredModel> models_;
  std::vector<apitypes::ModelStore> stores_;
  std::vector<apitypes::StorageCredential> credentials_;
  std::vector<apitypes::Adapter> adapters_;
  std::vector<apitypes::Agent> agents_;
  std::vector<apitypes::ApiKey> keys_;
  std::vector<apitypes::ControlToken> tokens_;
  std::vector<apitypes::WorkspaceSecret> secrets_;
  std::map<std::string, std::map<std::string, std::string>> secretValues_;  // kept, never answered
  std::vector<apitypes::Domain> domains_;
  apitypes::WorkspaceAccess access_;
  int accessRevision_ = 3;
  std::vector<apitypes::Batch> batches_;
  std::vector<apitypes::HistoryEvent> history_;
  std::map<std::string, int64_t> generations_;
  int serial_ = 0;
};

}  // namespace fakes::demo
