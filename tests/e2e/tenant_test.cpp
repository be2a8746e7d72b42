// The domain, access, workspace, agent and adapter commands run as a user
// runs them, against the fake control plane.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "tests/support/api_harness.h"

namespace {

using nlohmann::json;

// Fixture for the tenant-level commands, with a private scratch directory per test for spec files.
class TenantTest : public test_support::ProgramApiTest {
 protected:
  // The process ID and the test's name make the path unique across tests and concurrent test
  // processes; SetUp creates it and TearDown removes it with everything in it.
  std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("tenant_test_" + std::to_string(::getpid()) + "_" +
                                                ::testing::UnitTest::GetInstance()->current_test_info()->name());

  void SetUp() override { std::filesystem::create_directories(dir); }
  void TearDown() override { std::filesystem::remove_all(dir); }

  // Writes `text` to `name` and returns the full path. The stream closes at the end of the
  // statement, so the file is complete before the program reads it.
  std::string File(const std::string& name, const std::string& text) {
    const std::string path = (dir / name).string();
    std::ofstream(path) << text;
    return path;
  }

  // Runs every case and checks that each fails with exactly its message,
  // prints nothing on standard output and sends no request.
  void ExpectRefusals(const std::vector<std::pair<std::vector<std::string>, std::string>>& cases) {
    // Cases run one after another on the same fake, and each must fail with exit code 1 and only
    // its message on standard error.
    for (const auto& [args, message] : cases) {
      const e2e::Outcome r = Run(args);
      EXPECT_EQ(r.code, 1) << message;
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "Error: " + message + "\n");
    }
    // Checked once after every case, so a request sent by any one case fails the test.
    EXPECT_EQ(cp.Count(), 0u);
  }
};

// ---- domain ------------------------------------------------------------------------------------

TEST_F(TenantTest, DomainBindSendsTheNormalisedHostAndShowsTheRecordsToSet) {
  // This route only matches if the typed host was normalised first.
  cp.On("PUT", "/v1/domains/ai.example.com")
      .Reply(200, R"({"host":"ai.example.com","products":["inference"],"target":"t.halvon.example",
                      "records":["ai.example.com CNAME t.halvon.example","_acme.ai.example.com CNAME x"],
                      "verified":false})");
  // Spaces are trimmed, letters lowered and the trailing dot dropped: " AI.Example.COM. " becomes
  // ai.example.com in both the path and the body.
  const e2e::Outcome r = Run({"domain", "bind", " AI.Example.COM. "});
  EXPECT_EQ(r.code, 0) << r.err;
  // Each record is printed with a trailing dot, and "pending CNAME" follows from verified:false.
  EXPECT_EQ(r.out,
            "host:      ai.example.com\n"
            "products:  inference\n"
            "state:     pending CNAME\n"
            "target:    t.halvon.example\n"
            "\n"
            "set at your DNS:\n"
            "  ai.example.com CNAME t.halvon.example.\n"
            "  _acme.ai.example.com CNAME x.\n"
            "then check with: halvon-ai domain get ai.example.com\n");
  // Bind is a single PUT, with no GET before it.
  ASSERT_EQ(cp.Count(), 1u);
  // No --product: no products key, so the platform applies its default.
  EXPECT_EQ(json::parse(cp.Last().body), json::parse(R"({"host":"ai.example.com","verified":false})"));
  // Bind sends no Idempotency-Key, while agent create does.
  EXPECT_FALSE(cp.Last().HasHeader("Idempotency-Key"));
}

TEST_F(TenantTest, DomainBindOfAVerifiedDomainPrintsNoRecords) {
  cp.On("PUT", "/v1/domains/ai.example.com")
      .Reply(200, R"({"host":"ai.example.com","products":["inference","chat"],"records":["r"],"verified":true,
                      "hosts":["ai.example.com","chat.ai.example.com"]})");
  // Repeated --product flags build the products list in the order given.
  const e2e::Outcome r = Run({"domain", "bind", "ai.example.com", "--product", "inference", "--product", "chat"});
  EXPECT_EQ(r.code, 0) << r.err;
  // When verified, no records are printed even though the reply has some. A missing target shows
  // as "-", and the reply's hosts appear as "serving".
  EXPECT_EQ(r.out,
            "host:      ai.example.com\n"
            "products:  inference, chat\n"
            "state:     verified\n"
            "target:    -\n"
            "serving:   ai.example.com, chat.ai.example.com\n");
  EXPECT_EQ(json::parse(cp.Last().body)["products"], json::parse(R"(["inference","chat"])"));
}

