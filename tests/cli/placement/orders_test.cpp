// The helpers of placement create and update (start budget, idle rule,
// external reference, call hint, environment entries, the "latest" warning,
// the serving merge) and the workbench mode, run in-process against the fake
// control plane.

#include <fstream>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "apitypes/serving.h"
#include "internal/cli/placement/commands.h"
#include "internal/cli/frame/serving_flags.h"
#include "internal/cli/placement/workbench.h"
#include "tests/support/api_harness.h"

namespace {

using cli_test::RunResult;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

// 24 characters of URL-safe Base64.
bool URLSafe24(const std::string& text) {
  // Only the exact length 24 passes, built only from A-Z, a-z, 0-9, '-' and '_'. A padding "=", a
  // "+" or a "/" fails the check.
  if (text.size() != 24) return false;
  for (char ch : text) {
    const bool ok = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-' ||
                    ch == '_';
    if (!ok) return false;
  }
  return true;
}

// ---- start budget, idle rule, external reference, hint ----------------------------

TEST(DeadlineSeconds, WholeSecondsFromOneMinuteOn) {
  // Success renders as the seconds in decimal and failure as the error text. The top bound
  // 596523h14m7s equals 2147483647 s, the largest signed 32-bit value, so 2147483648 s is refused.
  struct Case {
    core::Duration in;
    std::string want;  // seconds, or the error
  } cases[] = {
      {60s, "60"},
      {90s, "90"},
      {90500ms, "90"},  // truncated
      {std::chrono::seconds(2147483647), "2147483647"},
      {59s, "--startup-deadline must be at least 1m (got 59s)"},
      {0s, "--startup-deadline must be at least 1m (got 0s)"},
      {-5s, "--startup-deadline must be at least 1m (got -5s)"},
      {std::chrono::seconds(2147483648), "--startup-deadline must be at most 596523h14m7s (got 596523h14m8s)"},
      {std::chrono::hours(1000000), "--startup-deadline must be at most 596523h14m7s (got 1000000h0m0s)"},
  };
  for (const Case& c : cases) {
    auto got = cli::deadlineSeconds(c.in);
    EXPECT_EQ(got ? std::to_string(*got) : got.error().message(), c.want) << core::FormatDuration(c.in);
  }
}

TEST(IdlePolicyFlag, NoneOrSuspendAfterTheTextVerbatim) {
  struct Case {
    // Only an empty value or the exact lowercase word "none" gives action "none". Every other text
    // becomes "suspend", with After copied verbatim.
    std::string in, action, after;
  } cases[] = {
      {"", "none", ""},
      {"none", "none", ""},
      {"2h", "suspend", "2h"},
      {"None", "suspend", "None"},  // only the exact word switches the rule off
      {"5m", "suspend", "5m"},      // the server judges the minimum
  };
  for (const Case& c : cases) {
    const apitypes::IdlePolicy p = cli::idlePolicyFlag(c.in);
    EXPECT_EQ(p.Action, c.action) << c.in;
    EXPECT_EQ(p.After, c.after) << c.in;
  }
}

TEST(ParseExternalRef, OneToThreePartsWithAFirstOne) {
  struct Case {
    // A blank error means the reference must parse into up to three parts split on "/". Empty ID
    // or owner parts are kept as empty strings, while four parts or an empty system are refused
    // with the quoted input.
    std::string in, system, id, owner, error;
  } cases[] = {
      {"coder", "coder", "", "", ""},
      {"coder/ws-7f2a", "coder", "ws-7f2a", "", ""},
      {"coder/ws-7f2a/u-tovel", "coder", "ws-7f2a", "u-tovel", ""},
      {"coder//u1", "coder", "", "u1", ""},
      {"coder/", "coder", "", "", ""},
      {"a/b/c/d", "", "", "", "--external-ref wants SYSTEM[/ID[/OWNER]] (got \"a/b/c/d\")"},
      {"/x", "", "", "", "--external-ref wants SYSTEM[/ID[/OWNER]] (got \"/x\")"},
      {"///", "", "", "", "--external-ref wants SYSTEM[/ID[/OWNER]] (got \"///\")"},
  };
  for (const Case& c : cases) {
    auto got = cli::parseExternalRef(c.in);
    // Failing cases skip the field checks, since a failed result holds no parts.
    if (!c.error.empty()) {
      ASSERT_FALSE(got) << c.in;
      EXPECT_EQ(got.error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(got) << c.in << ": " << got.error().message();
    EXPECT_EQ(got->System, c.system);
    EXPECT_EQ(got->ID, c.id);
    EXPECT_EQ(got->Owner, c.owner);
  }
}

TEST(CallHint, NamesTheServedNameElseThePlacement) {
  // There is no hint without a status carrying a gateway URL. ServedName, once set, replaces Name
  // in the hint, with its quote escaped.
  apitypes::Placement p;
  p.Name = "qwen";
  EXPECT_EQ(cli::callHint(p), "");
  p.Status.emplace();
  EXPECT_EQ(cli::callHint(p), "");
  p.Status->GatewayURL = "https://gw.example/v1";
  EXPECT_EQ(cli::callHint(p), "call it at https://gw.example/v1 with model \"qwen\" (this environment's gateway)");
  p.ServedName = "chat\"bot";
  EXPECT_EQ(cli::callHint(p),
            "call it at https://gw.example/v1 with model \"chat\\\"bot\" (this environment's gateway)");
}

TEST(ParseEnv, CutsAtTheFirstEqualsSign) {
  // Entries split at the first "=" only. Empty values pass, and repeated names are all kept in
  // their input order.
  auto vars = cli::parseEnv({"A=", "A=b=c", "B=<&>", "A=again"});
  ASSERT_TRUE(vars) << vars.error().message();
  ASSERT_EQ(vars->size(), 4u);
  EXPECT_EQ((*vars)[0].Name, "A");
  EXPECT_EQ((*vars)[0].Value, "");
  EXPECT_EQ((*vars)[1].Value, "b=c");
  EXPECT_EQ((*vars)[2].Value, "<&>");
  EXPECT_EQ((*vars)[3].Value, "again");  // duplicates stay, in order

  // An empty name, a missing "=" or an empty entry fails the whole list, even after a good entry.
  for (std::string bad : {"=x", "A", ""}) {
    auto got = cli::parseEnv({"OK=1", bad});
    ASSERT_FALSE(got) << bad;
    EXPECT_EQ(got.error().message(), "--env " + core::Quote(bad) + ": want KEY=VALUE");
  }
}

TEST(WarnLatestTag, OnlyForNoTagOrLatest) {
  // An image pinned by digest never warns. Only a missing tag or the tag "latest" without a digest
  // does, and a registry port such as :5000 is not read as a tag.
  const std::string digest = "reg.example/vllm@sha256:" + std::string(64, 'a');
  struct Case {
    std::string image;
    bool warns;
  } cases[] = {
      {"vllm/vllm-openai", true},
      {"reg.example:5000/vllm", true},  // a registry port is no tag
      {"vllm/vllm-openai:latest", true},
      {"vllm/vllm-openai:v0.6.3", false},
      {digest, false},
      {"reg.example/vllm:latest@sha256:" + std::string(64, 'b'), false},
  };
  for (const Case& c : cases) {
    // Each case writes to its own stream, so an empty result proves this image alone printed
    // nothing.
    std::ostringstream err;
    cli::warnLatestTag(err, c.image);
    if (!c.warns) {
      EXPECT_EQ(err.str(), "") << c.image;
      continue;
    }
    EXPECT_EQ(err.str(), "warning: " + c.image +
                             " means the tag \"latest\" - it is resolved to today's digest and pinned; prefer a "
                             "version tag\n");
  }
}

// ---- the serving merge ----------------------------------------------------------------

TEST(ServingFromFlags, NothingGivenAndNoBaseSendsNoBlock) {
  cli::servingFlags f;
  // No base and nothing given: success, but an empty optional, so no serving block is sent.
  auto got = cli::servingFromFlags(std::nullopt, true, f);
  ASSERT_TRUE(got);
  EXPECT_FALSE(got->has_value());
}

TEST(ServingFromFlags, EndpointPortByModelAndFlag) {
  cli::servingFlags f;
  f.image = "img";
  f.imageGiven = f.anythingGiven = true;
  // The port defaults to 8000 only when the second argument is true. Without it there is no
  // endpoint, and a given port of 9000 wins.
  auto withModel = cli::servingFromFlags(std::nullopt, true, f);
  ASSERT_TRUE(withModel && *withModel);
  EXPECT_EQ((*withModel)->Endpoint->Port, 8000);

  auto withoutModel = cli::servingFromFlags(std::nullopt, false, f);
  ASSERT_TRUE(withoutModel && *withoutModel);
  EXPECT_FALSE((*withoutModel)->Endpoint);

  f.port = 9000;
  f.portGiven = true;
  auto ported = cli::servingFromFlags(std::nullopt, true, f);
  ASSERT_TRUE(ported && *ported);
  EXPECT_EQ((*ported)->Endpoint->Port, 9000);
}

TEST(ServingFromFlags, HealthIsReplacedWholeAndOtherFieldsStay) {
  apitypes::Serving base;
  base.Image = "base:1";
  base.ImagePolicy = "track";
  base.Args = {"--old"};
  base.Health = apitypes::HealthCheck{.Path = "/ready",
                                      .TimeoutSeconds = 2,
                                      .Liveness = apitypes::LivenessCheck{.FailureThreshold = 9},
                                      .Readiness = apitypes::ReadinessCheck{.FailureThreshold = 4}};
  base.Routing = apitypes::Routing{.Telemetry = "llm-d", .MaxConcurrency = 8};

  cli::servingFlags f;
  // healthTimeout alone rebuilds Health from defaults: path /health, timeout 5, no liveness or
  // readiness. The base's image, policy, args and routing stay, and routing only gains the request
  // timeout of 600.
  f.healthTimeout = 5;
  f.requestTimeout = 600;
  f.requestTimeoutGiven = f.anythingGiven = true;
  auto got = cli::servingFromFlags(base, false, f);
  ASSERT_TRUE(got && *got) << (got ? "" : got.error().message());
  const apitypes::Serving& s = **got;
  EXPECT_EQ(s.Image, "base:1");
  EXPECT_EQ(s.ImagePolicy, "track");
  EXPECT_EQ(s.Args, std::vector<std::string>{"--old"});
  ASSERT_TRUE(s.Health);
  EXPECT_EQ(s.Health->Path, "/health");
  EXPECT_EQ(s.Health->TimeoutSeconds, 5);
  EXPECT_FALSE(s.Health->Liveness);
  EXPECT_FALSE(s.Health->Readiness);
  ASSERT_TRUE(s.Routing);
  EXPECT_EQ(s.Routing->Telemetry, "llm-d");
  EXPECT_EQ(s.Routing->MaxConcurrency, 8);
  EXPECT_EQ(s.Routing->RequestTimeoutSeconds, 600);
}

TEST(ServingFromFlags, ProbesFromTheSwitches) {
  // Switching liveness off leaves a Disabled check with no threshold. A given readiness with the
  // value 0 keeps a threshold of 0.
  cli::servingFlags f;
  f.image = "img";
  f.imageGiven = f.anythingGiven = true;
  f.livenessOff = true;
  f.livenessGiven = true;
  f.readinessGiven = true;  // --readiness-failures 0
  auto got = cli::servingFromFlags(std::nullopt, false, f);
  ASSERT_TRUE(got && *got);
  const apitypes::HealthCheck& h = *(*got)->Health;
  EXPECT_EQ(h.Path, "/health");
  EXPECT_TRUE(h.Liveness->Disabled);
  EXPECT_FALSE(h.Liveness->FailureThreshold);
  EXPECT_EQ(h.Readiness->FailureThreshold, 0);
}

TEST(ServingFromFlags, EngineArgumentsNeedAnImageSomewhere) {
  cli::servingFlags f;
  // Engine arguments need an image from the flags or the base. A base image is enough, and the
  // flag's args then replace the base's.
  f.args = {"--x"};
  f.argsGiven = f.anythingGiven = true;
  auto none = cli::servingFromFlags(std::nullopt, false, f);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "--image is required with engine arguments/env (the engine image)");

  apitypes::Serving base;
  base.Image = "from-file:1";
  base.Args = {"--old"};
  auto based = cli::servingFromFlags(base, false, f);
  ASSERT_TRUE(based && *based);
  EXPECT_EQ((*based)->Args, std::vector<std::string>{"--x"});
}

TEST(ServingFromFlags, TheBlockHoldsItsOwnCopies) {
  cli::servingFlags f;
  f.image = "img";
  f.env = {"A=1"};
  f.secrets = {"s"};
  f.imageGiven = f.envGiven = f.anythingGiven = true;
  // After the call, the flags are changed; the block must still show the old image and the single
  // secret.
  auto got = cli::servingFromFlags(std::nullopt, false, f);
  ASSERT_TRUE(got && *got);
  f.image = "changed";
  f.secrets.push_back("t");
  EXPECT_EQ((*got)->Image, "img");
  EXPECT_EQ((*got)->SecretRefs, std::vector<std::string>{"s"});
}

// ---- the workbench -----------------------------------------------------------------------

TEST(Workbench, DefaultImageIsDigestPinned) {
  // The default image must be pinned by a digest, and its repository must end in /workbench.
  const std::string_view image = cli::defaultWorkbenchImage();
  EXPECT_TRUE(apitypes::ImageIsDigestPinned(image)) << image;
  EXPECT_TRUE(apitypes::ImageRepository(image).ends_with("/workbench")) << image;
}

TEST(Workbench, PasswordIs24URLSafeCharacters) {
  // Both calls must succeed and give different passwords, so the value is not fixed.
  auto a = cli::newGatePassword();
  auto b = cli::newGatePassword();
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(URLSafe24(*a)) << *a;
  EXPECT_NE(*a, *b);
}

// The fixture runs "placement create" in-process against the scripted fake control plane cp, whose
// request log the tests read back.
class WorkbenchRun : public test_support::InProcessApiTest {
 protected:
  // Scripts successful answers to the gate secret, the create and the dry run.
  void Accept() {
    // The gate secret PUT, the create POST answered 201 with phase Pending, and the dry-run POST
    // all get scripted success replies.
    cp.On("PUT", "/v1/secrets/wb-gate").Reply(200, R"({"name":"wb-gate","keys":["EXPOSE_PASSWORD"]})");
    cp.On("POST", "/v1/model-placements").Reply(201, R"({"name":"wb","status":{"phase":"Pending"}})");
    cp.On("POST", "/v1/model-placements?dryRun=true").Reply(200, R"({"placement":{"name":"wb"},"rendered":null})");
  }

  RunResult Run(std::vector<std::string> args) {
    args.insert(args.begin(), {"placement", "create"});
    return InProcessApiTest::Run(std::move(args), "", test_support::ServerFlagsAt::Front);
  }

  // The body of the one create request.
  std::string CreateBody() {
    auto creates = cp.Requests("POST", "/v1/model-placements");
    // With zero or several creates, a marker such as "<0 creates>" is returned instead of a body.
    // A comparison then fails with the count in view.
    return creates.size() == 1 ? creates[0].body : "<" + std::to_string(creates.size()) + " creates>";
  }
};

TEST_F(WorkbenchRun, WritesTheGateRightBeforeTheCreate) {
  Accept();
  RunResult r = Run({"wb", "--workbench"});
  ASSERT_EQ(r.code, 0) << r.err;
  // Exactly two requests, the secret PUT first and the create POST second, so the secret exists
  // before the placement refers to it.
  const auto requests = cp.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "PUT");
  EXPECT_EQ(requests[1].method, "POST");
  const std::string& put = requests[0].body;
  const std::string head = R"({"name":"wb-gate","data":{"EXPOSE_PASSWORD":")";
  // The body is the fixed head, then 24 password characters, then the 3 characters of the closing
  // "}}. Its size must be the head's size plus 27.
  ASSERT_TRUE(put.starts_with(head) && put.ends_with(R"("}})") && put.size() == head.size() + 24 + 3) << put;
  const std::string password = put.substr(head.size(), 24);
  EXPECT_TRUE(URLSafe24(password)) << password;
  // The password appears once on stderr, with the secret wb-gate named after the placement wb and
  // the command to rotate it. stdout holds only the order line.
  EXPECT_EQ(r.err, "gate of the workbench: user halvon, password " + password +
                       " (shown once; workspace secret wb-gate - rotate with: halvon-ai secret create wb-gate "
                       "--from-stdin EXPOSE_PASSWORD)\n");
  EXPECT_EQ(r.out, "placement \"wb\" ordered (phase: Pending)\n");
  // The create body carries the default image, exposes port 8443 behind wb-gate and sets the
  // profile to workbench.
  EXPECT_EQ(CreateBody(), R"({"name":"wb","serving":{"image":")" + std::string(cli::defaultWorkbenchImage()) +
                              R"(","expose":{"port":8443,"authSecretRef":"wb-gate"}},"profile":"workbench"})");
}

