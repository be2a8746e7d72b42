#pragma once
// The typed client of the platform's control plane: JSON resources under
// /v1/ on one base URL, with a bearer token.
//
//   auto c = client::New(server, token, {client::WithRetries(2), client::WithAutoIdempotency()});
//   if (!c) return core::Fail(c.error());
//   auto page = c->ListPlacementsPage(ctx, {.Limit = 50});
//
// Every JSON call goes through one pipeline (Do): the request record is
// encoded once, create requests get an Idempotency-Key, GET requests and
// keyed creates are retried after transport failures and answers 502, 503
// and 504 (waits of 0.5 s, 1 s, 2 s, 4 s, then 8 s), each attempt has 30 s
// and reads at most 4 MiB of the answer, and every answer of 400 or above
// becomes the typed client::Error (client/error.h), as does a redirect the
// transport did not follow (a refused one is a transport error, never
// retried): only an answer below 300 is a success.
//
// Thread-safety: a Client has no lock and may be used by several threads at
// once; it changes only through OnServerVersion, which must be called before
// the client is shared. Copies share the connection pool.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "apitypes/access.h"
#include "apitypes/addon.h"
#include "apitypes/batch.h"
#include "apitypes/catalog.h"
#include "apitypes/domain.h"
#include "apitypes/example.h"
#include "apitypes/history.h"
#include "apitypes/key.h"
#include "apitypes/metrics.h"
#include "apitypes/model.h"
#include "apitypes/page.h"
#include "apitypes/patch.h"
#include "apitypes/placement.h"
#include "apitypes/platform.h"
#include "apitypes/pod.h"
#include "apitypes/room.h"
#include "apitypes/secret.h"
#include "apitypes/store.h"
#include "apitypes/token.h"
#include "apitypes/training.h"
#include "apitypes/usage.h"
#include "apitypes/workspace.h"
#include "client/endpoint_options.h"
#include "client/error.h"
#include "client/exec.h"
#include "client/idempotency.h"
#include "client/logs.h"
#include "client/page.h"
#include "core/context.h"
#include "core/duration.h"
#include "core/error.h"
#include "core/url.h"
#include "wire/types.h"

namespace client {

class Client;
struct Collection;
class HttpTransport;
class HttpHeaders;
struct HttpRequest;
struct TLSTrust;

/// Changes a Client while New builds it; applied in the order given.
using Option = std::function<void(Client&)>;

/// Receives the debug log, one line per call with its line break. Calls
/// never overlap: the client serialises them.
using DebugWriter = std::function<void(std::string_view line)>;

/// Receives the server's version header; may be called from several threads
/// at once when the client is shared.
using VersionCallback = std::function<void(std::string_view version)>;

/// A client for `server` (one trailing "/" removed) with bearer `token`
/// (empty: no Authorization header). Fails with "no server configured - run
/// 'halvon-ai login' or pass --server" or "invalid server URL %q".
core::Result<Client> New(std::string_view server, std::string_view token, std::vector<Option> options = {});

/// Extra attempts for GET requests and keyed creates; n <= 0 changes nothing.
Option WithRetries(int n);
/// Gives create requests that carry no key of their own a fresh one.
Option WithAutoIdempotency();
/// One line per attempt: "GET /v1/x -> 200 (87ms, request r1)" or
/// "GET /v1/x -> <error>". Never a header value or a body.
Option WithDebugLog(DebugWriter writer);
/// The certificate authorities of every connection of the client: JSON
/// calls, log streams and session websockets (see TLSTrust, client/http.h).
Option WithTLSTrust(TLSTrust trust);
/// The waits between attempts: `sleep(ctx, d)` ends early with the
/// context's error when the context ends. Unset: core::SleepFor.
Option WithSleep(std::function<core::Status(const core::Context&, core::Clock::duration)> sleep);

class Client {
 public:
  /// The base URL as text: scheme, host and base path, without the one
  /// trailing "/" that New removed.
  std::string Server() const;

