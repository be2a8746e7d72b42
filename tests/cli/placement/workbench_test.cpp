// The workbench mode of placement create, run in-process against the fake
// control plane.

#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "apitypes/serving.h"
#include "internal/cli/placement/workbench.h"
#include "tests/support/api_harness.h"

namespace {

using cli_test::RunResult;
using ::testing::HasSubstr;

// 24 characters of URL-safe Base64.
bool URLSafe24(const std::string& text) {
  // 24 Base64 characters encode exactly 18 bytes, so no '=' padding arises. The loop below rejects
  // '=' in any case.
  if (text.size() != 24) return false;
  for (char ch : text) {
    // The URL-safe alphabet uses '-' and '_' where standard Base64 uses '+' and '/'.
    const bool ok = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-' ||
                    ch == '_';
    if (!ok) return false;
  }
  return true;
}

// ---- the workbench -----------------------------------------------------------------------

TEST(Workbench, DefaultImageIsDigestPinned) {
  // The built-in image must be pinned by digest, and its repository must end in /workbench.
  const std::string_view image = cli::defaultWorkbenchImage();
  EXPECT_TRUE(apitypes::ImageIsDigestPinned(image)) << image;
  EXPECT_TRUE(apitypes::ImageRepository(image).ends_with("/workbench")) << image;
}

TEST(Workbench, PasswordIs24URLSafeCharacters) {
  // Each call must succeed and draw a new password, so two calls in a row differ.
  auto a = cli::newGatePassword();
  auto b = cli::newGatePassword();
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(URLSafe24(*a)) << *a;
  EXPECT_NE(*a, *b);
}

class WorkbenchRun : public test_support::InProcessApiTest {
 protected:
  // Scripts successful answers to the gate secret, the create and the dry run.
  void Accept() {
    // The dry run has its own route: its target carries ?dryRun=true.
    cp.On("PUT", "/v1/secrets/wb-gate").Reply(200, R"({"name":"wb-gate","keys":["EXPOSE_PASSWORD"]})");
    cp.On("POST", "/v1/model-placements").Reply(201, R"({"name":"wb","status":{"phase":"Pending"}})");
    cp.On("POST", "/v1/model-placements?dryRun=true").Reply(200, R"({"placement":{"name":"wb"},"rendered":null})");
  }

  RunResult Run(std::vector<std::string> args) {
    // Every run here is placement create, so tests pass only NAME, -f and flags.
    args.insert(args.begin(), {"placement", "create"});
    return InProcessApiTest::Run(std::move(args), "", test_support::ServerFlagsAt::Front);
  }

  // The body of the one create request.
  std::string CreateBody() {
    auto creates = cp.Requests("POST", "/v1/model-placements");
    // When there is not exactly one create, this returns a marker such as "<0 creates>". The
    // marker fails every HasSubstr check and shows the count in the failure message.
    return creates.size() == 1 ? creates[0].body : "<" + std::to_string(creates.size()) + " creates>";
  }
};

TEST_F(WorkbenchRun, WritesTheGateRightBeforeTheCreate) {
  Accept();
  RunResult r = Run({"wb", "--workbench"});
  ASSERT_EQ(r.code, 0) << r.err;
  const auto requests = cp.Requests();
  // Only two requests are made: the gate PUT first, then the create, with nothing in between.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "PUT");
  EXPECT_EQ(requests[1].method, "POST");
  const std::string& put = requests[0].body;
  const std::string head = R"({"name":"wb-gate","data":{"EXPOSE_PASSWORD":")";
  // The body is head, then the 24 password characters, then the three closing characters "}}. Its
  // size is therefore head plus 27.
  ASSERT_TRUE(put.starts_with(head) && put.ends_with(R"("}})") && put.size() == head.size() + 24 + 3) << put;
  const std::string password = put.substr(head.size(), 24);
  EXPECT_TRUE(URLSafe24(password)) << password;
  // The password goes to stderr once, with user halvon and the command to rotate it. stdout
  // carries only the order's result.
  EXPECT_EQ(r.err, "gate of the workbench: user halvon, password " + password +
                       " (shown once; workspace secret wb-gate - rotate with: halvon-ai secret create wb-gate "
                       "--from-stdin EXPOSE_PASSWORD)\n");
  EXPECT_EQ(r.out, "placement \"wb\" ordered (phase: Pending)\n");
  // The create names the gate through authSecretRef wb-gate on port 8443, uses profile workbench
  // and the built-in image.
  EXPECT_EQ(CreateBody(), R"({"name":"wb","serving":{"image":")" + std::string(cli::defaultWorkbenchImage()) +
                              R"(","expose":{"port":8443,"authSecretRef":"wb-gate"}},"profile":"workbench"})");
}