TEST_F(TenantTest, DomainRefusalsBeforeAnyRequest) {
  // Each message quotes the argument as typed, not its normalised form.
  ExpectRefusals({
      // The host is normalised once, and quoted as it was typed.
      {{"domain", "bind", "Example.com."},
       "host \"Example.com.\": bind a subdomain (ai.example.com), not the zone itself"},
      {{"domain", "bind", "ai.example.com.."},
       "host \"ai.example.com..\" is not a DNS name (lowercase labels, at least two)"},
      {{"domain", "bind", "ai_x.example.com"},
       "host \"ai_x.example.com\" is not a DNS name (lowercase labels, at least two)"},
      {{"domain", "bind", "ai.example.com", "--product", "inference,chat"},
       "product \"inference,chat\": one of inference, portal, chat, code"},
      {{"domain", "bind", "ai.example.com", "--product", "chat", "--product", "chat"}, "product \"chat\" twice"},
      {{"domain", "bind", "ai.example.com", "-o", "xml"}, "unknown output format \"xml\" (want table, json, or yaml)"},
      {{"domain", "bind"}, "accepts 1 arg(s), received 0"},
      {{"domain", "get", "a.b.c", "d.e.f"}, "accepts 1 arg(s), received 2"},
      {{"domain", "unbind"}, "accepts 1 arg(s), received 0"},
  });
}

// A single reply drives both the table and the YAML view.
TEST_F(TenantTest, DomainGetShowsTheStateButNotTheRecords) {
  cp.On("GET", "/v1/domains/ai.example.com")
      .Reply(200, R"({"host":"ai.example.com","records":["ai.example.com CNAME t"],"verified":true,
                      "verifiedAt":"2026-03-01T10:05:59+02:00","target":"t",
                      "problem":"certificate pending\u001b[2J","note":"chat needs the broker"})");
  // "show" is accepted for get, and the mixed-case host is lowered before the request.
  e2e::Outcome r = Run({"domain", "show", "AI.example.com"});
  EXPECT_EQ(r.code, 0) << r.err;
  // verifiedAt 10:05 at +02:00 prints as 08:05 in UTC, cut to minutes. The ESC byte in "problem"
  // is printed as the text \x1b, so the clear-screen sequence is not passed to the terminal. The
  // missing products key leaves an empty value.
  EXPECT_EQ(r.out,
            "host:      ai.example.com\n"
            "products:  \n"
            "state:     verified 2026-03-01 08:05\n"
            "target:    t\n"
            "problem:   certificate pending\\x1b[2J\n"
            "note:      chat needs the broker\n");
  // Records are left out of the table but kept in structured output.
  r = Run({"domain", "get", "ai.example.com", "-o", "yaml"});
  EXPECT_NE(r.out.find("records:\n    - ai.example.com CNAME t\n"), std::string::npos) << r.out;
}

// "domains ls", "domain list", "domain delete" and "domain unbind" are all accepted forms.
TEST_F(TenantTest, DomainListAndUnbind) {
  cp.On("GET", "/v1/domains")
      .Reply(200, R"({"items":[{"host":"ai.example.com","products":["inference","chat"],"verified":true,"target":"t",
                               "problem":"p","note":"n"},
                              {"host":"b.example.com","verified":false,"note":"waiting"},
                              {"host":"c.example.com","verified":false}]})");
  cp.On("DELETE", "/v1/domains/ai.example.com").Reply(204);
  e2e::Outcome r = Run({"domains", "ls"});
  EXPECT_EQ(r.code, 0) << r.err;
  // The NOTE column shows problem when there is one ("p" wins over "n") and falls back to note,
  // then to "-". A missing target prints "-".
  EXPECT_EQ(r.out,
            "HOST            PRODUCTS        STATE          CNAME TARGET  NOTE\n"
            "ai.example.com  inference,chat  verified       t             p\n"
            "b.example.com                   pending CNAME  -             waiting\n"
            "c.example.com                   pending CNAME  -             -\n");
  // JSON output is the reply object itself: its single key is "items", holding all three domains.
  r = Run({"domain", "list", "-o", "json"});
  const json listed = json::parse(r.out);
  EXPECT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed["items"].size(), 3u);

  // The host is normalised as in bind, and even with -o json the result is a plain sentence.
  r = Run({"domain", "delete", "AI.EXAMPLE.COM.", "-o", "json"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "domain ai.example.com unbound - you can remove its CNAME now\n");
  EXPECT_EQ(cp.Last().method, "DELETE");
  // Of two trailing dots one goes: the host sent and the host printed are one form.
  cp.On("DELETE", "/v1/domains/ai.example.com.").Reply(204);
  // Only one of two trailing dots is dropped, so the path and the message both keep one.
  r = Run({"domain", "unbind", "ai.example.com.."});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "domain ai.example.com. unbound - you can remove its CNAME now\n");
  EXPECT_EQ(cp.Last().path, "/v1/domains/ai.example.com.");
}

