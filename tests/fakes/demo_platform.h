#pragma once
// A small in-memory platform on the fake control plane, for trying the
// program by hand (halvon-demo-server) and for end-to-end tests that want a
// platform that keeps state rather than scripted answers.
//
//   fakes::ControlPlane plane;
//   fakes::DemoPlatform demo(plane);
//   // halvon-ai flavor list --server <plane.URL()> --token T
//
// It serves a catalog (flavors, GPU classes with free windows, engines,
// measured examples), rooms that can be booked, listed, shown and ended,
// and placements that can be ordered, listed, shown, changed, restarted,
// rolled back and deleted, each with a pod per replica. A new placement is
// Pending for its first ten seconds (by the demo's clock) and Live after.
// Any token is accepted. Nothing is persisted.
//
// Thread-safety: the plane's handlers run on its connection threads; the
// platform's state sits behind one lock.

#include <functional>
#include <memory>

#include "core/time.h"
#include "tests/fakes/control_plane.h"

namespace fakes {

class DemoPlatform {
 public:
  /// Serves the demo on `plane` (every /v1/ path); `now` is the demo's clock.
  explicit DemoPlatform(ControlPlane& plane, std::function<core::Time()> now = &core::Time::Now);
  ~DemoPlatform();
  DemoPlatform(const DemoPlatform&) = delete;
  DemoPlatform& operator=(const DemoPlatform&) = delete;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace fakes
