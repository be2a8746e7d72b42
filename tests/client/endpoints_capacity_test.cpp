// Capacity catalog, room and platform endpoints against the fake control
// plane.

#include <gtest/gtest.h>

#include "tests/client/endpoints_harness.h"
#include "tests/fakes/control_plane.h"

namespace {

using namespace endpoints_test;

// Joins Flavor and Class with no separator, as each answer here sets only one of them, then Units
// and Hours; fields missing from the answer read as 0, so {"flavor":"f1","hours":4} gives
// "f1/0/4".
std::string Slots(const apitypes::GPUSlotList& s) {
  return s.Flavor + s.Class + "/" + std::to_string(s.Units) + "/" + std::to_string(s.Hours);
}

// Tells a missing items member ("{}" gives "absent") from an empty one ("[]" gives "[]"), so the
// rows can check that the client keeps that difference.
std::string Examples(const wire::NullableList<apitypes::Example>& items) {
  return items.IsNull() ? "absent" : "[" + Names(items) + "]";
}

// Hours always appear, even 0, while sameFabricDomain appears only when true; GPUClassSlots
// likewise always sends units, and keys come out alphabetically (hours, sameFabricDomain, units).
// A space in a path segment becomes %20 and a slash %2F.
TEST(CapacityEndpointsTest, Requests) {
  const Call calls[] = {
      {"ListFlavors",
       [](const Client& c) {
         return Sum(c.ListFlavors(Bg()), [](const apitypes::FlavorList& l) { return Names(l.Items); });
       },
       "GET", "/v1/compute/flavors", "", Attempts::Read, R"({"items":[{"name":"f1"},{"name":"f2"}]})", "f1,f2"},
      {"FlavorSlots with the same fabric domain",
       [](const Client& c) { return Sum(c.FlavorSlots(Bg(), "f1", 4, true), Slots); }, "GET",
       "/v1/compute/flavors/f1/slots?hours=4&sameFabricDomain=true", "", Attempts::Read,
       R"({"flavor":"f1","hours":4,"items":[]})", "f1/0/4"},
      {"FlavorSlots sends 0 hours and no flag",
       [](const Client& c) { return Sum(c.FlavorSlots(Bg(), "f 1", 0, false), Slots); }, "GET",
       "/v1/compute/flavors/f%201/slots?hours=0", "", Attempts::Read, R"({"flavor":"f 1"})", "f 1/0/0"},
      {"ListGPUClasses",
       [](const Client& c) {
         return Sum(c.ListGPUClasses(Bg()), [](const apitypes::GPUClassList& l) { return Names(l.Items); });
       },
       "GET", "/v1/compute/gpu-classes", "", Attempts::Read, R"({"items":[{"name":"c1"}]})", "c1"},
      {"GPUClassSlots in key order",
       [](const Client& c) { return Sum(c.GPUClassSlots(Bg(), "c1", 2, 8, false), Slots); }, "GET",
       "/v1/compute/gpu-classes/c1/slots?hours=8&units=2", "", Attempts::Read, R"({"class":"c1","units":2,"hours":8})",
       "c1/2/8"},
      {"GPUClassSlots with the same fabric domain",
       [](const Client& c) { return Sum(c.GPUClassSlots(Bg(), "c1", 0, 1, true), Slots); }, "GET",
       "/v1/compute/gpu-classes/c1/slots?hours=1&sameFabricDomain=true&units=0", "", Attempts::Read,
       R"({"class":"c1","hours":1})", "c1/0/1"},
      {"ListEngines",
       [](const Client& c) {
         return Sum(c.ListEngines(Bg()), [](const apitypes::EngineList& l) { return Names(l.Items); });
       },
       "GET", "/v1/engines", "", Attempts::Read, R"({"items":[{"name":"vllm"}],"custom":{}})", "vllm"},
      {"ListExamples gives the items", [](const Client& c) { return Sum(c.ListExamples(Bg()), Examples); }, "GET",
       "/v1/examples", "", Attempts::Read, R"({"items":[{"name":"a"},{"name":"b"},{"name":"c"}]})", "[a,b,c]"},
      {"ListExamples of an empty list", [](const Client& c) { return Sum(c.ListExamples(Bg()), Examples); }, "GET",
       "/v1/examples", "", Attempts::Read, R"({"items":[]})", "[]"},
      {"ListExamples without items", [](const Client& c) { return Sum(c.ListExamples(Bg()), Examples); }, "GET",
       "/v1/examples", "", Attempts::Read, "{}", "absent"},
      {"GetExample",
       [](const Client& c) {
         return Sum(c.GetExample(Bg(), "llama/8b"), [](const apitypes::Example& e) { return e.Name; });
       },
       "GET", "/v1/examples/llama%2F8b", "", Attempts::Read, R"({"name":"llama/8b"})", "llama/8b"},
      {"Pricing",
       [](const Client& c) { return Sum(c.Pricing(Bg()), [](const apitypes::PricingInfo& p) { return p.Currency; }); },
       "GET", "/v1/pricing", "", Attempts::Read, R"({"currency":"EUR"})", "EUR"},
  };
  RunCalls(calls);
}

// A 403 on the example list must come back as the bare error, with no list, still carrying the
// server's status.
TEST(CapacityEndpointsTest, FailedExampleListGivesTheErrorAlone) {
  fakes::ControlPlane cp;
  cp.On("GET", "/v1/examples").Reply(403, R"({"error":"forbidden"})");
  const Client c = MakeClient(cp.URL());
  auto got = c.ListExamples(Bg());
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(client::StatusCode(got.error()), 403);
}

// The same record is the call's argument and, through Encoded, the wanted body, so the sent body
// must equal the pipeline's own encoding of it.
apitypes::Reservation Room() {
  apitypes::Reservation r;
  r.Name = "r1";
  r.Flavor = "h100x8";
  return r;
}

// Listing adds limit=100; create and dry run are Create rows, so they must carry an
// Idempotency-Key and be retried after the 503; deletes are Once rows, force adds force=true, and
// a delete answered with an empty body still counts as ok.
TEST(RoomEndpointsTest, Requests) {
  // Within this test this projection hides the harness's generic name.
  const auto name = [](const apitypes::Reservation& r) { return r.Name; };
  const std::string room = R"({"name":"r1","flavor":"h100x8"})";
  const Call calls[] = {
      {"ListReservations", [](const Client& c) { return Sum(c.ListReservations(Bg()), Names<apitypes::Reservation>); },
       "GET", "/v1/reservations?limit=100", "", Attempts::Read, R"({"items":[{"name":"r1"},{"name":"r2"}]})", "r1,r2"},
      {"GetReservation", [=](const Client& c) { return Sum(c.GetReservation(Bg(), "r1"), name); }, "GET",
       "/v1/reservations/r1", "", Attempts::Read, room, "r1"},
      {"CreateReservation", [=](const Client& c) { return Sum(c.CreateReservation(Bg(), Room()), name); }, "POST",
       "/v1/reservations", Encoded(Room()), Attempts::Create, room, "r1"},
      {"DryRunReservation answers the bare room",
       [=](const Client& c) { return Sum(c.DryRunReservation(Bg(), Room()), name); }, "POST",
       "/v1/reservations?dryRun=true", Encoded(Room()), Attempts::Create, room, "r1"},
      {"DeleteReservation", [](const Client& c) { return Sum(c.DeleteReservation(Bg(), "r1", false)); }, "DELETE",
       "/v1/reservations/r1", "", Attempts::Once, "", "ok"},
      {"DeleteReservation with force", [](const Client& c) { return Sum(c.DeleteReservation(Bg(), "r1", true)); },
       "DELETE", "/v1/reservations/r1?force=true", "", Attempts::Once, R"({"deleted":true})", "ok"},
  };
  RunCalls(calls);
}

// Release lives at /download/ rather than under /v1/; SSOInfo yields an optional record,
// summarised as "none" when empty; the token exchange posts the token as accessToken and is a Once
// row, so the 503 ends it.
TEST(PlatformEndpointsTest, Requests) {
  const Call calls[] = {
      {"Version",
       [](const Client& c) {
         return Sum(c.Version(Bg()), [](const apitypes::VersionInfo& v) { return v.Version + "/" + v.APIVersion; });
       },
       "GET", "/v1/version", "", Attempts::Read, R"({"version":"1.2.3","apiVersion":"v1"})", "1.2.3/v1"},
      {"Release is outside /v1/",
       [](const Client& c) { return Sum(c.Release(Bg()), [](const apitypes::CLIRelease& r) { return r.Version; }); },
       "GET", "/download/", "", Attempts::Read, R"({"version":"v0.9.0","artifacts":[]})", "v0.9.0"},
      {"SSOInfo",
       [](const Client& c) {
         return Sum(c.SSOInfo(Bg()),
                    [](const std::optional<apitypes::SSOInfo>& i) { return i ? i->Issuer : std::string("none"); });
       },
       "GET", "/v1/auth/sso", "", Attempts::Read, R"({"issuer":"https://id.example"})", "https://id.example"},
      {"ExchangeSSOToken",
       [](const Client& c) {
         return Sum(c.ExchangeSSOToken(Bg(), "idp-token"),
                    [](const apitypes::SSOExchangeResponse& r) { return r.Token + "/" + r.Tenant; });
       },
       "POST", "/v1/auth/exchange", R"({"accessToken":"idp-token"})", Attempts::Once,
       R"({"token":"pt","tenant":"acme","subject":"u","expiresAt":"2025-01-01T00:00:00Z"})", "pt/acme"},
  };
  RunCalls(calls);
}

// With a base URL of /base/, the release path is resolved below that base rather than at the host
// root, so the request goes to /base/download/.
TEST(PlatformEndpointsTest, ReleaseIsBelowTheServersBasePath) {
  fakes::ControlPlane cp;
  // The route includes the base path, so a request to /download/ at the root would find no route
  // and get the fake's 404.
  cp.On("GET", "/base/download/").Reply(200, R"({"version":"v1"})");
  const Client c = MakeClient(cp.URL() + "/base/");
  auto got = c.Release(Bg());
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(cp.Last().target, "/base/download/");
}

// Only 404 becomes a successful empty result; 500 and 401 stay errors whose message joins the
// server's error text with its status, for example "no (HTTP 500)".
TEST(PlatformEndpointsTest, SSOInfoTurnsOnly404IntoNoRecord) {
  struct Case {
    int status;
    bool wantError;
  };
  for (const Case& tc : {Case{404, false}, Case{500, true}, Case{401, true}}) {
    SCOPED_TRACE(tc.status);
    // A fresh fake for each case keeps one status's reply from reaching the next case.
    fakes::ControlPlane cp;
    cp.On("GET", "/v1/auth/sso").Reply(tc.status, R"({"error":"no"})");
    const Client c = MakeClient(cp.URL());
    auto got = c.SSOInfo(Bg());
    if (tc.wantError) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(client::StatusCode(got.error()), tc.status);
      EXPECT_EQ(got.error().message(), "no (HTTP " + std::to_string(tc.status) + ")");
    } else {
      ASSERT_TRUE(got.has_value()) << got.error().message();
      // The outer result succeeded and the inner optional is empty, meaning no SSO record.
      EXPECT_FALSE(got->has_value());
    }
  }
}

}  // namespace
