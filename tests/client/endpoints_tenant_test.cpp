// Adapter, agent, API key, control token, workspace secret, domain and
// workspace endpoints against the fake control plane.

#include <gtest/gtest.h>

#include "tests/client/endpoints_harness.h"
#include "tests/fakes/control_plane.h"

namespace {

using namespace endpoints_test;

// Each Call entry pairs a client call, reduced by Sum to a string, with the request the fake
// control plane should see (method, target, body), the attempt kind, the canned reply and the
// summary expected from that reply; RunCalls runs the whole table. Lists add limit=100 to the
// target. Each dry run POSTs the same encoded record as its create, with dryRun=true added.
TEST(AddonEndpointsTest, Requests) {
  // The record is captured by value in the create and dry-run lambdas, and Encoded(adapter) is the
  // body both calls must send.
  apitypes::Adapter adapter;
  adapter.Name = "lora-1";
  adapter.TrainingJobRef = "ft-1";
  adapter.PlacementRef = "p1";
  apitypes::Agent agent;
  agent.Name = "helper";
  agent.Model = "chat";
  const Call calls[] = {
      {"ListAdapters", [](const Client& c) { return Sum(c.ListAdapters(Bg()), Names<apitypes::Adapter>); }, "GET",
       "/v1/adapters?limit=100", "", Attempts::Read, kTwo, "a,b"},
      {"GetAdapter", [](const Client& c) { return Sum(c.GetAdapter(Bg(), "lora-1"), name); }, "GET",
       "/v1/adapters/lora-1", "", Attempts::Read, kAnswer, "ans"},
      {"CreateAdapter", [adapter](const Client& c) { return Sum(c.CreateAdapter(Bg(), adapter), name); }, "POST",
       "/v1/adapters", Encoded(adapter), Attempts::Create, kAnswer, "ans"},
      {"DryRunAdapter",
       [adapter](const Client& c) {
         // The dry-run reply nests the adapter under "adapter", so the summary reads
         // r.Adapter.Name; the expected "lora-1" comes from that nested object, and the reply's
         // "rendered" part is not read.
         return Sum(c.DryRunAdapter(Bg(), adapter),
                    [](const apitypes::AdapterDryRunResult& r) { return r.Adapter.Name; });
       },
       "POST", "/v1/adapters?dryRun=true", Encoded(adapter), Attempts::Create,
       R"({"adapter":{"name":"lora-1"},"rendered":{}})", "lora-1"},
      {"DeleteAdapter", [](const Client& c) { return Sum(c.DeleteAdapter(Bg(), "lora-1")); }, "DELETE",
       "/v1/adapters/lora-1", "", Attempts::Once, "", "ok"},
      {"ListAgents", [](const Client& c) { return Sum(c.ListAgents(Bg()), Names<apitypes::Agent>); }, "GET",
       "/v1/agents?limit=100", "", Attempts::Read, kTwo, "a,b"},
      {"GetAgent", [](const Client& c) { return Sum(c.GetAgent(Bg(), "helper"), name); }, "GET", "/v1/agents/helper",
       "", Attempts::Read, kAnswer, "ans"},
      {"CreateAgent", [agent](const Client& c) { return Sum(c.CreateAgent(Bg(), agent), name); }, "POST", "/v1/agents",
       Encoded(agent), Attempts::Create, kAnswer, "ans"},
      {"DryRunAgent",
       [agent](const Client& c) {
         return Sum(c.DryRunAgent(Bg(), agent), [](const apitypes::AgentDryRunResult& r) { return r.Agent.Name; });
       },
       "POST", "/v1/agents?dryRun=true", Encoded(agent), Attempts::Create,
       R"({"agent":{"name":"helper","model":"chat"},"rendered":{}})", "helper"},
      {"DeleteAgent", [](const Client& c) { return Sum(c.DeleteAgent(Bg(), "helper")); }, "DELETE", "/v1/agents/helper",
       "", Attempts::Once, "", "ok"},
  };
  RunCalls(calls);
}

// Keys and control tokens share one shape: list, create, rotate and delete. The rotate POSTs are
// given Attempts::Once rather than Attempts::Create, as their labels say, so the table treats them
// apart from the creates.
TEST(KeyEndpointsTest, Requests) {
  apitypes::ApiKeyCreateRequest key;
  key.Name = "ci";
  key.Team = "ml";
  apitypes::ControlTokenCreateRequest token;
  token.Name = "deployer";
  token.Permissions = {"placements:write"};
  // Generic so one lambda serves both the key and the control-token create replies:
  // {"name":"ci","token":"sk-1"} gives "ci/sk-1".
  const auto created = [](const auto& r) { return r.Name + "/" + r.Token; };
  // Reads only name and rotation, so the token in the control-token rotate reply plays no part:
  // rotation 1 gives "deployer/1".
  const auto rotated = [](const auto& r) { return r.Name + "/" + std::to_string(r.Rotation); };
  const Call calls[] = {
      {"ListKeys", [](const Client& c) { return Sum(c.ListKeys(Bg()), Names<apitypes::ApiKey>); }, "GET",
       "/v1/keys?limit=100", "", Attempts::Read, kTwo, "a,b"},
      {"CreateKey", [=](const Client& c) { return Sum(c.CreateKey(Bg(), key), created); }, "POST", "/v1/keys",
       Encoded(key), Attempts::Create, R"({"name":"ci","token":"sk-1"})", "ci/sk-1"},
      {"RotateKey is not a create", [=](const Client& c) { return Sum(c.RotateKey(Bg(), "ci"), rotated); }, "POST",
       "/v1/keys/ci/rotate", "", Attempts::Once, R"({"name":"ci","rotation":2})", "ci/2"},
      {"DeleteKey", [](const Client& c) { return Sum(c.DeleteKey(Bg(), "ci")); }, "DELETE", "/v1/keys/ci", "",
       Attempts::Once, "", "ok"},
      {"ListControlTokens",
       [](const Client& c) { return Sum(c.ListControlTokens(Bg()), Names<apitypes::ControlToken>); }, "GET",
       "/v1/control-tokens?limit=100", "", Attempts::Read, kTwo, "a,b"},
      {"CreateControlToken", [=](const Client& c) { return Sum(c.CreateControlToken(Bg(), token), created); }, "POST",
       "/v1/control-tokens", Encoded(token), Attempts::Create, R"({"name":"deployer","token":"ct-1"})",
       "deployer/ct-1"},
      {"RotateControlToken is not a create",
       [=](const Client& c) { return Sum(c.RotateControlToken(Bg(), "deployer"), rotated); }, "POST",
       "/v1/control-tokens/deployer/rotate", "", Attempts::Once, R"({"name":"deployer","token":"ct-2","rotation":1})",
       "deployer/1"},
      {"DeleteControlToken", [](const Client& c) { return Sum(c.DeleteControlToken(Bg(), "deployer")); }, "DELETE",
       "/v1/control-tokens/deployer", "", Attempts::Once, "", "ok"},
  };
  RunCalls(calls);
}

// The secret is sent whole on PUT, data values included, while the replies carry only key names;
// the path segment comes from secret.Name, so no separate name argument exists.
TEST(SecretEndpointsTest, Requests) {
  apitypes::WorkspaceSecret secret;
  secret.Name = "db-pass";
  secret.Kind = "env";
  secret.Data = {{"PASSWORD", "hunter2"}};
  const Call calls[] = {
      {"ListSecrets", [](const Client& c) { return Sum(c.ListSecrets(Bg()), Names<apitypes::WorkspaceSecret>); }, "GET",
       "/v1/secrets?limit=100", "", Attempts::Read, kTwo, "a,b"},
      {"GetSecret", [](const Client& c) { return Sum(c.GetSecret(Bg(), "db-pass"), name); }, "GET",
       "/v1/secrets/db-pass", "", Attempts::Read, R"({"name":"db-pass","keys":["PASSWORD"]})", "db-pass"},
      {"PutSecret names the path from the record and sends it whole",
       [secret](const Client& c) { return Sum(c.PutSecret(Bg(), secret), name); }, "PUT", "/v1/secrets/db-pass",
       R"({"name":"db-pass","kind":"env","data":{"PASSWORD":"hunter2"}})", Attempts::Once,
       R"({"name":"db-pass","keys":["PASSWORD"]})", "db-pass"},
      {"DeleteSecret", [](const Client& c) { return Sum(c.DeleteSecret(Bg(), "db-pass")); }, "DELETE",
       "/v1/secrets/db-pass", "", Attempts::Once, "", "ok"},
  };
  RunCalls(calls);
}

// The local record also fills fields the bind must not send: target, records, note and a true
// verified flag. The expected bind body keeps only the host and products, with verified sent as
// false.
TEST(DomainEndpointsTest, Requests) {
  apitypes::Domain domain;
  // Spaces on both sides, upper case and the trailing dot all vanish on the wire: "
  // AI.Example.COM. " becomes "ai.example.com" in the bind's path and body.
  domain.Host = "  AI.Example.COM. ";
  domain.Products = {"inference", "chat"};
  domain.Target = "edge.platform.example";
  domain.Records = {"CNAME edge"};
  domain.Verified = true;
  domain.Note = "from the server";
  const auto host = [](const apitypes::Domain& d) { return d.Host; };
  // Shared reply for the get and the bind; its host is already in normal form, so the summaries
  // show what the server sent back.
  const std::string bound = R"({"host":"ai.example.com","verified":false})";
  const Call calls[] = {
      {"ListDomains",
       [](const Client& c) {
         // Appends each host followed by ';', so the single item "a.b.c" gives "a.b.c;" and an
         // empty list would give "".
         return Sum(c.ListDomains(Bg()), [](const std::vector<apitypes::Domain>& ds) {
           std::string out;
           for (const auto& d : ds) out += d.Host + ";";
           return out;
         });
       },
       "GET", "/v1/domains?limit=100", "", Attempts::Read, R"({"items":[{"host":"a.b.c","verified":true}]})", "a.b.c;"},
      {"GetDomain normalises the host",
       [=](const Client& c) { return Sum(c.GetDomain(Bg(), " AI.Example.com. "), host); }, "GET",
       "/v1/domains/ai.example.com", "", Attempts::Read, bound, "ai.example.com"},
      {"BindDomain sends the normalised host and the products alone",
       [=](const Client& c) { return Sum(c.BindDomain(Bg(), domain), host); }, "PUT", "/v1/domains/ai.example.com",
       R"({"host":"ai.example.com","products":["inference","chat"],"verified":false})", Attempts::Once, bound,
       "ai.example.com"},
      {"UnbindDomain normalises the host", [](const Client& c) { return Sum(c.UnbindDomain(Bg(), "AI.example.com.")); },
       "DELETE", "/v1/domains/ai.example.com", "", Attempts::Once, "", "ok"},
  };
  RunCalls(calls);
}

// The PUT must send only the ranges and the revision. Public paths and caller are dropped, and
// callerAllowed goes out as false even though withRanges sets it true. Each summary comes from the
// reply, so r7 sent gives r8 back.
TEST(WorkspaceEndpointsTest, Requests) {
  apitypes::WorkspaceAccess withRanges;
  withRanges.SourceRanges = std::vector<std::string>{"203.0.113.0/24"};
  withRanges.Revision = "r7";
  withRanges.PublicPaths = {"/healthz"};
  withRanges.Caller = "198.51.100.1";
  withRanges.CallerAllowed = true;
  // SourceRanges is left unset here, yet the expected body still carries "sourceRanges":[] rather
  // than leaving the field out.
  apitypes::WorkspaceAccess none;  // no list at all
  none.Revision = "r8";
  const auto ranges = [](const apitypes::WorkspaceAccess& a) {
    std::string out = a.Revision + ":";
    for (const auto& r : a.SourceRanges) out += r + ";";
    return out;
  };
  const Call calls[] = {
      {"Workspace",
       [](const Client& c) {
         return Sum(c.Workspace(Bg()), [](const apitypes::WorkspaceInfo& w) { return w.Tenant; });
       },
       "GET", "/v1/workspace", "", Attempts::Read, R"({"tenant":"acme","adminIdentity":"Ready"})", "acme"},
      {"WorkspaceAdminKey",
       [](const Client& c) {
         return Sum(c.WorkspaceAdminKey(Bg()), [](const apitypes::WorkspaceAdminKey& k) { return k.UserID; });
       },
       "GET", "/v1/workspace/admin-key", "", Attempts::Read,
       R"({"managementURL":"https://m","userId":"u1","apiKey":"k"})", "u1"},
      {"WorkspaceAccess", [=](const Client& c) { return Sum(c.WorkspaceAccess(Bg()), ranges); }, "GET",
       "/v1/workspace/access", "", Attempts::Read,
       R"({"sourceRanges":["203.0.113.0/24"],"revision":"r7","callerAllowed":true})", "r7:203.0.113.0/24;"},
      {"SetWorkspaceAccess sends the ranges and the revision alone",
       [=](const Client& c) { return Sum(c.SetWorkspaceAccess(Bg(), withRanges), ranges); }, "PUT",
       "/v1/workspace/access", R"({"sourceRanges":["203.0.113.0/24"],"revision":"r7","callerAllowed":false})",
       Attempts::Once, R"({"sourceRanges":["203.0.113.0/24"],"revision":"r8"})", "r8:203.0.113.0/24;"},
      {"SetWorkspaceAccess sends an absent list as empty",
       [=](const Client& c) { return Sum(c.SetWorkspaceAccess(Bg(), none), ranges); }, "PUT", "/v1/workspace/access",
       R"({"sourceRanges":[],"revision":"r8","callerAllowed":false})", Attempts::Once,
       R"({"sourceRanges":[],"revision":"r9"})", "r9:"},
  };
  RunCalls(calls);
}

// Each get listed, the parameterless admin-key read included, must come back as a 404 when the
// fake holds nothing by that name.
TEST(TenantEndpointsTest, GetsReportMissingObjectsAs404) {
  ExpectNotFound([](const Client& c) {
    return std::vector<Summary>{Outcome(c.GetAdapter(Bg(), "x")), Outcome(c.GetAgent(Bg(), "x")),
                                Outcome(c.GetSecret(Bg(), "x")), Outcome(c.GetDomain(Bg(), "x.example.com")),
                                Outcome(c.WorkspaceAdminKey(Bg()))};
  });
}

}  // namespace