  /// Sets the receiver of the "X-Halvon-Version" header of every answer.
  void OnServerVersion(VersionCallback callback);

  // ---- One page of a collection (page.cpp) --------------------------------
  // Each is one GET of the collection with the page's query; errors come back
  // unchanged.

  core::Result<apitypes::PlacementList> ListPlacementsPage(const core::Context& ctx, const ListOptions& options) const;
  core::Result<apitypes::TrainingJobList> ListTrainingJobsPage(const core::Context& ctx,
                                                               const ListOptions& options) const;
  core::Result<apitypes::AdapterList> ListAdaptersPage(const core::Context& ctx, const ListOptions& options) const;
  core::Result<apitypes::AgentList> ListAgentsPage(const core::Context& ctx, const ListOptions& options) const;
  core::Result<apitypes::ApiKeyList> ListKeysPage(const core::Context& ctx, const ListOptions& options) const;
  core::Result<apitypes::ControlTokenList> ListControlTokensPage(const core::Context& ctx,
                                                                 const ListOptions& options) const;
  core::Result<apitypes::StorageCredentialList> ListCredentialsPage(const core::Context& ctx,
                                                                    const ListOptions& options) const;
  core::Result<apitypes::ModelStoreList> ListModelStoresPage(const core::Context& ctx,
                                                             const ListOptions& options) const;
  core::Result<apitypes::RegisteredModelList> ListOwnModelsPage(const core::Context& ctx,
                                                                const ListOptions& options) const;
  core::Result<apitypes::ReservationList> ListReservationsPage(const core::Context& ctx,
                                                               const ListOptions& options) const;
  core::Result<apitypes::WorkspaceSecretList> ListSecretsPage(const core::Context& ctx,
                                                              const ListOptions& options) const;

  // ---- Endpoint methods -----------------------------------------------------
  // Each builds its path and query, hands them with its body record to Do and
  // returns the decoded answer. None adds context to an error: the typed API
  // error reaches the caller unchanged, and a missing object is a 404 that
  // IsNotFound recognises. A name or ID that goes into a path is escaped as one
  // segment; an empty one, "." and ".." are refused before any request with
  // "invalid <kind> %q" (for example `invalid placement name ".."`).
  // Attempts follow from method and path (Do): GETs and keyed creates are
  // retried, everything else is sent once.

  // ---- Placements (placements.cpp) ------------------------------------------

  /// Every placement, all pages of GET /v1/model-placements.
  core::Result<std::vector<apitypes::Placement>> ListPlacements(const core::Context& ctx) const;
  /// The pages of ListPlacements (the same requests, order, errors and
  /// bounds), each page's placements handed to `take` as the page is read,
  /// for a caller that keeps less of them than the records; after a failure
  /// the caller drops what it took.
  core::Status WalkPlacements(const core::Context& ctx,
                              const std::function<void(std::vector<apitypes::Placement>&)>& take) const;
  /// GET /v1/model-placements/NAME.
  core::Result<apitypes::Placement> GetPlacement(const core::Context& ctx, std::string_view name) const;
  /// GET /v1/model-placements/NAME?checkImage=true: the placement with a fresh
  /// image update state in its status.
  core::Result<apitypes::Placement> CheckPlacementImage(const core::Context& ctx, std::string_view name) const;
  /// POST /v1/model-placements (a create).
  core::Result<apitypes::Placement> CreatePlacement(const core::Context& ctx,
                                                    const apitypes::Placement& placement) const;
  /// POST /v1/model-placements?dryRun=true (a create; nothing is ordered).
  core::Result<apitypes::DryRunResult> DryRunPlacement(const core::Context& ctx,
                                                       const apitypes::Placement& placement) const;
  /// PATCH /v1/model-placements/NAME with the members `patch` sets.
  core::Result<apitypes::Placement> UpdatePlacement(const core::Context& ctx, std::string_view name,
                                                    const apitypes::PlacementPatch& patch) const;
  /// DELETE /v1/model-placements/NAME.
  core::Status DeletePlacement(const core::Context& ctx, std::string_view name) const;
  /// POST /v1/model-placements/NAME/rollback.
  core::Result<apitypes::Placement> RollbackPlacement(const core::Context& ctx, std::string_view name) const;
  /// POST /v1/model-placements/NAME/restart.
  core::Result<apitypes::Placement> RestartPlacement(const core::Context& ctx, std::string_view name) const;
  /// UpdatePlacement with desiredState "Suspended" alone.
  core::Result<apitypes::Placement> SuspendPlacement(const core::Context& ctx, std::string_view name) const;
  /// UpdatePlacement with desiredState "Running" alone.
  core::Result<apitypes::Placement> ResumePlacement(const core::Context& ctx, std::string_view name) const;