TEST_F(WorkbenchRun, ImageFromEnvironmentFlagOrSpecFile) {
  Accept();
  // --expose-secret own keeps these runs from writing a gate, so only the create is recorded.
  h.env["HALVON_WORKBENCH_IMAGE"] = "reg.example/wb:2";
  ASSERT_EQ(Run({"wb", "--workbench", "--expose-secret", "own"}).code, 0);
  EXPECT_THAT(CreateBody(), HasSubstr(R"("image":"reg.example/wb:2")"));
  cp.ClearLog();

  // When both variables are set, HALVON_AI_WORKBENCH_IMAGE wins over HALVON_WORKBENCH_IMAGE.
  h.env["HALVON_AI_WORKBENCH_IMAGE"] = "reg.example/wb:3";  // the longer prefix first
  ASSERT_EQ(Run({"wb", "--workbench", "--expose-secret", "own"}).code, 0);
  EXPECT_THAT(CreateBody(), HasSubstr(R"("image":"reg.example/wb:3")"));
  cp.ClearLog();

  // --image wins over both environment variables.
  ASSERT_EQ(Run({"wb", "--workbench", "--expose-secret", "own", "--image", "mine:1"}).code, 0);
  EXPECT_THAT(CreateBody(), HasSubstr(R"("image":"mine:1")"));
  cp.ClearLog();

  const std::string spec = h.home.path() + "/wb.yaml";
  std::ofstream(spec) << "name: wb\nserving:\n  image: file:1\n";
  // An image from the spec file wins over the environment variables, which are still set here.
  ASSERT_EQ(Run({"-f", spec, "--workbench", "--expose-secret", "own"}).code, 0);
  EXPECT_THAT(CreateBody(), HasSubstr(R"("image":"file:1")"));
}

TEST_F(WorkbenchRun, OwnSecretWritesNothing) {
  Accept();
  // With its own secret the run writes no gate and prints nothing on stderr. --profile and
  // --expose replace workbench and 8443.
  RunResult r = Run({"wb", "--workbench", "--expose-secret", "own", "--profile", "generic", "--expose", "8888"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(cp.Count("PUT", "/v1/secrets/wb-gate"), 0u);
  EXPECT_EQ(r.err, "");
  EXPECT_THAT(CreateBody(), HasSubstr(R"("expose":{"port":8888,"authSecretRef":"own"}},"profile":"generic")"));
}

TEST_F(WorkbenchRun, DryRunWritesNoSecretAndPrintsNoGate) {
  Accept();
  // A dry run sends one request. Its expose still names wb-gate, but no secret is written and no
  // gate line is printed.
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
  // Every case fails in a local check, so not one request, the gate PUT included, reaches the
  // server.
  for (const Case& c : cases) {
    RunResult r = Run(c.args);
    EXPECT_EQ(r.code, 1) << c.error;
    EXPECT_EQ(r.err, "Error: " + c.error + "\n");
    EXPECT_EQ(cp.Count(), 0u) << c.error;
    cp.ClearLog();
  }
}

TEST_F(WorkbenchRun, SecretStaysWhenTheServerRefusesTheCreate) {
  cp.On("PUT", "/v1/secrets/wb-gate").Reply(200, R"({"name":"wb-gate","keys":["EXPOSE_PASSWORD"]})");
  cp.On("POST", "/v1/model-placements").Reply(409, R"({"error":"no capacity","code":"NoCapacity"})");
  RunResult r = Run({"wb", "--workbench"});
  EXPECT_EQ(r.code, 1);
  // The gate was stored before the create failed, so it stays stored and its password is still
  // printed alongside the server's error.
  EXPECT_EQ(cp.Count("PUT", "/v1/secrets/wb-gate"), 1u);
  EXPECT_THAT(r.err, HasSubstr("gate of the workbench: user halvon, password "));
  EXPECT_THAT(r.err, HasSubstr("Error: no capacity"));
}

TEST_F(WorkbenchRun, AFailedSecretStopsTheOrder) {
  cp.On("PUT", "/v1/secrets/wb-gate").Reply(403, R"({"error":"secrets are read-only here"})");
  RunResult r = Run({"wb", "--workbench"});
  EXPECT_EQ(r.code, 1);
  // No create follows a failed secret write, and no password is printed because none was stored.
  EXPECT_EQ(cp.Count("POST", "/v1/model-placements"), 0u);
  EXPECT_THAT(r.err, HasSubstr("Error: creating the gate secret wb-gate: "));
  EXPECT_THAT(r.err, ::testing::Not(HasSubstr("password")));
}

}  // namespace