// ---- access ------------------------------------------------------------------------------------

constexpr const char* kAccess =
    R"({"sourceRanges":["203.0.113.0/24","198.51.100.7/32"],"revision":"r7","publicPaths":["/v1","/health"],
        "caller":"198.51.100.7","callerAllowed":true})";

// Add reads the current list and revision with GET, then writes the whole list back with PUT.
TEST_F(TenantTest, AccessAddEditsTheListUnderItsRevision) {
  cp.On("GET", "/v1/workspace/access").Reply(200, kAccess);
  cp.On("PUT", "/v1/workspace/access")
      .Reply(200, R"({"sourceRanges":["203.0.113.0/24","198.51.100.7/32","192.0.2.0/28"],"revision":"r8",
                      "caller":"192.0.2.9","callerAllowed":false})");
  const e2e::Outcome r = Run({"access", "add", "192.0.2.5/28", "198.51.100.7"});
  EXPECT_EQ(r.code, 0) << r.err;
  // The reply has no publicPaths, so "open:" lists nothing. callerAllowed:false adds the OUTSIDE
  // warning for the caller's address.
  EXPECT_EQ(r.out,
            "allowed:   203.0.113.0/24, 198.51.100.7/32, 192.0.2.0/28\n"
            "open:       (your key protects it)\n"
            "you:       192.0.2.9 (OUTSIDE - your browser here no longer reaches chat and admin UI)\n");
  // One GET and one PUT.
  ASSERT_EQ(cp.Count(), 2u);
  // Current entries keep their places, new ones follow, a listed one is dropped.
  EXPECT_EQ(json::parse(cp.Last().body),
            json::parse(R"({"sourceRanges":["203.0.113.0/24","198.51.100.7/32","192.0.2.0/28"],"revision":"r7",
                            "callerAllowed":false})"));
}

TEST_F(TenantTest, AccessRefusalsBeforeAnyRequest) {
  ExpectRefusals({
      {{"access", "add", "10.8.0.0/16"},
       "\"10.8.0.0/16\" is not a public range (10.0.0.0/8) - it never reaches the platform; enter the public egress "
       "address of your office or VPN"},
      {{"access", "set", "8.0.0.0/6"},
       "\"8.0.0.0/6\" is not a public range (10.0.0.0/8) - it never reaches the platform; enter the public egress "
       "address of your office or VPN"},
      {{"access", "add", "0.0.0.0/0"}, "\"0.0.0.0/0\" opens to everyone - send an empty list instead"},
      {{"access", "remove", "office"}, "\"office\" is not a CIDR (203.0.113.0/24) or an address"},
      {{"access", "add"}, "requires at least 1 arg(s), only received 0"},
      {{"access", "clear", "-o", "xml"}, "unknown output format \"xml\" (want table, json, or yaml)"},
  });
}