TEST_F(WorkbenchRun, ImageFromEnvironmentFlagOrSpecFile) {
  Accept();
  h.env["HALVON_WORKBENCH_IMAGE"] = "reg.example/wb:2";
  // h.env persists across the runs in this test. --expose-secret own avoids the gate PUT, so the
  // log holds only the create.
  ASSERT_EQ(Run({"wb", "--workbench", "--expose-secret", "own"}).code, 0);
  EXPECT_THAT(CreateBody(), HasSubstr(R"("image":"reg.example/wb:2")"));
  cp.ClearLog();

  // With both variables set, HALVON_AI_WORKBENCH_IMAGE wins over HALVON_WORKBENCH_IMAGE.
  h.env["HALVON_AI_WORKBENCH_IMAGE"] = "reg.example/wb:3";  // the longer prefix first
  ASSERT_EQ(Run({"wb", "--workbench", "--expose-secret", "own"}).code, 0);
  EXPECT_THAT(CreateBody(), HasSubstr(R"("image":"reg.example/wb:3")"));
  cp.ClearLog();

  // The --image flag wins over both environment variables, which are still set.
  ASSERT_EQ(Run({"wb", "--workbench", "--expose-secret", "own", "--image", "mine:1"}).code, 0);
  EXPECT_THAT(CreateBody(), HasSubstr(R"("image":"mine:1")"));
  cp.ClearLog();

  const std::string spec = h.home.path() + "/wb.yaml";
  std::ofstream(spec) << "name: wb\nserving:\n  image: file:1\n";
  // The spec file's serving image also wins over the environment variables. The name comes from
  // the file, so no NAME argument is given.
  ASSERT_EQ(Run({"-f", spec, "--workbench", "--expose-secret", "own"}).code, 0);
  EXPECT_THAT(CreateBody(), HasSubstr(R"("image":"file:1")"));
}

