// `login` run as a user runs it: the configuration file it writes under the
// user's configuration directory, and the piped token path on the
// process's real standard input.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "tests/e2e/program.h"
#include "tests/fakes/control_plane.h"

namespace {

TEST(LoginProgramTest, WritesAPrivateConfigurationFile) {
  fakes::ControlPlane cp;
  cp.On("GET", "/v1/model-placements").Reply(200, R"({"items":[]})");
  e2e::Program program;
  auto r = program.Run({"login", "--server", cp.URL(), "--token", "tok", "--name", "lab"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "Logged in: context \"lab\" -> " + cp.URL() + "\n");
  const std::string dir = program.env["XDG_CONFIG_HOME"] + "/halvon-ai";
  std::ifstream in(dir + "/config.yaml");
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "currentContext: lab\ncontexts:\n    lab:\n        server: " + cp.URL() + "\n        token: tok\n");
  struct stat st {};
  ASSERT_EQ(stat((dir + "/config.yaml").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // The context works for the next command.
  r = program.Run({"placement", "list"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(cp.Last().Header("Authorization"), "Bearer tok");
}

TEST(LoginProgramTest, EmptyStandardInput) {
  e2e::Program program;  // standard input is /dev/null
  auto r = program.Run({"login", "--server", "http://127.0.0.1:9"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "API token: Error: reading token: EOF\n");
}

}  // namespace