TEST_F(TenantTest, AccessRemoveRefusesWhatItCannotDo) {
  cp.On("GET", "/v1/workspace/access").Reply(200, kAccess);
  // The bare address is shown as its /32 when it is not on the list.
  e2e::Outcome r = Run({"access", "rm", "192.0.2.1"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "Error: 192.0.2.1/32 is not on the list\n");
  r = Run({"access", "remove", "203.0.113.9/24", "198.51.100.7"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err,
            "Error: that empties the list and opens chat and admin UI to everyone - use 'halvon-ai access clear' if "
            "you mean it\n");
  // Neither refusal reached the PUT.
  EXPECT_EQ(cp.Count("PUT", "/v1/workspace/access"), 0u);

  cp.On("PUT", "/v1/workspace/access").Reply(200, R"({"sourceRanges":["203.0.113.0/24"],"callerAllowed":false})");
  // Removing one of two entries goes through: "delete" works like "rm" and "remove".
  r = Run({"access", "delete", "198.51.100.7"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(json::parse(cp.Last().body)["sourceRanges"], json::parse(R"(["203.0.113.0/24"])"));
}

TEST_F(TenantTest, AccessSetAndClearReplaceTheList) {
  // No revision and no list on the platform yet.
  cp.On("GET", "/v1/workspace/access").Reply(200, R"({"callerAllowed":false})");
  cp.On("PUT", "/v1/workspace/access").Reply(200, R"({"sourceRanges":[],"callerAllowed":false})");
  e2e::Outcome r = Run({"access", "set", "203.0.113.0/24", "198.51.100.0/24", "203.0.113.7/24"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(json::parse(cp.Last().body),
            json::parse(R"({"sourceRanges":["203.0.113.0/24","198.51.100.0/24"],"callerAllowed":false})"));

  r = Run({"access", "clear"});
  EXPECT_EQ(r.code, 0) << r.err;
  // Clear sends an empty list with no argument and no confirmation.
  EXPECT_EQ(json::parse(cp.Last().body), json::parse(R"({"sourceRanges":[],"callerAllowed":false})"));
  // The reply has no caller, so no "you:" line is printed.
  EXPECT_EQ(r.out, "allowed:   everyone (no allowlist)\nopen:       (your key protects it)\n");
}

TEST_F(TenantTest, AccessShow) {
  cp.On("GET", "/v1/workspace/access").Reply(200, kAccess);
  // "allowlist" is accepted for access.
  e2e::Outcome r = Run({"allowlist", "show"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "allowed:   203.0.113.0/24, 198.51.100.7/32\n"
            "open:      /v1, /health (your key protects it)\n"
            "you:       198.51.100.7 (inside)\n");
  r = Run({"access", "ls", "-o", "json"});
  // JSON output is the GET reply unchanged.
  EXPECT_EQ(json::parse(r.out), json::parse(kAccess));
  // Showing never writes.
  EXPECT_EQ(cp.Count("PUT", "/v1/workspace/access"), 0u);
}

// ---- workspace ---------------------------------------------------------------------------------

TEST_F(TenantTest, WorkspaceShow) {
  cp.On("GET", "/v1/workspace").Reply(200, R"({"tenant":"acme"})");
  const e2e::Outcome r = Run({"workspace", "show"});
  EXPECT_EQ(r.code, 0) << r.err;
  // Fields missing from the reply print "-", while the admin identity line is left blank.
  EXPECT_EQ(r.out,
            "tenant:          acme\n"
            "team alias:      -\n"
            "gateway:         -\n"
            "management:      -\n"
            "admin identity:   \n");
}

// The key alone goes to standard output so it can be captured by a pipe, and its context goes to
// standard error.
TEST_F(TenantTest, WorkspaceAdminKeyStandsAloneOnStandardOutput) {
  cp.On("GET", "/v1/workspace/admin-key")
      .Reply(200, R"({"managementURL":"https://gw.example/ui","userId":"halvon-admin-acme","apiKey":"sk-admin-1"})");
  e2e::Outcome r = Run({"workspace", "admin-key"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "sk-admin-1\n");
  EXPECT_EQ(r.err, "management URL https://gw.example/ui, user halvon-admin-acme\n");

  // In structured output the whole reply goes to standard output and nothing goes to standard
  // error.
  r = Run({"workspace", "admin-key", "-o", "json"});
  EXPECT_EQ(json::parse(r.out)["apiKey"], "sk-admin-1");
  EXPECT_EQ(r.err, "");

  // After this, the route answers 404; the error field of the body leads the error message, and
  // nothing is printed on standard output.
  cp.On("GET", "/v1/workspace/admin-key").Reply(404, R"({"error":"no admin identity"})");
  r = Run({"workspace", "admin-key"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("Error: no admin identity", 0), 0u) << r.err;
}

// ---- agent -------------------------------------------------------------------------------------

TEST_F(TenantTest, AgentListTableAndStructured) {
  // The list asks limit=100 unless --limit is given.
  cp.On("GET", "/v1/agents?limit=100").Reply(200, R"({"items":[{"name":"bot","model":"m","endpointModel":"agent-bot",
                                "status":{"phase":"Running","message":"warming up"}},
                               {"name":"bare","model":"m2"}]})");
  cp.On("GET", "/v1/agents?limit=5").Reply(200, R"({"items":[{"name":"bot","model":"m"}],"nextCursor":"c2"})");
  e2e::Outcome r = Run({"agents", "ls"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "NAME  MODEL  PHASE    ENDPOINT   MESSAGE\n"
            "bot   m      Running  agent-bot  warming up\n"
            "bare  m2     -        -          \n");  // an empty last cell keeps the padding before it
  r = Run({"agent", "list", "-o", "json"});
  // Only "items": this reply has no nextCursor.
  EXPECT_EQ(json::parse(r.out).size(), 1u);
  r = Run({"agent", "list", "--limit", "5", "-o", "json"});
  // The cursor of the next page is passed through in JSON output.
  EXPECT_EQ(json::parse(r.out)["nextCursor"], "c2");
}

// The file's name "other" loses to the positional name and its model to --model. memory is kept
// and the unknown key is dropped.
TEST_F(TenantTest, AgentCreateLaysFlagsOverTheSpecFile) {
  cp.On("POST", "/v1/agents").Reply(201, R"({"name":"my-bot","model":"m","status":{"phase":"Pending"}})");
  const std::string spec = File("agent.yaml", "name: other\nmodel: file-model\nmemory: hindsight\nunknownKey: 1\n");
  e2e::Outcome r = Run({"agent", "create", "my-bot", "-f", spec, "--model", "m"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "agent \"my-bot\" ordered (phase: Pending)\n");
  EXPECT_EQ(json::parse(cp.Last().body), json::parse(R"({"name":"my-bot","model":"m","memory":"hindsight"})"));
  // Create carries an Idempotency-Key.
  EXPECT_FALSE(cp.Last().Header("Idempotency-Key").empty());

  // Nothing given at all still goes to the server, which decides.
  cp.On("POST", "/v1/agents").Reply(422, R"({"error":"name is required"})");
  // With no name, no flags and no file, the program still POSTs, and the server's 422 message
  // becomes the error.
  r = Run({"agent", "create"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err.rfind("Error: name is required", 0), 0u) << r.err;
}

TEST_F(TenantTest, AgentDryRunPrintsYAML) {
  // --dry-run adds dryRun=true to the query.
  cp.On("POST", "/v1/agents?dryRun=true")
      .Reply(200, R"({"agent":{"name":"x","model":"m"},"rendered":{"kind":"Deployment"}})");
  const e2e::Outcome r = Run({"agent", "create", "x", "--model", "m", "--dry-run"});
  EXPECT_EQ(r.code, 0) << r.err;
  // The dry-run reply is printed as YAML with four-space indents.
  EXPECT_EQ(r.out, "agent:\n    name: x\n    model: m\nrendered:\n    kind: Deployment\n");
  // One POST only: the dry run sends no real create after it.
  EXPECT_EQ(cp.Count("POST", "/v1/agents"), 1u);
}

TEST_F(TenantTest, AgentAndAdapterRefusalsBeforeAnyRequest) {
  const std::string badSpec = File("bad.yaml", "name: [unclosed\n");
  // Delete without --yes is refused for both kinds, each naming what deletion does.
  ExpectRefusals({
      {{"agent", "delete", "x"}, "deleting \"x\" stops the agent and revokes its gateway key - re-run with --yes"},
      {{"adapter", "rm", "x"}, "deleting \"x\" deregisters its border alias - re-run with --yes"},
      {{"adapter", "create", "a", "b"}, "accepts at most 1 arg(s), received 2"},
      {{"adapter", "create", "a", "--store", "hub"}, "--store: want STORE:PATH, got \"hub\""},
      {{"adapter", "create", "a", "--s3", "s3://bucket"}, "--s3: want bucket/key, got \"bucket\""},
  });
  // Agent create's message for two positionals differs from adapter create's above.
  const e2e::Outcome r = Run({"agent", "create", "a", "b"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err.rfind("Error: too many arguments: halvon-ai agent create takes at most one, got 2", 0), 0u) << r.err;
  const e2e::Outcome parse = Run({"adapter", "create", "-f", badSpec});
  EXPECT_EQ(parse.code, 1);
  // A spec that does not parse is named by its path before any request.
  EXPECT_EQ(parse.err.rfind("Error: parsing " + badSpec + ": ", 0), 0u) << parse.err;
  EXPECT_EQ(cp.Count(), 0u);
}

TEST_F(TenantTest, AgentDeleteWithYes) {
  cp.On("DELETE", "/v1/agents/x").Reply(204);
  const e2e::Outcome r = Run({"agent", "rm", "x", "--yes"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "agent \"x\" deleted\n");
}

// ---- adapter -----------------------------------------------------------------------------------

TEST_F(TenantTest, AdapterCreateBodies) {
  // One fixed reply serves every case, so the printed name is always "a" and the missing phase
  // prints "-".
  cp.On("POST", "/v1/adapters").Reply(201, R"({"name":"a"})");
  // The file sets canary and a scale given as a string, which the body keeps as a string.
  const std::string canaryOn = File("adapter.yaml", "name: a\ncanary: true\nscale: \"0.5\"\n");
  struct Case {
    std::vector<std::string> args;
    std::string body;
  };
  const std::vector<Case> cases = {
      {{"a", "--store", "hub:org/adapter", "--revision", "main"},
       R"({"name":"a","store":{"store":"hub","path":"org/adapter","revision":"main"},"placementRef":""})"},
      {{"a", "--s3", "s3://bucket/adapters/a.tar", "--placement", "llama"},
       R"({"name":"a","s3":{"bucket":"bucket","key":"adapters/a.tar","sha256":""},"placementRef":"llama"})"},
      {{"a", "--s3", "b/k", "--s3-endpoint", "https://s3.example", "--sha256", "ab12"},
       R"({"name":"a","s3":{"bucket":"b","key":"k","endpoint":"https://s3.example","sha256":"ab12"},
           "placementRef":""})"},
      {{"-f", canaryOn, "--no-canary", "--from-training", "ft"},
       R"({"name":"a","trainingJobRef":"ft","placementRef":"","scale":"0.5","canary":false})"},
      {{"-f", canaryOn, "--model", "m", "--revision", "ignored", "--sha256", "ignored"},
       R"({"name":"a","model":"m","placementRef":"","scale":"0.5","canary":true})"},
      {{}, R"({"name":"","placementRef":""})"},
  };
  // Each case is run as "adapter create" plus its arguments, and the last request's body is
  // checked.
  for (const Case& c : cases) {
    std::vector<std::string> args = {"adapter", "create"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const e2e::Outcome r = Run(args);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "adapter \"a\" ordered (phase: -)\n");
    EXPECT_EQ(json::parse(cp.Last().body), json::parse(c.body)) << c.body;
  }
}

TEST_F(TenantTest, AdapterListShowAndDryRun) {
  cp.On("GET", "/v1/adapters?limit=100")
      .Reply(
          200,
          R"({"items":[{"name":"a","placementRef":"llama","status":{"phase":"Live","revision":"3","alias":"llama:a"}},
                               {"name":"b","placementRef":""}]})");
  cp.On("GET", "/v1/adapters/a")
      .Reply(200, R"({"name":"a","placementRef":"llama","status":{"phase":"Live","rank":16}})");
  cp.On("POST", "/v1/adapters?dryRun=true").Reply(200, R"({"adapter":{"name":"a","placementRef":"p"},"rendered":{}})");
  e2e::Outcome r = Run({"adapters", "ls"});
  EXPECT_EQ(r.code, 0) << r.err;
  // An empty placement stays blank, while a missing phase, revision or alias prints "-".
  EXPECT_EQ(r.out,
            "NAME  PLACEMENT  PHASE  REVISION  ALIAS\n"
            "a     llama      Live   3         llama:a\n"
            "b                -      -         -\n");
  r = Run({"adapter", "get", "a"});
  // get prints YAML by default, indented by four.
  EXPECT_EQ(r.out, "name: a\nplacementRef: llama\nstatus:\n    phase: Live\n    rank: 16\n");
  // A dry run with -o json prints the reply as JSON.
  r = Run({"adapter", "create", "a", "--placement", "p", "--dry-run", "-o", "json"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(json::parse(r.out)["adapter"]["placementRef"], "p");
}

}  // namespace