TEST_F(WorkbenchRun, OwnSecretWritesNothing) {
  Accept();
  // With an own secret, no PUT is sent and no gate line is printed. --profile and --expose replace
  // the workbench profile and port 8443.
  RunResult r = Run({"wb", "--workbench", "--expose-secret", "own", "--profile", "generic", "--expose", "8888"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(cp.Count("PUT", "/v1/secrets/wb-gate"), 0u);
  EXPECT_EQ(r.err, "");
  EXPECT_THAT(CreateBody(), HasSubstr(R"("expose":{"port":8888,"authSecretRef":"own"}},"profile":"generic")"));
}

TEST_F(WorkbenchRun, DryRunWritesNoSecretAndPrintsNoGate) {
  Accept();
  // A dry run sends only the dry-run POST, which still refers to wb-gate. No secret is written and
  // no password is shown.
  RunResult r = Run({"wb", "--workbench", "--dry-run"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const auto requests = cp.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/v1/model-placements?dryRun=true");
  EXPECT_THAT(requests[0].body, HasSubstr(R"("expose":{"port":8443,"authSecretRef":"wb-gate"})"));
}

// A refusal of any later check must not rotate the gate's password.
TEST_F(WorkbenchRun, LaterRefusalsWriteNoSecret) {
  Accept();
  struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"wb", "--workbench", "--start", "tomorrow"},
       "--start: parsing time \"tomorrow\" as \"2006-01-02T15:04:05Z07:00\": cannot parse \"tomorrow\" as \"2006\" "
       "(want RFC3339, e.g. 2026-09-01T18:00:00Z)"},
      {{"wb", "--workbench", "--env", "NOVALUE"}, "--env \"NOVALUE\": want KEY=VALUE"},
      {{"wb", "--workbench", "-o", "xml"}, "unknown output format \"xml\" (want table, json, or yaml)"},
      {{"wb", "--workbench", "--model", "m"},
       "--workbench runs without a model - drop --model (models are called through OPENAI_BASE_URL)"},
      {{"--workbench"}, "--workbench needs a NAME (the gate secret is named after it)"},
  };
  // Each case fails on a check outside the workbench setup, yet no request at all may be logged.
  // These checks must all finish before the secret PUT.
  for (const Case& c : cases) {
    RunResult r = Run(c.args);
    EXPECT_EQ(r.code, 1) << c.error;
    EXPECT_EQ(r.err, "Error: " + c.error + "\n");
    EXPECT_EQ(cp.Count(), 0u) << c.error;
    // The log is cleared after each case, so the zero count holds per case.
    cp.ClearLog();
  }
}

TEST_F(WorkbenchRun, SecretStaysWhenTheServerRefusesTheCreate) {
  cp.On("PUT", "/v1/secrets/wb-gate").Reply(200, R"({"name":"wb-gate","keys":["EXPOSE_PASSWORD"]})");
  cp.On("POST", "/v1/model-placements").Reply(409, R"({"error":"no capacity","code":"NoCapacity"})");
  // The secret is written and its password shown before the create fails with 409. The run exits
  // 1, the secret stays, and both the gate line and the server's error reach stderr.
  RunResult r = Run({"wb", "--workbench"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(cp.Count("PUT", "/v1/secrets/wb-gate"), 1u);
  EXPECT_THAT(r.err, HasSubstr("gate of the workbench: user halvon, password "));
  EXPECT_THAT(r.err, HasSubstr("Error: no capacity"));
}

TEST_F(WorkbenchRun, AFailedSecretStopsTheOrder) {
  cp.On("PUT", "/v1/secrets/wb-gate").Reply(403, R"({"error":"secrets are read-only here"})");
  // A refused PUT stops the order: no create is sent, and with no secret written, no password is
  // printed.
  RunResult r = Run({"wb", "--workbench"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(cp.Count("POST", "/v1/model-placements"), 0u);
  EXPECT_THAT(r.err, HasSubstr("Error: creating the gate secret wb-gate: "));
  EXPECT_THAT(r.err, ::testing::Not(HasSubstr("password")));
}

}  // namespace