  // ---- Pods (pods.cpp) ------------------------------------------------------

  /// Every pod that `filter` lets through, all pages of GET /v1/pods with the
  /// filter on every page.
  core::Result<std::vector<apitypes::Pod>> ListPods(const core::Context& ctx, const PodListOptions& filter = {}) const;
  /// One page of GET /v1/pods: the filter's values first, then the page's own
  /// filters, per key.
  core::Result<apitypes::PodList> ListPodsPage(const core::Context& ctx, const PodListOptions& filter,
                                               const ListOptions& options) const;
  /// GET /v1/pods/NAME/metrics.
  core::Result<apitypes::PodMetrics> PodMetrics(const core::Context& ctx, std::string_view pod) const;
  /// GET /v1/pods/NAME/metrics?window=W (W as "15m0s"); exactly PodMetrics
  /// when `window` is 0 or negative.
  core::Result<apitypes::PodMetrics> PodMetricsWindow(const core::Context& ctx, std::string_view pod,
                                                      core::Duration window) const;

  // ---- Log streams (logs.cpp) -------------------------------------------------
  // Sent once, without a time limit or a debug line; see client/logs.h. An
  // answer of 300 or above is the typed Error (its body read up to 1 MiB):
  // a stream follows no redirect.

  /// GET /v1/pods/NAME/logs with the query of `options`.
  core::Result<LogStream> StreamPodLogs(const core::Context& ctx, std::string_view pod,
                                        const PodLogOptions& options) const;
  /// GET /v1/model-placements/NAME/logs with the query of `options`.
  core::Result<LogStream> StreamPlacementLogs(const core::Context& ctx, std::string_view placement,
                                              const PlacementLogOptions& options) const;
  /// GET /v1/training-jobs/NAME/logs with the query of `options`.
  core::Result<LogStream> StreamTrainingLog(const core::Context& ctx, std::string_view job,
                                            const PodLogOptions& options) const;
  /// StreamTrainingLog with only follow and tail, as the bare body.
  core::Result<std::unique_ptr<core::Reader>> StreamTrainingLogs(const core::Context& ctx, std::string_view job,
                                                                 bool follow, int64_t tail) const;

  // ---- Pod sessions (exec.cpp) ------------------------------------------------

  /// Runs `options.Command` in the pod over the websocket at
  /// /v1/pods/NAME/exec until the server reports its exit code (the result)
  /// or the session fails ("exec: TEXT" for an error message of the server,
  /// ErrSessionLost for a lost connection, the context's error once `ctx`
  /// ended). Every thread it starts has ended when it returns, and the
  /// connection is closed. The end of `ctx` closes it at once, with a close
  /// frame 1000 first (on the cancelling thread, at most 2 seconds).
  core::Result<int64_t> ExecPod(const core::Context& ctx, std::string_view pod, const ExecOptions& options,
                                const ExecIO& io) const;
  /// A byte stream to `port` of the pod (/v1/pods/NAME/tunnel); `ctx`
  /// bounds the dial only.
  core::Result<std::unique_ptr<Tunnel>> TunnelPod(const core::Context& ctx, std::string_view pod, int port) const;

