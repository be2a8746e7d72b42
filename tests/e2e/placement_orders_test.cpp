// placement create, update and the lifecycle commands, run as the built
// program against the fake control plane: the exact request bodies (key
// order and escaping), what each command prints, which requests are retried,
// and the refusals that must send nothing.

#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/api_harness.h"

namespace {

using ::testing::HasSubstr;

// Runs `halvon-ai placement ...` against the harness's fake control plane and reads back exactly
// what each command sent; tests empty cp's request log between their cases.
class PlacementOrders : public test_support::ProgramApiTest {
 protected:
  // Scripts the answer of a successful create.
  void AcceptCreates() {
    // A single scripted 201 reply; the loops below rely on it answering each create of the test.
    cp.On("POST", "/v1/model-placements").Reply(201, R"({"name":"box","status":{"phase":"Pending"}})");
  }

  // Runs `halvon-ai placement ARGS...` against the fake.
  e2e::Outcome Run(std::vector<std::string> args) {
    // Front keeps the server flags before "placement", so they never fall after -- among the
    // engine arguments.
    args.insert(args.begin(), "placement");
    return ProgramApiTest::Run(std::move(args), test_support::ServerFlagsAt::Front);
  }

  // The body of the only request with `method` and `path`, or a note of how
  // many there were.
  std::string OnlyBody(const std::string& method, const std::string& path) {
    auto requests = cp.Requests(method, path);
    // Returning a marker instead of indexing keeps a test with zero or several requests from
    // reading past the vector, and the count shows in the failure message.
    if (requests.size() != 1) return "<" + std::to_string(requests.size()) + " requests>";
    return requests[0].body;
  }

  // A spec file in the program's home directory.
  std::string SpecFile(const std::string& name, const std::string& yaml) {
    // HOME is the program's own fresh directory; the temporary ofstream is destroyed at the end of
    // the statement, so the file is flushed and closed before its path is returned.
    const std::string path = program.env.at("HOME") + "/" + name;
    std::ofstream(path) << yaml;
    return path;
  }
};

// ---- placement create: bodies -------------------------------------------------------

// The password of a gate secret's body {"name":NAME,"data":{"EXPOSE_PASSWORD":P}}
// when P is 24 characters of URL-safe Base64; empty otherwise.
std::string GatePassword(const std::string& body, const std::string& name) {
  const std::string head = R"({"name":")" + name + R"(","data":{"EXPOSE_PASSWORD":")";
  const std::string tail = R"("}})";
  // The length is checked first: head + 24 + tail bytes leave no room for escapes or extra keys,
  // so for example a 25-character password fails here.
  if (body.size() != head.size() + 24 + tail.size() || !body.starts_with(head) || !body.ends_with(tail)) return "";
  const std::string password = body.substr(head.size(), 24);
  // Only the URL-safe Base64 alphabet with no '=' padding passes; any other character gives "" so
  // the caller's ASSERT_FALSE catches it.
  for (char ch : password) {
    const bool ok = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-' ||
                    ch == '_';
    if (!ok) return "";
  }
  return password;
}

// One create or update case: the flags after the subcommand and the exact JSON body expected,
// compared byte for byte, so key order matters.
struct BodyCase {
  std::vector<std::string> args;  // after "placement create"
  std::string body;
};

