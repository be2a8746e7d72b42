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
// becomes the typed client::Error (client/error.h).
//
// Thread-safety: a Client has no lock and may be used by several threads at
// once; it changes only through OnServerVersion, which must be called before
// the client is shared. Copies share the connection pool.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apitypes/addon.h"
#include "apitypes/key.h"
#include "apitypes/model.h"
#include "apitypes/page.h"
#include "apitypes/placement.h"
#include "apitypes/room.h"
#include "apitypes/secret.h"
#include "apitypes/store.h"
#include "apitypes/token.h"
#include "apitypes/training.h"
#include "client/error.h"
#include "client/idempotency.h"
#include "client/page.h"
#include "core/context.h"
#include "core/error.h"
#include "core/url.h"
#include "wire/types.h"

namespace client {

class Client;
class HttpTransport;
class HttpHeaders;
struct HttpRequest;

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

 private:
  friend core::Result<Client> New(std::string_view, std::string_view, std::vector<Option>);
  friend Option WithRetries(int);
  friend Option WithAutoIdempotency();
  friend Option WithDebugLog(DebugWriter);
  friend struct PipelineAccess;  // client/pipeline_access.h: tests
  template <class T>
  friend core::Result<apitypes::Page<T>> listPage(const core::Context&, const Client&, std::string_view,
                                                  const ListOptions&);

  Client() = default;

  /// A request record for Do: any wire record (by pointer), or nullptr.
  struct RequestRecord {
    const wire::TypeOps* type = nullptr;
    const void* value = nullptr;
    RequestRecord() = default;
    RequestRecord(std::nullptr_t) {}
    template <class T>
    RequestRecord(const T* record) : type(wire::TypeOf<T>()), value(record) {}
  };
  /// A result record for Do: any wire record (by pointer), or nullptr.
  struct ResultRecord {
    const wire::TypeOps* type = nullptr;
    void* value = nullptr;
    ResultRecord() = default;
    ResultRecord(std::nullptr_t) {}
    template <class T>
    ResultRecord(T* record) : type(wire::TypeOf<T>()), value(record) {}
  };
  struct Attempt {
    bool retryable = false;
    std::optional<core::Error> error;  // nullopt: success
  };
  using SleepFn = std::function<core::Status(const core::Context&, core::Clock::duration)>;

  /// The pipeline of every JSON call: `method` on `path` (with its query),
  /// `request` encoded once as the body, the answer decoded into `result`.
  core::Status Do(const core::Context& ctx, std::string_view method, std::string_view path,
                  RequestRecord request, ResultRecord result) const;
  /// One attempt of Do with the encoded `body` and idempotency `key`.
  Attempt DoOnce(const core::Context& ctx, std::string_view method, std::string_view path,
                 const std::optional<std::string>& body, std::string_view key, ResultRecord result) const;
  /// The request for base URL + `path` with the bearer token.
  core::Result<HttpRequest> newRequest(const core::Context& ctx, std::string_view method, std::string_view path,
                                       const std::optional<std::string>& body) const;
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
  SleepFn sleep_;  // core::SleepFor, replaced in tests
};

}  // namespace client