  // ---- Capacity catalog and prices (capacity.cpp) ---------------------------

  /// GET /v1/compute/flavors.
  core::Result<apitypes::FlavorList> ListFlavors(const core::Context& ctx) const;
  /// GET /v1/compute/flavors/NAME/slots?hours=H[&sameFabricDomain=true].
  core::Result<apitypes::GPUSlotList> FlavorSlots(const core::Context& ctx, std::string_view flavor, int32_t hours,
                                                  bool sameFabricDomain) const;
  /// GET /v1/compute/gpu-classes.
  core::Result<apitypes::GPUClassList> ListGPUClasses(const core::Context& ctx) const;
  /// GET /v1/compute/gpu-classes/NAME/slots?hours=H[&sameFabricDomain=true]&units=U.
  core::Result<apitypes::GPUSlotList> GPUClassSlots(const core::Context& ctx, std::string_view gpuClass,
                                                    int32_t units, int32_t hours, bool sameFabricDomain) const;
  /// GET /v1/engines.
  core::Result<apitypes::EngineList> ListEngines(const core::Context& ctx) const;
  /// The items of GET /v1/examples as decoded: null when the answer has no
  /// "items" (JSON output then prints null, not []).
  core::Result<wire::NullableList<apitypes::Example>> ListExamples(const core::Context& ctx) const;
  /// GET /v1/examples/NAME.
  core::Result<apitypes::Example> GetExample(const core::Context& ctx, std::string_view name) const;
  /// GET /v1/pricing.
  core::Result<apitypes::PricingInfo> Pricing(const core::Context& ctx) const;

  // ---- Rooms (rooms.cpp) ----------------------------------------------------

  /// Every room, all pages of GET /v1/reservations.
  core::Result<std::vector<apitypes::Reservation>> ListReservations(const core::Context& ctx) const;
  /// GET /v1/reservations/NAME.
  core::Result<apitypes::Reservation> GetReservation(const core::Context& ctx, std::string_view name) const;
  /// POST /v1/reservations (a create).
  core::Result<apitypes::Reservation> CreateReservation(const core::Context& ctx,
                                                        const apitypes::Reservation& reservation) const;
  /// POST /v1/reservations?dryRun=true (a create); the answer is the room
  /// itself, without the wrapper the other dry runs have.
  core::Result<apitypes::Reservation> DryRunReservation(const core::Context& ctx,
                                                        const apitypes::Reservation& reservation) const;
  /// DELETE /v1/reservations/NAME, with "?force=true" when `force` is set.
  core::Status DeleteReservation(const core::Context& ctx, std::string_view name, bool force) const;

  // ---- Platform (platform.cpp) ----------------------------------------------

  /// GET /v1/version.
  core::Result<apitypes::VersionInfo> Version(const core::Context& ctx) const;
  /// GET /download/ below the server URL (outside /v1/): the release manifest.
  core::Result<apitypes::CLIRelease> Release(const core::Context& ctx) const;
  /// GET /v1/auth/sso; nullopt without an error when the server answers 404
  /// (it offers no single sign-on).
  core::Result<std::optional<apitypes::SSOInfo>> SSOInfo(const core::Context& ctx) const;
  /// POST /v1/auth/exchange: a platform token for the identity provider's
  /// `accessToken`. Sent once.
  core::Result<apitypes::SSOExchangeResponse> ExchangeSSOToken(const core::Context& ctx,
                                                               std::string_view accessToken) const;

  // ---- Training jobs (training.cpp) -----------------------------------------

