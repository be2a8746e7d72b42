#pragma once
// A small in-memory platform on the fake control plane, for trying the
// program by hand (halvon-demo-server) and for end-to-end tests that want a
// platform that keeps state rather than scripted answers.
//
//   fakes::ControlPlane plane;
//   fakes::DemoPlatform demo(plane);
//   // halvon-ai flavor list --server <plane.URL()> --token T
//
// It serves every route of the API client: a catalog (flavors, GPU classes
// with free windows, engines, measured examples, prices), rooms, and
// placements that can be ordered, listed, shown, changed, restarted, rolled
// back and deleted, each with a pod per replica whose metrics (with a
// history for sparklines) and logs (a stored window and a followed stream
// of about a line a second) move with the clock; training jobs that run for
// a minute and publish an adapter; models, model stores, credentials, the
// datastore record, adapters, agents, API keys, control tokens, workspace
// secrets (values kept, never answered), domains, the workspace and its
// source allowlist, batch jobs, a usage report and the history of changes;
// dry runs of every create, idempotency keys on creates (the same key and
// body answer the first result again); the version, a release list that
// offers only that version, and a browser login whose device code approves
// itself after a few seconds. A new placement is Pending for its first ten
// seconds (by the demo's clock) and Live after. Any token is accepted.
// Nothing is persisted. Exec and tunnel sessions and the datastore's S3
// endpoint are the demo server's (tests/fakes/demo_server.h).
//
// Thread-safety: the plane's handlers run on its connection threads; the
// platform's state sits behind one lock.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "apitypes/store.h"

#include "core/time.h"
#include "tests/fakes/control_plane.h"

namespace fakes {

class DemoPlatform {
 public:
  struct Options {
    /// The version the platform reports and offers as the only release.
    std::string version = "v0.58.0";
    /// The datastore record's S3 endpoint and keys (empty: no datastore).
    apitypes::DatastoreInfo datastore;
    /// The URL clients reach the demo at (empty: the plane's own).
    std::string publicURL;
  };

  /// Serves the demo on `plane` (every /v1/ path, /download/, the login's
  /// /idp/ and the gateway's /gateway/); `now` is the demo's clock.
  explicit DemoPlatform(ControlPlane& plane, std::function<core::Time()> now = &core::Time::Now);
  DemoPlatform(ControlPlane& plane, Options options, std::function<core::Time()> now = &core::Time::Now);
  ~DemoPlatform();
  DemoPlatform(const DemoPlatform&) = delete;
  DemoPlatform& operator=(const DemoPlatform&) = delete;

  /// The phase of pod `name` ("Running", "Pending"); nullopt when there is no such pod.
  std::optional<std::string> PodPhase(const std::string& name) const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace fakes
