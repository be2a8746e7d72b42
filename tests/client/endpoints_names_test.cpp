// Names and IDs that would retarget a request path ("", "." and "..") are
// refused before anything is sent.

#include <gtest/gtest.h>

#include "tests/client/endpoints_harness.h"
#include "tests/fakes/control_plane.h"

namespace {

using namespace endpoints_test;

// kind is the noun that the refusal message quotes, as in "invalid pod name \"..\"".
struct Refusal {
  std::string kind;  // the noun of the message
  std::function<Summary(const Client&, const std::string&)> run;
};

// One row: the noun and a call with the name `n`.
#define REFUSAL(kind, call)                                                   \
  Refusal {                                                                   \
    kind, [](const Client& c, const std::string& n) { return Outcome(call); } \
  }

// Every row is tried with "", "." and ".." on one shared fake. Each try must fail with the
// client's own message rather than a server answer (AsError is null), and the fake must have seen
// no request at all.
void ExpectRefused(const std::vector<Refusal>& refusals) {
  fakes::ControlPlane cp;
  const Client c = MakeClient(cp.URL());
  int row = 0;
  for (const Refusal& r : refusals) {
    // Copies each literal into a string; within the loop this name hides the harness projection of
    // the same name.
    for (const std::string name : {"", ".", ".."}) {
      SCOPED_TRACE("row " + std::to_string(row) + " (" + r.kind + ") with \"" + name + "\"");
      auto got = r.run(c, name);
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message(), "invalid " + r.kind + " \"" + name + "\"");
      EXPECT_EQ(client::AsError(got.error()), nullptr) << "not an answer of the server";
    }
    ++row;
  }
  EXPECT_EQ(cp.Count(), 0u) << "a refused name reached the server";
}

// PodMetricsWindow is checked with a zero window, which takes the plain metrics path, and with a
// positive one, so both paths must refuse the name.
TEST(EndpointNamesTest, PlacementsPodsCapacityAndRooms) {
  ExpectRefused({
      REFUSAL("placement name", c.GetPlacement(Bg(), n)),
      REFUSAL("placement name", c.CheckPlacementImage(Bg(), n)),
      REFUSAL("placement name", c.UpdatePlacement(Bg(), n, {})),
      REFUSAL("placement name", c.DeletePlacement(Bg(), n)),
      REFUSAL("placement name", c.RollbackPlacement(Bg(), n)),
      REFUSAL("placement name", c.RestartPlacement(Bg(), n)),
      REFUSAL("placement name", c.SuspendPlacement(Bg(), n)),
      REFUSAL("placement name", c.ResumePlacement(Bg(), n)),
      REFUSAL("pod name", c.PodMetrics(Bg(), n)),
      REFUSAL("pod name", c.PodMetricsWindow(Bg(), n, 0s)),
      REFUSAL("pod name", c.PodMetricsWindow(Bg(), n, 1min)),
      REFUSAL("flavor name", c.FlavorSlots(Bg(), n, 1, false)),
      REFUSAL("GPU class name", c.GPUClassSlots(Bg(), n, 1, 1, false)),
      REFUSAL("example name", c.GetExample(Bg(), n)),
      REFUSAL("reservation name", c.GetReservation(Bg(), n)),
      REFUSAL("reservation name", c.DeleteReservation(Bg(), n, true)),
  });
}

// CopyModel must refuse on the model name even though the store and path it is given are valid.
TEST(EndpointNamesTest, TrainingModelsAndStores) {
  ExpectRefused({
      REFUSAL("training job name", c.GetTrainingJob(Bg(), n)),
      REFUSAL("training job name", c.CancelTrainingJob(Bg(), n)),
      REFUSAL("model name", c.GetOwnModel(Bg(), n)),
      REFUSAL("model name", c.SetModelRevision(Bg(), n, "r1")),
      REFUSAL("model name", c.DeleteOwnModel(Bg(), n)),
      REFUSAL("model name", c.CopyModel(Bg(), n, {.Store = "s", .Path = "p"})),
      REFUSAL("model store name", c.GetModelStore(Bg(), n)),
      REFUSAL("model store name", c.DeleteModelStore(Bg(), n)),
      REFUSAL("credential name", c.GetCredential(Bg(), n)),
      REFUSAL("credential name", c.DeleteCredential(Bg(), n)),
  });
}

// PutSecret and BindDomain take the name inside the record, so the check must cover record fields
// as well as plain arguments.
TEST(EndpointNamesTest, AddonsAndTenantAdministration) {
  ExpectRefused({
      REFUSAL("adapter name", c.GetAdapter(Bg(), n)),
      REFUSAL("adapter name", c.DeleteAdapter(Bg(), n)),
      REFUSAL("agent name", c.GetAgent(Bg(), n)),
      REFUSAL("agent name", c.DeleteAgent(Bg(), n)),
      REFUSAL("key name", c.RotateKey(Bg(), n)),
      REFUSAL("key name", c.DeleteKey(Bg(), n)),
      REFUSAL("control token name", c.RotateControlToken(Bg(), n)),
      REFUSAL("control token name", c.DeleteControlToken(Bg(), n)),
      REFUSAL("secret name", c.GetSecret(Bg(), n)),
      REFUSAL("secret name", c.PutSecret(Bg(), apitypes::WorkspaceSecret{.Name = n})),
      REFUSAL("secret name", c.DeleteSecret(Bg(), n)),
      REFUSAL("domain host", c.GetDomain(Bg(), n)),
      REFUSAL("domain host", c.BindDomain(Bg(), apitypes::Domain{.Host = n})),
      REFUSAL("domain host", c.UnbindDomain(Bg(), n)),
      REFUSAL("batch ID", c.GetBatch(Bg(), n)),
  });
}

TEST(EndpointNamesTest, DomainHostsAreCheckedInTheirNormalForm) {
  // Each normalises to "", "." or ".." (blanks cut, one trailing dot
  // dropped); the message quotes the host as given.
  fakes::ControlPlane cp;
  const Client c = MakeClient(cp.URL());
  // " .. " and " . " lose their blanks and "..." loses one trailing dot to become "..", while "  "
  // becomes empty. Here "..." is refused, although a placement name "..." is sent unchanged.
  for (const std::string host : {" .. ", "...", " . ", "..", ".", "  "}) {
    SCOPED_TRACE(host);
    // All three calls must refuse every form, BindDomain through the record's Host.
    for (const auto& got : {Outcome(c.GetDomain(Bg(), host)), Outcome(c.UnbindDomain(Bg(), host)),
                            Outcome(c.BindDomain(Bg(), apitypes::Domain{.Host = host}))}) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message(), "invalid domain host \"" + host + "\"");
    }
  }
  EXPECT_EQ(cp.Count(), 0u);
}

}  // namespace