  /// Every training job, all pages of GET /v1/training-jobs.
  core::Result<std::vector<apitypes::TrainingJob>> ListTrainingJobs(const core::Context& ctx) const;
  /// GET /v1/training-jobs/NAME.
  core::Result<apitypes::TrainingJob> GetTrainingJob(const core::Context& ctx, std::string_view name) const;
  /// POST /v1/training-jobs (a create).
  core::Result<apitypes::TrainingJob> SubmitTrainingJob(const core::Context& ctx,
                                                        const apitypes::TrainingJob& job) const;
  /// POST /v1/training-jobs?dryRun=true (a create; nothing is submitted).
  core::Result<apitypes::TrainingDryRunResult> DryRunTrainingJob(const core::Context& ctx,
                                                                 const apitypes::TrainingJob& job) const;
  /// DELETE /v1/training-jobs/NAME: the job stops and goes; artifacts stay.
  core::Status CancelTrainingJob(const core::Context& ctx, std::string_view name) const;

  // ---- Models (models.cpp) --------------------------------------------------

  /// The items of GET /v1/models, the catalog in one answer: null when the
  /// answer has no "items".
  core::Result<wire::NullableList<apitypes::Model>> ListModels(const core::Context& ctx) const;
  /// Every own model, all pages of GET /v1/models?scope=own.
  core::Result<std::vector<apitypes::RegisteredModel>> ListOwnModels(const core::Context& ctx) const;
  /// POST /v1/models/import (a create).
  core::Result<apitypes::RegisteredModel> ImportModel(const core::Context& ctx,
                                                      const apitypes::ModelImport& import) const;
  /// POST /v1/models (a create).
  core::Result<apitypes::RegisteredModel> RegisterModel(const core::Context& ctx,
                                                        const apitypes::ModelImport& import) const;
  /// GET /v1/models/own/NAME.
  core::Result<apitypes::RegisteredModel> GetOwnModel(const core::Context& ctx, std::string_view name) const;
  /// PATCH /v1/models/own/NAME with {"revision": `revision`}, also when empty.
  core::Result<apitypes::RegisteredModel> SetModelRevision(const core::Context& ctx, std::string_view name,
                                                           std::string_view revision) const;
  /// DELETE /v1/models/own/NAME.
  core::Status DeleteOwnModel(const core::Context& ctx, std::string_view name) const;
  /// POST /v1/models/own/NAME/copy with the target store and path. Sent once.
  core::Result<apitypes::RegisteredModel> CopyModel(const core::Context& ctx, std::string_view name,
                                                    const apitypes::ModelCopy& copy) const;

  // ---- Model stores (stores.cpp) --------------------------------------------

  /// Every model store, all pages of GET /v1/model-stores.
  core::Result<std::vector<apitypes::ModelStore>> ListModelStores(const core::Context& ctx) const;
  /// POST /v1/model-stores (a create).
  core::Result<apitypes::ModelStore> CreateModelStore(const core::Context& ctx,
                                                      const apitypes::ModelStore& store) const;
  /// GET /v1/model-stores/NAME.
  core::Result<apitypes::ModelStore> GetModelStore(const core::Context& ctx, std::string_view name) const;
  /// DELETE /v1/model-stores/NAME.
  core::Status DeleteModelStore(const core::Context& ctx, std::string_view name) const;

  // ---- Storage credentials (credentials.cpp) --------------------------------

  /// Every storage credential, all pages of GET /v1/credentials.
  core::Result<std::vector<apitypes::StorageCredential>> ListCredentials(const core::Context& ctx) const;
  /// POST /v1/credentials (a create).
  core::Result<apitypes::StorageCredential> CreateCredential(const core::Context& ctx,
                                                             const apitypes::StorageCredential& credential) const;
  /// GET /v1/credentials/NAME.
  core::Result<apitypes::StorageCredential> GetCredential(const core::Context& ctx, std::string_view name) const;
  /// DELETE /v1/credentials/NAME.
  core::Status DeleteCredential(const core::Context& ctx, std::string_view name) const;

  // ---- Tenant datastore (datastore.cpp) -------------------------------------

  /// GET /v1/datastore: endpoint, bucket, region and access keys.
  core::Result<apitypes::DatastoreInfo> Datastore(const core::Context& ctx) const;

  // ---- Adapters (adapters.cpp) ----------------------------------------------

