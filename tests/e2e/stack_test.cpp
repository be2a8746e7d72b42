// apply and delete of a stack file run as a user runs them: the program's
// own environment and a .env file beside the stack, against the fake
// control plane.

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "tests/support/api_harness.h"
#include "tests/temp_dir.h"

namespace {

using nlohmann::json;

// Fixture for stack commands; `program.env`, the fake control plane `cp` and `Run` come from
// `test_support::ProgramApiTest`, and each test writes its files into its own temporary directory.
class StackE2ETest : public test_support::ProgramApiTest {
 protected:
  // The stack file and its .env sit side by side in this directory, which is how the program finds
  // the .env it reads after its own environment.
  test_support::TempDir dir;

  // Returns the full path for `-f`. The temporary ofstream is flushed and closed at the end of the
  // statement, so the file is complete before `Run` reads it.
  std::string File(const std::string& name, const std::string& text) {
    const std::string path = dir.path() + "/" + name;
    std::ofstream(path) << text;
    return path;
  }
};

TEST_F(StackE2ETest, ApplyReadsTheEnvironmentBeforeTheDotEnvFile) {
  File(".env", "HF_TOKEN='hf_from_file'\nIMAGE=img:file\nTAG=file\n");
  const std::string stack = File("demo.stack.yaml",
                                 "secrets:\n"
                                 "  - {name: hf, fromEnv: HF_TOKEN}\n"
                                 "placements:\n"
                                 "  - name: chat\n"
                                 "    model: qwen\n"
                                 "    serving: {image: \"${IMAGE}${TAG-x}\"}\n");
  // `${TAG-x}` falls back to "x" only when TAG is unset. An empty TAG counts as set, so it beats
  // both the file's "file" and the default: "img:" comes from IMAGE in the file, giving
  // "img:file".
  program.env["TAG"] = "";  // set, empty: wins over the file
  cp.On("GET", "/v1/secrets").Reply(200, R"({"items":[]})");
  cp.On("PUT", "/v1/secrets/hf").Reply(200, R"({"name":"hf"})");
  cp.On("POST", "/v1/model-placements").Reply(201, R"({"name":"chat"})");
  const e2e::Outcome r = Run({"apply", "-f", stack});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "stack demo.stack\n"
            "  secret/hf       create  \n"
            "  placement/chat  create  \n");
  // The secret's value must never reach standard output.
  EXPECT_EQ(r.out.find("hf_from_file"), std::string::npos);
  // The quotes around the value in .env are stripped, and the secret's data is keyed by the
  // variable's name.
  EXPECT_EQ(json::parse(cp.Requests("PUT", "/v1/secrets/hf").at(0).body),
            json::parse(R"({"name":"hf","data":{"HF_TOKEN":"hf_from_file"}})"));
  // Every object is labelled with the stack name, which is the file name less ".yaml":
  // "demo.stack".
  EXPECT_EQ(json::parse(cp.Requests("POST", "/v1/model-placements").at(0).body),
            json::parse(R"({"name":"chat","model":"qwen","serving":{"image":"img:file"},
                            "labels":{"stack":"demo.stack"}})"));
}

// Without a terminal and without --yes the program refuses: it names the stack "web" after
// web.yaml, exits 1 and sends no request.
TEST_F(StackE2ETest, DeleteWithoutATerminalAsksForYes) {
  const std::string stack = File("web.yaml", "agents:\n  - {name: bot, model: m}\n");
  const e2e::Outcome r = Run({"delete", "-f", stack});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "Error: deleting stack \"web\" tears down every object of " + stack + " - re-run with --yes\n");
  EXPECT_EQ(cp.Count(), 0u);
}

}  // namespace