TEST_F(PlacementOrders, CreateSendsExactlyWhatWasGiven) {
  AcceptCreates();
  // Flags not given leave their keys out; --model brings an endpoint on port 8000 unless --port
  // sets another; --visibility "" is dropped; --expose without --expose-secret sends an empty
  // authSecretRef; "coder//u1" leaves the empty middle part out; and "a,b" stays one team.
  const BodyCase cases[] = {
      // One NAME, then the engine arguments after --.
      {{"qwen", "--model", "qwen/q7", "--flavor", "h100-20g", "--image", "vllm:1", "--", "--max-model-len", "8192"},
       R"({"name":"qwen","model":"qwen/q7","serving":{"image":"vllm:1","args":["--max-model-len","8192"],)"
       R"("endpoint":{"port":8000}},"flavor":"h100-20g"})"},
      // A bare -- gives no arguments, which are left out.
      {{"box", "--image", "img", "--"}, R"({"name":"box","serving":{"image":"img"}})"},
      // Environment values are escaped as the JSON writer does it.
      {{"box", "--image", "img", "--env", "A=<b>&c", "--env", "B=", "--env", "C=x=y"},
       R"({"name":"box","serving":{"image":"img","env":[{"name":"A","value":"\u003cb\u003e\u0026c"},)"
       R"({"name":"B","value":""},{"name":"C","value":"x=y"}]}})"},
      // Given but empty.
      {{"box", "--idle="}, R"({"name":"box","idlePolicy":{"action":"none"}})"},
      {{"box", "--idle", "none"}, R"({"name":"box","idlePolicy":{"action":"none"}})"},
      {{"box", "--idle", "2h"}, R"({"name":"box","idlePolicy":{"action":"suspend","after":"2h"}})"},
      {{"box", "--image", "img", "--no-liveness=false"},
       R"({"name":"box","serving":{"image":"img","health":{"path":"/health","liveness":{}}}})"},
      {{"box", "--image", "img", "--no-liveness"},
       R"({"name":"box","serving":{"image":"img","health":{"path":"/health","liveness":{"disabled":true}}}})"},
      {{"box", "--visibility", ""}, R"({"name":"box"})"},
      {{"box", "--visibility", "private"}, R"({"name":"box","visibility":"private"})"},
      // Room and sizes.
      {{"box", "--reservation", "r1", "--gpu-memory", "20", "--gpu-compute", "30", "--cpu", "4", "--memory", "48Gi"},
       R"({"name":"box","reservation":"r1","sizes":{"gpuMemoryGiB":20,"gpuComputeShare":30,"cpu":"4",)"
       R"("memory":"48Gi"}})"},
      {{"box", "--gpu-memory", "20"}, R"({"name":"box","sizes":{"gpuMemoryGiB":20}})"},
      // The order's own flags, in the record's key order.
      {{"box", "--served-name", "s", "--replicas", "2", "--same-fabric-domain", "--start", "2026-09-01T18:00:00Z",
        "--team", "a,b", "--team", "c", "--startup-deadline", "90s", "--wait-for-capacity", "--profile", "generic",
        "--external-ref", "coder//u1", "--gateway-mode", "embedding"},
       R"({"name":"box","servedName":"s","replicas":2,"sameFabricDomain":true,)"
       R"("schedule":{"startTime":"2026-09-01T18:00:00Z"},"teams":["a,b","c"],"startupDeadlineSeconds":90,)"
       R"("waitForCapacity":true,"profile":"generic","externalRef":{"system":"coder","owner":"u1"},)"
       R"("gatewayModel":{"mode":"embedding"}})"},
      {{"box", "--end", "2026-09-03T18:00:00+02:00"}, R"({"name":"box","schedule":{"endTime":"2026-09-03T18:00:00+02:00"}})"},
      {{"box", "--external-ref", "coder"}, R"({"name":"box","externalRef":{"system":"coder"}})"},
      // Every serving flag.
      {{"box", "--model", "m", "--image", "img", "--image-policy", "track", "--port", "9000", "--health-path",
        "/ready", "--health-timeout", "5", "--liveness-failures", "7", "--readiness-failures", "0",
        "--request-timeout", "600", "--spread", "host", "--metrics-port", "9100", "--metrics-path", "/m", "--secret",
        "s1", "--secret", "s2", "--routing-telemetry", "llm-d", "--routing-max-concurrency", "25", "--adapters",
        "vllm-lora", "--model-mount-path", "/models"},
       R"({"name":"box","model":"m","serving":{"image":"img","imagePolicy":"track","secretRefs":["s1","s2"],)"
       R"("endpoint":{"port":9000},"health":{"path":"/ready","timeoutSeconds":5,"liveness":{"failureThreshold":7},)"
       R"("readiness":{"failureThreshold":0}},"spread":"host","modelMountPath":"/models",)"
       R"("metrics":{"port":9100,"path":"/m"},"routing":{"telemetry":"llm-d","maxConcurrency":25,)"
       R"("requestTimeoutSeconds":600},"adapters":{"protocol":"vllm-lora"}}})"},
      {{"box", "--image", "img", "--metrics-path", "/m"},
       R"({"name":"box","serving":{"image":"img","metrics":{"path":"/m"}}})"},
      // A workspace and an exposed port on the user's own image.
      {{"box", "--image", "img", "--workspace", "50Gi", "--expose", "8080", "--expose-secret", "sec"},
       R"({"name":"box","serving":{"image":"img","expose":{"port":8080,"authSecretRef":"sec"},)"
       R"("workspace":{"size":"50Gi"}}})"},
      {{"box", "--image", "img", "--expose", "8080"},
       R"({"name":"box","serving":{"image":"img","expose":{"port":8080,"authSecretRef":""}}})"},
      // No NAME: the server names it.
      {{"--image", "img"}, R"({"name":"","serving":{"image":"img"}})"},
  };
  for (const BodyCase& c : cases) {
    std::vector<std::string> args{"create"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // Each case is its own run of the program.
    const e2e::Outcome r = Run(args);
    EXPECT_EQ(r.code, 0) << c.body << "\n" << r.err;
    EXPECT_EQ(OnlyBody("POST", "/v1/model-placements"), c.body);
    // Empties the request log so the next case's OnlyBody sees only its own POST.
    cp.ClearLog();
  }
}

TEST_F(PlacementOrders, CreateAcceptsTheDeprecatedFlagsWithANotice) {
  AcceptCreates();
  // The deprecated flags still reach the body as runtime, gpuClass and units; the exit code is 0
  // and only the notices on standard error tell them apart.
  const e2e::Outcome r = Run({"create", "box", "--runtime", "vllm", "--gpu-class", "h100", "--units", "2"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(OnlyBody("POST", "/v1/model-placements"),
            R"({"name":"box","runtime":"vllm","gpuClass":"h100","units":2})");
  EXPECT_THAT(r.err, HasSubstr("Flag --runtime has been deprecated, bring your engine image with --image"));
  EXPECT_THAT(r.err, HasSubstr("Flag --units has been deprecated, use --flavor (halvon-ai flavor list)"));
}

TEST_F(PlacementOrders, CreateLayersFlagsOverASpecFile) {
  AcceptCreates();
  // The file's key order differs from the body's, which follows the record's key order; unknownKey
  // is dropped without an error.
  const std::string spec = SpecFile("p.yaml",
                                    "name: from-file\n"
                                    "model: m\n"
                                    "visibility: private\n"
                                    "reservation: r1\n"
                                    "sizes:\n"
                                    "  gpuMemoryGiB: 20\n"
                                    "unknownKey: ignored\n"
                                    "serving:\n"
                                    "  image: file:1\n"
                                    "  imagePolicy: track\n"
                                    "  args: [--old]\n"
                                    "  health: {path: /ready, timeoutSeconds: 3}\n"
                                    "idlePolicy: {action: suspend, after: 4h}\n");
  // In the second case the flags replace the file's args and health entirely, so health falls back
  // to path /health with only the new timeout, --idle none replaces the file's suspend policy, and
  // the file's visibility stays because --team does not touch it.
  struct Case {
    std::vector<std::string> flags;
    std::string body;
  } cases[] = {
      {{},
       R"({"name":"from-file","model":"m","serving":{"image":"file:1","imagePolicy":"track","args":["--old"],)"
       R"("endpoint":{"port":8000},"health":{"path":"/ready","timeoutSeconds":3}},"reservation":"r1",)"
       R"("sizes":{"gpuMemoryGiB":20},"visibility":"private","idlePolicy":{"action":"suspend","after":"4h"}})"},
      // A NAME, a team without --visibility, a new room without sizes, new
      // arguments, a health flag that replaces the whole probe record.
      {{"mine", "--team", "a", "--reservation", "r2", "--health-timeout", "5", "--idle", "none", "--", "--new"},
       R"({"name":"mine","model":"m","serving":{"image":"file:1","imagePolicy":"track","args":["--new"],)"
       R"("endpoint":{"port":8000},"health":{"path":"/health","timeoutSeconds":5}},"reservation":"r2",)"
       R"("teams":["a"],"visibility":"private","idlePolicy":{"action":"none"}})"},
      // Sizes alone clear the file's room.
      {{"--gpu-memory", "40"},
       R"({"name":"from-file","model":"m","serving":{"image":"file:1","imagePolicy":"track","args":["--old"],)"
       R"("endpoint":{"port":8000},"health":{"path":"/ready","timeoutSeconds":3}},)"
       R"("sizes":{"gpuMemoryGiB":40},"visibility":"private","idlePolicy":{"action":"suspend","after":"4h"}})"},
  };
  for (const Case& c : cases) {
    // -f comes first and the case's flags are layered over the file.
    std::vector<std::string> args{"create", "-f", spec};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    const e2e::Outcome r = Run(args);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(OnlyBody("POST", "/v1/model-placements"), c.body);
    cp.ClearLog();
  }
}

TEST_F(PlacementOrders, CreateCopiesAMeasuredExample) {
  AcceptCreates();
  // The example's description and provenance are not sent; its other keys are, in the record's
  // order.
  cp.On("GET", "/v1/examples/qwen-7b-h100")
      .Reply(200, R"({"name":"qwen-7b-h100","description":"measured","model":"qwen/q7","flavor":"h100-20g",)"
                  R"("replicas":2,"serving":{"image":"vllm:1","args":["--x"],"endpoint":{"port":8000},)"
                  R"("routing":{"maxConcurrency":8}},"provenance":{"kind":"measured","engine":"vllm"}})");
  const e2e::Outcome r =
      Run({"create", "mine", "--from-example", "qwen-7b-h100", "--flavor", "h100-80g", "--env", "A=1"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(OnlyBody("POST", "/v1/model-placements"),
            R"({"name":"mine","model":"qwen/q7","serving":{"image":"vllm:1","args":["--x"],)"
            R"("env":[{"name":"A","value":"1"}],"endpoint":{"port":8000},"routing":{"maxConcurrency":8}},)"
            R"("replicas":2,"flavor":"h100-80g"})");
  const auto requests = cp.Requests();
  // The example is fetched with a GET before the single POST.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/v1/examples/qwen-7b-h100");
}

// ---- placement create: output --------------------------------------------------------------

TEST_F(PlacementOrders, CreatePrintsTheOrderedLineAndTheHint) {
  // Three replies, used in turn by the three runs below.
  cp.On("POST", "/v1/model-placements")
      .Reply(201, R"({"name":"qwen","status":{"phase":"Pending","gatewayURL":"https://gw.example/v1"}})")
      .Reply(201, R"({"name":"qwen","servedName":"chat","status":{"gatewayURL":"https://gw.example/v1"}})")
      .Reply(201, R"({"name":"qwen"})");
  e2e::Outcome r = Run({"create", "qwen", "--model", "m", "--image", "i"});
  EXPECT_EQ(r.code, 0);
  // The hint uses servedName when the reply has one, else the name; a reply without phase prints
  // "-", and one without gatewayURL prints no hint line.
  EXPECT_EQ(r.out,
            "placement \"qwen\" ordered (phase: Pending)\n"
            "call it at https://gw.example/v1 with model \"qwen\" (this environment's gateway)\n");
  EXPECT_EQ(r.err, "");
  r = Run({"create", "qwen", "--model", "m", "--image", "i"});
  EXPECT_EQ(r.out,
            "placement \"qwen\" ordered (phase: -)\n"
            "call it at https://gw.example/v1 with model \"chat\" (this environment's gateway)\n");
  r = Run({"create", "qwen", "--model", "m", "--image", "i"});
  EXPECT_EQ(r.out, "placement \"qwen\" ordered (phase: -)\n");
}

TEST_F(PlacementOrders, CreatePrintsTheRecordWithOutput) {
  AcceptCreates();
  e2e::Outcome r = Run({"create", "box", "-o", "json"});
  EXPECT_EQ(r.code, 0) << r.err;
  // -o json prints the server's reply itself, indented by two spaces, instead of the ordered line.
  EXPECT_EQ(r.out, "{\n  \"name\": \"box\",\n  \"status\": {\n    \"phase\": \"Pending\"\n  }\n}\n");
}

TEST_F(PlacementOrders, DryRunPrintsYAMLOrTheChosenFormat) {
  // The dry-run route carries ?dryRun=true; cp.Requests below matches on the path alone and still
  // finds it.
  cp.On("POST", "/v1/model-placements?dryRun=true")
      .Reply(200, R"({"placement":{"name":"box","flavor":"h100-20g"},"rendered":{"kind":"InferenceService"}})");
  e2e::Outcome r = Run({"create", "box", "--flavor", "h100-20g", "--dry-run"});
  ASSERT_EQ(r.code, 0) << r.err;
  // With no -o, a dry run prints the whole reply, placement and rendered, as YAML indented by four
  // spaces.
  EXPECT_EQ(r.out, "placement:\n    name: box\n    flavor: h100-20g\nrendered:\n    kind: InferenceService\n");
  auto dry = cp.Requests("POST", "/v1/model-placements");
  ASSERT_EQ(dry.size(), 1u);
  EXPECT_EQ(dry[0].target, "/v1/model-placements?dryRun=true");
  EXPECT_EQ(dry[0].body, R"({"name":"box","flavor":"h100-20g"})");
  // A dry run still carries an Idempotency-Key.
  EXPECT_FALSE(dry[0].Header("Idempotency-Key").empty());
  cp.ClearLog();

  r = Run({"create", "box", "--flavor", "h100-20g", "--dry-run", "-o", "json"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "{\n  \"placement\": {\n    \"name\": \"box\",\n    \"flavor\": \"h100-20g\"\n  },\n"
            "  \"rendered\": {\n    \"kind\": \"InferenceService\"\n  }\n}\n");
}

// ---- placement create: retries -----------------------------------------------------------

TEST_F(PlacementOrders, CreateRetriesWithOneIdempotencyKey) {
  // A 503 then a 201: the program retries the create once.
  cp.On("POST", "/v1/model-placements").Reply(503, R"({"message":"busy"})").Reply(201, R"({"name":"box"})");
  e2e::Outcome r = Run({"create", "box"});
  ASSERT_EQ(r.code, 0) << r.err;
  auto creates = cp.Requests("POST", "/v1/model-placements");
  ASSERT_EQ(creates.size(), 2u);
  const std::string key = creates[0].Header("Idempotency-Key");
  EXPECT_FALSE(key.empty());
  // The retry reuses the first key and the same body, so a server that honours the key sees a
  // single order.
  EXPECT_EQ(creates[1].Header("Idempotency-Key"), key);
  EXPECT_EQ(creates[0].body, creates[1].body);
}

TEST_F(PlacementOrders, CreateSendsTheGivenIdempotencyKey) {
  AcceptCreates();
  // Calls program.Run directly with its own server, token "t" and key, all placed before
  // "placement", instead of the harness's server flags.
  std::vector<std::string> args{"--server", cp.URL(), "--token", "t", "--idempotency-key", "order-42",
                                "placement",  "create", "box"};
  e2e::Outcome r = program.Run(args);
  ASSERT_EQ(r.code, 0) << r.err;
  auto creates = cp.Requests("POST", "/v1/model-placements");
  ASSERT_EQ(creates.size(), 1u);
  EXPECT_EQ(creates[0].Header("Idempotency-Key"), "order-42");
  // The token given here reaches the Authorization header as a bearer token.
  EXPECT_EQ(creates[0].Header("Authorization"), "Bearer t");
}

// ---- placement create: refusals ------------------------------------------------------------

struct RefusalCase {
  // Arguments after "placement" and the message expected after "Error: ".
  std::vector<std::string> args;  // after "placement"
  std::string error;
};

TEST_F(PlacementOrders, CreateRefusesWithoutARequest) {
  AcceptCreates();
  // A valid spec, used only to test -f against --from-example.
  const std::string spec = SpecFile("ok.yaml", "name: x\n");
  const std::string broken = SpecFile("broken.yaml", "name: [unclosed\n");
  const std::string missing = program.env.at("HOME") + "/missing.yaml";
  // 596523h14m7s is 2147483647 seconds, the upper bound the program prints; "-o JSON" shows format
  // names are case-sensitive, and with --from-example the refusal comes before the example is
  // fetched.
  const RefusalCase cases[] = {
      {{"create", "a", "b"}, "at most one NAME argument (engine arguments go after --)"},
      {{"create", "a", "--from-example", "e", "-f", spec}, "--file and --from-example are mutually exclusive"},
      {{"create", "-f", missing}, "open " + missing + ": no such file or directory"},
      {{"create", "--command", "python"},
       "--command was removed: use --image and put the argv after -- (engine arguments)"},
      {{"create", "a", "--startup-deadline", "59s"}, "--startup-deadline must be at least 1m (got 59s)"},
      {{"create", "a", "--startup-deadline", "1000000h"},
       "--startup-deadline must be at most 596523h14m7s (got 1000000h0m0s)"},
      {{"create", "a", "--workspace", "50Gi"},
       "--workspace needs --image (a placement without a model runs your image)"},
      {{"create", "a", "--external-ref", "a/b/c/d"}, "--external-ref wants SYSTEM[/ID[/OWNER]] (got \"a/b/c/d\")"},
      {{"create", "a", "--external-ref", "/x"}, "--external-ref wants SYSTEM[/ID[/OWNER]] (got \"/x\")"},
      {{"create", "a", "--gateway-mode", "speech"},
       "gatewayModel.mode must be one of chat, completion, embedding, rerank, responses, moderation, audio_speech, "
       "audio_transcription, image_generation (got \"speech\")"},
      {{"create", "a", "--"}, "--image is required with engine arguments/env (the engine image)"},
      {{"create", "a", "--port", "9000"}, "--image is required with engine arguments/env (the engine image)"},
      {{"create", "a", "--image", "i", "--env", "=x"}, "--env \"=x\": want KEY=VALUE"},
      {{"create", "a", "--expose", "8080"}, "--expose needs --image (the container that serves the port)"},
      {{"create", "a", "--end", "2026-09-03"},
       "--end: parsing time \"2026-09-03\" as \"2006-01-02T15:04:05Z07:00\": cannot parse \"\" as \"T\" (want "
       "RFC3339, e.g. 2026-09-03T18:00:00Z)"},
      {{"create", "a", "-o", "xml"}, "unknown output format \"xml\" (want table, json, or yaml)"},
      {{"create", "a", "--from-example", "e", "-o", "JSON"}, "unknown output format \"JSON\" (want table, json, or yaml)"},
      {{"create", "a", "--workbench", "--model", "m"},
       "--workbench runs without a model - drop --model (models are called through OPENAI_BASE_URL)"},
      {{"create", "--workbench"}, "--workbench needs a NAME (the gate secret is named after it)"},
      {{"create", "wb", "--workbench", "--end", "soon"},
       "--end: parsing time \"soon\" as \"2006-01-02T15:04:05Z07:00\": cannot parse \"soon\" as \"2006\" (want "
       "RFC3339, e.g. 2026-09-03T18:00:00Z)"},
  };
  // Each refusal: exit 1, the message on standard error, nothing on standard output, and no
  // request at all, not even a GET.
  for (const RefusalCase& c : cases) {
    const e2e::Outcome r = Run(c.args);
    EXPECT_EQ(r.code, 1) << c.error;
    EXPECT_EQ(r.err, "Error: " + c.error + "\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(cp.Count(), 0u) << c.error;
    cp.ClearLog();
  }
  // A malformed spec is checked by prefix only, since the rest is the YAML parser's own message.
  const e2e::Outcome r = Run({"create", "-f", broken});
  EXPECT_EQ(r.code, 1);
  EXPECT_THAT(r.err, ::testing::StartsWith("Error: parsing " + broken + ": "));
  EXPECT_EQ(cp.Count(), 0u);
}

// ---- workbench -------------------------------------------------------------------------------

TEST_F(PlacementOrders, WorkbenchWritesItsGateAndShowsThePasswordOnStandardError) {
  // The workbench image comes from this environment variable, not from a flag.
  program.env["HALVON_WORKBENCH_IMAGE"] = "reg.example/platform/workbench:7";
  cp.On("PUT", "/v1/secrets/wb-gate").Reply(200, R"({"name":"wb-gate","keys":["EXPOSE_PASSWORD"]})");
  cp.On("POST", "/v1/model-placements").Reply(201, R"({"name":"wb","status":{"phase":"Pending"}})");
  // No --image or --model is given: --workbench supplies the image, the exposed port and the
  // profile.
  const e2e::Outcome r = Run({"create", "wb", "--workbench", "--workspace", "50Gi", "--idle", "4h"});
  ASSERT_EQ(r.code, 0) << r.err;

  const auto requests = cp.Requests();
  ASSERT_EQ(requests.size(), 2u);
  // The PUT of the gate secret comes before the POST whose body references it by authSecretRef.
  EXPECT_EQ(requests[0].method + " " + requests[0].target, "PUT /v1/secrets/wb-gate");
  // The password is only known from the PUT body; it must be 24 URL-safe Base64 characters.
  const std::string password = GatePassword(requests[0].body, "wb-gate");
  ASSERT_FALSE(password.empty()) << requests[0].body;
  // The password appears once, on standard error, with how to rotate it; standard output keeps
  // only the ordered line.
  EXPECT_EQ(r.err, "gate of the workbench: user halvon, password " + password +
                       " (shown once; workspace secret wb-gate - rotate with: halvon-ai secret create wb-gate "
                       "--from-stdin EXPOSE_PASSWORD)\n");
  EXPECT_EQ(r.out, "placement \"wb\" ordered (phase: Pending)\n");

  EXPECT_EQ(requests[1].method + " " + requests[1].target, "POST /v1/model-placements");
  // The workbench exposes port 8443 behind the secret named NAME-gate, sets profile workbench, and
  // --idle 4h becomes a suspend policy.
  EXPECT_EQ(requests[1].body,
            R"({"name":"wb","serving":{"image":"reg.example/platform/workbench:7",)"
            R"("expose":{"port":8443,"authSecretRef":"wb-gate"},"workspace":{"size":"50Gi"}},)"
            R"("profile":"workbench","idlePolicy":{"action":"suspend","after":"4h"}})");
  // The password never appears in the placement's body.
  EXPECT_EQ(requests[1].body.find(password), std::string::npos);
}

// ---- placement update --------------------------------------------------------------------------

class PlacementUpdate : public PlacementOrders {
 protected:
  // Every update test gets the same PATCH reply, phase Live, for each of its runs.
  void SetUp() override {
    cp.On("PATCH", "/v1/model-placements/qwen").Reply(200, R"({"name":"qwen","status":{"phase":"Live"}})");
  }
};

TEST_F(PlacementUpdate, PatchesExactlyTheGivenFlags) {
  // Unlike create, update sends given empty values: --visibility "" sends "", a bare -- sends an
  // empty args array and --replicas 0 is kept; --standing sends an empty schedule, and --command
  // is accepted here though create refuses it.
  const BodyCase cases[] = {
      {{"--team", "a", "--team", "b"}, R"({"teams":["a","b"]})"},
      {{"--clear-teams"}, R"({"teams":[]})"},
      {{"--standing"}, R"({"schedule":{}})"},
      {{"--start", "2026-09-01T18:00:00Z", "--end", "2026-09-03T18:00:00Z"},
       R"({"schedule":{"startTime":"2026-09-01T18:00:00Z","endTime":"2026-09-03T18:00:00Z"}})"},
      {{"--replicas", "0"}, R"({"replicas":0})"},
      {{"--visibility", ""}, R"({"visibility":""})"},
      {{"--flavor", "h100-80g"}, R"({"flavor":"h100-80g"})"},
      {{"--startup-deadline", "90s"}, R"({"startupDeadlineSeconds":90})"},
      {{"--idle="}, R"({"idlePolicy":{"action":"none"}})"},
      {{"--idle", "2h"}, R"({"idlePolicy":{"action":"suspend","after":"2h"}})"},
      {{"--image-policy", ""}, R"({"serving":{"imagePolicy":""}})"},
      {{"--"}, R"({"serving":{"args":[]}})"},
      {{"--", "--max-model-len", "16384"}, R"({"serving":{"args":["--max-model-len","16384"]}})"},
      {{"--env", "A=<x>&", "--env", "B="},
       R"({"serving":{"env":[{"name":"A","value":"\u003cx\u003e\u0026"},{"name":"B","value":""}]}})"},
      {{"--command", "python", "--command", "-m"}, R"({"serving":{"command":["python","-m"]}})"},
      {{"--no-liveness=false"}, R"({"serving":{"health":{"liveness":{}}}})"},
      {{"--no-liveness", "--readiness-failures", "0"},
       R"({"serving":{"health":{"liveness":{"disabled":true},"readiness":{"failureThreshold":0}}}})"},
      {{"--liveness-failures", "7"}, R"({"serving":{"health":{"liveness":{"failureThreshold":7}}}})"},
      {{"--request-timeout", "600"}, R"({"serving":{"routing":{"requestTimeoutSeconds":600}}})"},
      {{"--routing-max-concurrency", "25"}, R"({"serving":{"routing":{"maxConcurrency":25}}})"},
      {{"--image", "vllm:0.6.4", "--image-policy", "track", "--replicas", "2", "--", "--x"},
       R"({"serving":{"image":"vllm:0.6.4","imagePolicy":"track","args":["--x"]},"replicas":2})"},
  };
  for (const BodyCase& c : cases) {
    std::vector<std::string> args{"update", "qwen"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const e2e::Outcome r = Run(args);
    EXPECT_EQ(r.code, 0) << c.body << "\n" << r.err;
    // Each update prints the same line, taken from the Live reply.
    EXPECT_EQ(r.out, "placement \"qwen\" updated (phase: Live)\n") << c.body;
    EXPECT_EQ(OnlyBody("PATCH", "/v1/model-placements/qwen"), c.body);
    cp.ClearLog();
  }
}

TEST_F(PlacementUpdate, WarnsAboutTheLatestTag) {
  // A tagless image and an explicit :latest both warn, naming the image as given.
  for (std::string image : {"vllm/vllm-openai", "vllm/vllm-openai:latest"}) {
    const e2e::Outcome r = Run({"update", "qwen", "--image", image});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "warning: " + image +
                         " means the tag \"latest\" - it is resolved to today's digest and pinned; prefer a version "
                         "tag\n");
  }
  // A digest reference of 64 hex characters prints no warning.
  const std::string pinned = "vllm/vllm-openai@sha256:" + std::string(64, 'c');
  const e2e::Outcome r = Run({"update", "qwen", "--image", pinned});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
}

TEST_F(PlacementUpdate, ImageLatestSendsTheRememberedTag) {
  // The first reply remembers the tag vllm:latest behind the pinned digest; the second has no
  // imageTag.
  cp.On("GET", "/v1/model-placements/qwen")
      .Reply(200, R"({"name":"qwen","serving":{"image":"vllm@sha256:)" + std::string(64, 'd') +
                      R"(","imageTag":"vllm:latest"}})")
      .Reply(200, R"({"name":"qwen","serving":{"image":"vllm@sha256:)" + std::string(64, 'd') + R"("}})");
  e2e::Outcome r = Run({"update", "qwen", "--image-latest"});
  ASSERT_EQ(r.code, 0) << r.err;
  // --image-latest PATCHes the remembered tag, which then draws the latest warning.
  EXPECT_EQ(OnlyBody("PATCH", "/v1/model-placements/qwen"), R"({"serving":{"image":"vllm:latest"}})");
  EXPECT_THAT(r.err, HasSubstr("warning: vllm:latest means the tag \"latest\""));
  cp.ClearLog();

  // Without a remembered tag the command refuses and sends no PATCH.
  r = Run({"update", "qwen", "--image-latest"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err,
            "Error: placement \"qwen\" was ordered by digest - there is no tag to follow; pass --image\n");
  EXPECT_EQ(cp.Count("PATCH", "/v1/model-placements/qwen"), 0u);
}

TEST_F(PlacementUpdate, CheckImageAsksAndChangesNothing) {
  const std::string current = "sha256:" + std::string(64, '1');
  const std::string latest = "sha256:" + std::string(64, '2');
  // Four replies for four runs: an update available, the same digest, no imageUpdate at all, and a
  // registry error.
  cp.On("GET", "/v1/model-placements/qwen?checkImage=true")
      .Reply(200, R"({"name":"qwen","status":{"imageUpdate":{"tag":"vllm:v1","current":")" + current +
                      R"(","latest":")" + latest + R"(","available":true,"checkedAt":"2026-01-01T00:00:00Z"}}})")
      .Reply(200, R"({"name":"qwen","status":{"imageUpdate":{"tag":"vllm:v1","current":")" + current +
                      R"(","latest":")" + current + R"(","checkedAt":"2026-01-01T00:00:00Z"}}})")
      .Reply(200, R"({"name":"qwen","status":{"phase":"Live"}})")
      .Reply(200, R"({"name":"qwen","status":{"imageUpdate":{"tag":"vllm:v1","current":"","latest":"",)"
                  R"("checkedAt":"2026-01-01T00:00:00Z","error":"registry unreachable"}}})");
  e2e::Outcome r = Run({"update", "qwen", "--check-image"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "vllm:v1 now names " + latest + " (placement runs " + current +
                       ").\nTake it: halvon-ai placement update qwen --image-latest\n");
  r = Run({"update", "qwen", "--check-image"});
  EXPECT_EQ(r.out, "vllm:v1 still names " + current + " - nothing to take\n");
  r = Run({"update", "qwen", "--check-image"});
  EXPECT_EQ(r.out, "placement \"qwen\" was ordered by digest - there is no tag to check\n");
  r = Run({"update", "qwen", "--check-image"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "Error: checking vllm:v1: registry unreachable\n");
  EXPECT_EQ(cp.Count("PATCH", "/v1/model-placements/qwen"), 0u);
  // All four runs GET with ?checkImage=true; Count matches on the path, so it sees all four, and
  // no PATCH was sent.
  EXPECT_EQ(cp.Count("GET", "/v1/model-placements/qwen"), 4u);
}

TEST_F(PlacementUpdate, RefusesWithoutARequest) {
  const std::string checkAlone = "--check-image only asks - pass it alone with NAME";
  // --check-image refuses any other change, even --no-liveness=false, a bare -- or a second NAME.
  const RefusalCase cases[] = {
      {{"update", "qwen", "--check-image", "--idle", "2h"}, checkAlone},
      {{"update", "qwen", "--check-image", "--"}, checkAlone},
      {{"update", "qwen", "other", "--check-image"}, checkAlone},
      {{"update", "qwen", "--check-image", "--no-liveness=false"}, checkAlone},
      {{"update", "qwen", "--image", "i", "--image-latest"}, "--image and --image-latest are mutually exclusive"},
      {{"update"}, "exactly one NAME argument (engine arguments go after --)"},
      {{"update", "--", "qwen"}, "exactly one NAME argument (engine arguments go after --)"},
      {{"update", "a", "b", "--replicas", "1"}, "exactly one NAME argument (engine arguments go after --)"},
      {{"update", "qwen", "--team", "a", "--clear-teams"}, "--team and --clear-teams are mutually exclusive"},
      {{"update", "qwen", "--standing", "--end", "2026-09-03T18:00:00Z"},
       "--standing and --start/--end are mutually exclusive"},
      {{"update", "qwen", "--start", "2026-09-01T18:00:00Z"}, "--start and --end must be given together"},
      {{"update", "qwen", "--start", "x", "--end", "2026-09-03T18:00:00Z"},
       "--start: parsing time \"x\" as \"2006-01-02T15:04:05Z07:00\": cannot parse \"x\" as \"2006\" (want RFC3339)"},
      {{"update", "qwen", "--start", "2026-09-01T18:00:00Z", "--end", "y"},
       "--end: parsing time \"y\" as \"2006-01-02T15:04:05Z07:00\": cannot parse \"y\" as \"2006\" (want RFC3339)"},
      {{"update", "qwen", "--env", "A"}, "--env \"A\": want KEY=VALUE"},
      {{"update", "qwen", "--startup-deadline", "30s"}, "--startup-deadline must be at least 1m (got 30s)"},
      {{"update", "qwen"},
       "nothing to change: pass --team/--clear-teams, --visibility, --start/--end/--standing, "
       "--image/--image-latest/--image-policy/--env/--command/-- ARGS/--routing-max-concurrency, --replicas, "
       "--flavor, --startup-deadline or --idle"},
      {{"update", "qwen", "--replicas", "2", "-o", "xml"},
       "unknown output format \"xml\" (want table, json, or yaml)"},
  };
  // None of these runs may reach the server.
  for (const RefusalCase& c : cases) {
    const e2e::Outcome r = Run(c.args);
    EXPECT_EQ(r.code, 1) << c.error;
    EXPECT_EQ(r.err, "Error: " + c.error + "\n");
    EXPECT_EQ(cp.Count(), 0u) << c.error;
    cp.ClearLog();
  }
}

TEST_F(PlacementOrders, UpdateIsSentOnceWithoutAKey) {
  // Only one reply is scripted; the count below shows there was no retry.
  cp.On("PATCH", "/v1/model-placements/qwen").Reply(503, R"({"message":"busy","requestId":"r-9"})");
  const e2e::Outcome r = Run({"update", "qwen", "--replicas", "2"});
  EXPECT_EQ(r.code, 1);
  const auto patches = cp.Requests("PATCH", "/v1/model-placements/qwen");
  ASSERT_EQ(patches.size(), 1u);
  // Unlike create, an update carries no Idempotency-Key and is not retried after a 503.
  EXPECT_FALSE(patches[0].HasHeader("Idempotency-Key"));
}

TEST_F(PlacementUpdate, PrintsTheRecordWithOutput) {
  const e2e::Outcome r = Run({"update", "qwen", "--replicas", "2", "-o", "yaml"});
  EXPECT_EQ(r.code, 0) << r.err;
  // YAML output is indented by four spaces.
  EXPECT_EQ(r.out, "name: qwen\nstatus:\n    phase: Live\n");
}

// ---- lifecycle ----------------------------------------------------------------------------------

TEST_F(PlacementOrders, DeleteAsksForYesWithoutATerminal) {
  cp.On("DELETE", "/v1/model-placements/qwen").Reply(204);
  // Without a terminal to ask on, delete without --yes refuses and sends nothing.
  e2e::Outcome r = Run({"delete", "qwen"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "Error: deleting \"qwen\" tears the serving instance down - re-run with --yes\n");
  EXPECT_EQ(cp.Count(), 0u);

  // rm is an alias of delete; the 204 reply gives the deleted line.
  r = Run({"rm", "qwen", "--yes"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "placement \"qwen\" deleted\n");
  const auto deletes = cp.Requests("DELETE", "/v1/model-placements/qwen");
  ASSERT_EQ(deletes.size(), 1u);
  EXPECT_EQ(deletes[0].body, "");
  EXPECT_FALSE(deletes[0].HasHeader("Idempotency-Key"));
}

TEST_F(PlacementOrders, LifecycleCommandsSendOneRequestAndPrintTheirLine) {
  // Two rollback replies and two PATCH replies, consumed in the order of the cases below.
  cp.On("POST", "/v1/model-placements/qwen/rollback")
      .Reply(200, R"({"name":"qwen","serving":{"image":"vllm:v1"},"status":{"phase":"Pending"}})")
      .Reply(200, R"({"name":"qwen"})");
  cp.On("POST", "/v1/model-placements/qwen/restart").Reply(200, R"({"name":"qwen","status":{"phase":"Live"}})");
  cp.On("PATCH", "/v1/model-placements/qwen")
      .Reply(200, R"({"name":"qwen","status":{"phase":"Suspended"}})")
      .Reply(200, R"({"name":"qwen"})");
  // The second rollback reply has no image, so two spaces stand between "to" and "(phase"; suspend
  // and resume both PATCH desiredState, and the second PATCH reply has no phase, printed as "-".
  struct Case {
    std::vector<std::string> args;
    std::string method, target, body, out;
  } cases[] = {
      {{"rollback", "qwen"}, "POST", "/v1/model-placements/qwen/rollback", "",
       "placement \"qwen\" rolled back to vllm:v1 (phase: Pending)\n"},
      {{"rollback", "qwen"}, "POST", "/v1/model-placements/qwen/rollback", "",
       "placement \"qwen\" rolled back to  (phase: -)\n"},
      {{"restart", "qwen"}, "POST", "/v1/model-placements/qwen/restart", "",
       "placement \"qwen\" restarting; watch with halvon-ai placement show qwen\n"},
      {{"suspend", "qwen"}, "PATCH", "/v1/model-placements/qwen", R"({"desiredState":"Suspended"})",
       "placement \"qwen\" suspending - the capacity is released, GPU hours end (phase: Suspended)\n"},
      {{"resume", "qwen"}, "PATCH", "/v1/model-placements/qwen", R"({"desiredState":"Running"})",
       "placement \"qwen\" resuming - capacity is booked again, GPU hours start when it runs (phase: -)\n"},
  };
  for (const Case& c : cases) {
    const e2e::Outcome r = Run(c.args);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    const auto requests = cp.Requests();
    // Exactly one request per command, with no Idempotency-Key.
    ASSERT_EQ(requests.size(), 1u) << c.out;
    EXPECT_EQ(requests[0].method, c.method);
    EXPECT_EQ(requests[0].target, c.target);
    EXPECT_EQ(requests[0].body, c.body);
    EXPECT_FALSE(requests[0].HasHeader("Idempotency-Key"));
    cp.ClearLog();
  }
}

TEST_F(PlacementOrders, LifecycleCommandsAreTriedOnce) {
  // rollback and restart each get a 503, and each is sent only once.
  for (std::string action : {"rollback", "restart"}) {
    cp.On("POST", "/v1/model-placements/qwen/" + action).Reply(503, R"({"message":"busy"})");
    const e2e::Outcome r = Run({action, "qwen"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(cp.Count("POST", "/v1/model-placements/qwen/" + action), 1u) << action;
  }
  // A 502 on suspend's PATCH is not retried either.
  cp.On("PATCH", "/v1/model-placements/qwen").Reply(502, R"({"message":"bad gateway"})");
  EXPECT_EQ(Run({"suspend", "qwen"}).code, 1);
  EXPECT_EQ(cp.Count("PATCH", "/v1/model-placements/qwen"), 1u);
}

TEST_F(PlacementOrders, LifecycleCommandsPrintTheRecordWithOutput) {
  cp.On("POST", "/v1/model-placements/qwen/restart").Reply(200, R"({"name":"qwen","status":{"phase":"Live"}})");
  // -o json replaces the restarting line with the reply record.
  e2e::Outcome r = Run({"restart", "qwen", "-o", "json"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "{\n  \"name\": \"qwen\",\n  \"status\": {\n    \"phase\": \"Live\"\n  }\n}\n");
}

TEST_F(PlacementOrders, LifecycleCommandsRefuseWithoutARequest) {
  // The output format is checked before any request; delete carries --yes so the failure comes
  // from -o alone.
  const RefusalCase cases[] = {
      {{"suspend", "qwen", "-o", "xml"}, "unknown output format \"xml\" (want table, json, or yaml)"},
      {{"resume", "qwen", "-o", "xml"}, "unknown output format \"xml\" (want table, json, or yaml)"},
      {{"rollback", "qwen", "-o", "xml"}, "unknown output format \"xml\" (want table, json, or yaml)"},
      {{"restart", "qwen", "-o", "xml"}, "unknown output format \"xml\" (want table, json, or yaml)"},
      {{"delete", "qwen", "--yes", "-o", "xml"}, "unknown output format \"xml\" (want table, json, or yaml)"},
  };
  for (const RefusalCase& c : cases) {
    const e2e::Outcome r = Run(c.args);
    EXPECT_EQ(r.code, 1) << c.args[0];
    EXPECT_EQ(r.err, "Error: " + c.error + "\n");
    EXPECT_EQ(cp.Count(), 0u) << c.args[0];
  }
  // Each lifecycle command without NAME fails with a message naming the command.
  for (std::string action : {"delete", "rollback", "restart", "suspend", "resume"}) {
    const e2e::Outcome r = Run({action});
    EXPECT_EQ(r.code, 1) << action;
    EXPECT_THAT(r.err, HasSubstr("Error: missing NAME: halvon-ai placement " + action)) << action;
  }
  // No run in either loop reached the server.
  EXPECT_EQ(cp.Count(), 0u);
}

}  // namespace