  /// Every adapter, all pages of GET /v1/adapters.
  core::Result<std::vector<apitypes::Adapter>> ListAdapters(const core::Context& ctx) const;
  /// GET /v1/adapters/NAME.
  core::Result<apitypes::Adapter> GetAdapter(const core::Context& ctx, std::string_view name) const;
  /// POST /v1/adapters (a create).
  core::Result<apitypes::Adapter> CreateAdapter(const core::Context& ctx, const apitypes::Adapter& adapter) const;
  /// POST /v1/adapters?dryRun=true (a create; nothing is created).
  core::Result<apitypes::AdapterDryRunResult> DryRunAdapter(const core::Context& ctx,
                                                            const apitypes::Adapter& adapter) const;
  /// DELETE /v1/adapters/NAME.
  core::Status DeleteAdapter(const core::Context& ctx, std::string_view name) const;

  // ---- Agents (agents.cpp) --------------------------------------------------

  /// Every hosted agent, all pages of GET /v1/agents.
  core::Result<std::vector<apitypes::Agent>> ListAgents(const core::Context& ctx) const;
  /// GET /v1/agents/NAME.
  core::Result<apitypes::Agent> GetAgent(const core::Context& ctx, std::string_view name) const;
  /// POST /v1/agents (a create).
  core::Result<apitypes::Agent> CreateAgent(const core::Context& ctx, const apitypes::Agent& agent) const;
  /// POST /v1/agents?dryRun=true (a create; nothing is created).
  core::Result<apitypes::AgentDryRunResult> DryRunAgent(const core::Context& ctx,
                                                        const apitypes::Agent& agent) const;
  /// DELETE /v1/agents/NAME.
  core::Status DeleteAgent(const core::Context& ctx, std::string_view name) const;

  // ---- API keys (keys.cpp) --------------------------------------------------

  /// Every API key, all pages of GET /v1/keys.
  core::Result<std::vector<apitypes::ApiKey>> ListKeys(const core::Context& ctx) const;
  /// POST /v1/keys (a create); the answer carries the new key.
  core::Result<apitypes::ApiKeyCreated> CreateKey(const core::Context& ctx,
                                                  const apitypes::ApiKeyCreateRequest& request) const;
  /// POST /v1/keys/NAME/rotate without a body. Sent once.
  core::Result<apitypes::ApiKeyRotateResult> RotateKey(const core::Context& ctx, std::string_view name) const;
  /// DELETE /v1/keys/NAME.
  core::Status DeleteKey(const core::Context& ctx, std::string_view name) const;

  // ---- Control tokens (tokens.cpp) ------------------------------------------

  /// Every control token, all pages of GET /v1/control-tokens.
  core::Result<std::vector<apitypes::ControlToken>> ListControlTokens(const core::Context& ctx) const;
  /// POST /v1/control-tokens (a create); the answer carries the new token.
  core::Result<apitypes::ControlTokenCreated> CreateControlToken(
      const core::Context& ctx, const apitypes::ControlTokenCreateRequest& request) const;
  /// POST /v1/control-tokens/NAME/rotate without a body. Sent once.
  core::Result<apitypes::ControlTokenRotateResult> RotateControlToken(const core::Context& ctx,
                                                                      std::string_view name) const;
  /// DELETE /v1/control-tokens/NAME.
  core::Status DeleteControlToken(const core::Context& ctx, std::string_view name) const;

  // ---- Workspace secrets (secrets.cpp) --------------------------------------

  /// Every workspace secret, all pages of GET /v1/secrets.
  core::Result<std::vector<apitypes::WorkspaceSecret>> ListSecrets(const core::Context& ctx) const;
  /// GET /v1/secrets/NAME.
  core::Result<apitypes::WorkspaceSecret> GetSecret(const core::Context& ctx, std::string_view name) const;
  /// PUT /v1/secrets/NAME, NAME being `secret.Name`, with the whole record:
  /// it replaces the stored one. The answer carries no data.
  core::Result<apitypes::WorkspaceSecret> PutSecret(const core::Context& ctx,
                                                    const apitypes::WorkspaceSecret& secret) const;
  /// DELETE /v1/secrets/NAME.
  core::Status DeleteSecret(const core::Context& ctx, std::string_view name) const;

  // ---- Domains (domains.cpp) ------------------------------------------------
  // HOST is the host after apitypes::NormalizeDomainHost.

  /// Every domain, all pages of GET /v1/domains.
  core::Result<std::vector<apitypes::Domain>> ListDomains(const core::Context& ctx) const;
  /// GET /v1/domains/HOST.
  core::Result<apitypes::Domain> GetDomain(const core::Context& ctx, std::string_view host) const;
  /// PUT /v1/domains/HOST with a body of the normalised host and the products
  /// of `domain` alone (verified goes out false).
  core::Result<apitypes::Domain> BindDomain(const core::Context& ctx, const apitypes::Domain& domain) const;
  /// DELETE /v1/domains/HOST.
  core::Status UnbindDomain(const core::Context& ctx, std::string_view host) const;

  // ---- Workspace (workspace.cpp) --------------------------------------------

  /// GET /v1/workspace.
  core::Result<apitypes::WorkspaceInfo> Workspace(const core::Context& ctx) const;
  /// GET /v1/workspace/admin-key; 404 when the tenant has no admin identity.
  core::Result<apitypes::WorkspaceAdminKey> WorkspaceAdminKey(const core::Context& ctx) const;
  /// GET /v1/workspace/access.
  core::Result<apitypes::WorkspaceAccess> WorkspaceAccess(const core::Context& ctx) const;
  /// PUT /v1/workspace/access with the source ranges (an absent list as [])
  /// and the revision of `access` alone (callerAllowed goes out false).
  core::Result<apitypes::WorkspaceAccess> SetWorkspaceAccess(const core::Context& ctx,
                                                             const apitypes::WorkspaceAccess& access) const;

  // ---- Batches (batches.cpp) ------------------------------------------------

  /// One page of GET /v1/batches; the caller walks the pages.
  core::Result<apitypes::BatchList> ListBatches(const core::Context& ctx, const BatchListOptions& options = {}) const;
  /// GET /v1/batches/ID.
  core::Result<apitypes::Batch> GetBatch(const core::Context& ctx, std::string_view id) const;
  /// GET /v1/batches/summary with "from" and "to" as far as set (the server
  /// fills an empty period with its default).
  core::Result<apitypes::BatchSummary> BatchSummary(const core::Context& ctx, std::string_view from,
                                                    std::string_view to) const;

  // ---- Usage (usage.cpp) ----------------------------------------------------

  /// GET /v1/usage with the non-empty texts of `options`.
  core::Result<apitypes::UsageReport> UsageWithOptions(const core::Context& ctx, const UsageOptions& options) const;
  /// UsageWithOptions with these four texts and no GPU grouping.
  core::Result<apitypes::UsageReport> Usage(const core::Context& ctx, std::string_view from, std::string_view to,
                                            std::string_view groupBy, std::string_view tenant) const;

  // ---- History (history.cpp) ------------------------------------------------

  /// GET /v1/history: "kind" and "object" as far as set, "since" in UTC
  /// without fraction when not zero, "limit" when above 0.
  core::Result<apitypes::HistoryList> History(const core::Context& ctx, const HistoryQuery& filter = {}) const;

 private:
  friend core::Result<Client> New(std::string_view, std::string_view, std::vector<Option>);
  friend Option WithRetries(int);
  friend Option WithAutoIdempotency();
  friend Option WithDebugLog(DebugWriter);
  friend Option WithTLSTrust(TLSTrust);
  friend Option WithSleep(std::function<core::Status(const core::Context&, core::Clock::duration)>);
  friend struct PipelineAccess;  // client/pipeline_access.h: tests
  template <class T>
  friend core::Result<apitypes::Page<T>> listPage(const core::Context&, const Client&, std::string_view,
                                                  const ListOptions&);
  friend class pageFetcher;  // client/paging.h

  Client() = default;

  /// A wire record for Do, by pointer and its type's description, or
  /// nullptr; `Pointee` is `const void` for a record that is only read.
  template <class Pointee>
  struct RecordPointer {
    const wire::TypeOps* type = nullptr;
    Pointee* value = nullptr;
    RecordPointer() = default;
    RecordPointer(std::nullptr_t) {}
    template <class T>
    RecordPointer(T* record) : type(wire::TypeOf<std::remove_const_t<T>>()), value(record) {}
  };
  /// The request record, sent as the body.
  using RequestRecord = RecordPointer<const void>;
  /// The result record, decoded from the answer.
  using ResultRecord = RecordPointer<void>;
  struct Attempt {
    bool retryable = false;
    std::optional<core::Error> error;  // nullopt: success
  };
  using SleepFn = std::function<core::Status(const core::Context&, core::Clock::duration)>;

  /// The pipeline of every JSON call: `method` on `path` (with its query),
  /// `request` encoded once as the body, the answer decoded into `result`.
  /// With `rawBody` the body of a successful answer lands there as it was
  /// read instead, for the caller to read (a walk over pages reads each body
  /// on its own thread, not on the one that fetched it).
  core::Status Do(const core::Context& ctx, std::string_view method, std::string_view path,
                  RequestRecord request, ResultRecord result, std::string* rawBody = nullptr) const;
  /// Do with the answer decoded into a new `T`, the result of nearly every
  /// endpoint method.
  template <class T>
  core::Result<T> DoAs(const core::Context& ctx, std::string_view method, std::string_view path,
                       RequestRecord request = nullptr) const {
    T result;
    TRY(Do(ctx, method, path, request, &result));
    return result;
  }
  /// GET of the item `name` of `collection` (client/segment.h).
  template <class T>
  core::Result<T> GetItem(const core::Context& ctx, const Collection& collection, std::string_view name) const;
  /// DELETE of the item `name` of `collection`.
  core::Status DeleteItem(const core::Context& ctx, const Collection& collection, std::string_view name) const;
  /// One attempt of Do with the encoded `body` and idempotency `key`.
  Attempt DoOnce(const core::Context& ctx, std::string_view method, std::string_view path,
                 const std::optional<std::string>& body, std::string_view key, ResultRecord result,
                 std::string* rawBody) const;
  /// The request for base URL + `path` with the bearer token.
  core::Result<HttpRequest> newRequest(const core::Context& ctx, std::string_view method, std::string_view path,
                                       const std::optional<std::string>& body) const;
  /// The open answer of GET base URL + `pathAndQuery`: sent once, no time
  /// limit; from 300 on the typed Error instead (no redirect is followed).
  core::Result<LogStream> streamLog(const core::Context& ctx, const std::string& pathAndQuery) const;

  /// The websocket URL of `path` (already escaped) with `query`.
  std::string wsURL(std::string_view path, const core::QueryValues& query) const;
  /// The handshake of a pod session, with the token; a refusal of 400 or
  /// above is the typed API error.
  core::Result<std::unique_ptr<WsConn>> dialSession(const core::Context& ctx, std::string_view path,
                                                    const core::QueryValues& query) const;
  /// Hands the answer's version header to the callback.
  void noteVersion(const HttpHeaders& headers) const;
  /// Writes `line` and a line break to the debug writer, if any.
  void debugf(std::string line) const;

  core::URL base_;
  std::string baseText_;
  std::string token_;
  std::shared_ptr<const HttpTransport> http_;
  VersionCallback onVersion_;
  int retries_ = 0;
  DebugWriter debug_;
  std::shared_ptr<std::mutex> debugMu_;
  bool autoIdempotency_ = false;
  SleepFn sleep_;  // core::SleepFor unless WithSleep gave another
};

}  // namespace client
