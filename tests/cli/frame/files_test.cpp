// Files the program reads whole are read with a bound: a larger one fails
// by its name before it is read whole, a device that never ends included.

#include "internal/cli/frame/files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/cli/harness.h"

namespace {

std::string Write(const cli_test::TempDir& dir, const std::string& name, size_t size) {
  const std::string path = dir.path() + "/" + name;
  std::ofstream(path, std::ios::binary) << std::string(size, 'x');
  return path;
}

TEST(ReadFileTest, Bounds) {
  cli_test::TempDir dir;
  struct Case {
    std::string path;
    size_t limit;
    std::string err;  // empty: read whole
  };
  const std::string atLimit = Write(dir, "at", 1000);
  const std::string over = Write(dir, "over", 1001);
  const Case cases[] = {
      {atLimit, 1000, ""},
      {Write(dir, "empty", 0), 0, ""},
      {over, 1000, "read " + over + ": file larger than 1000 bytes"},
      {over, 1024, ""},
      {atLimit, 1 << 10, ""},
      {Write(dir, "big", (64 << 10) + 1), 64 << 10, "read " + dir.path() + "/big: file larger than 64 KiB"},
      // A device has no size: it is read until the bound is passed.
      {"/dev/zero", cli::kSpecFileLimit, "read /dev/zero: file larger than 16 MiB"},
      {"/dev/null", 10, ""},
  };
  for (const Case& c : cases) {
    auto got = cli::readFile(c.path, c.limit);
    if (c.err.empty()) {
      EXPECT_TRUE(got) << c.path << ": " << got.error().message();
      continue;
    }
    ASSERT_FALSE(got) << c.path;
    EXPECT_EQ(got.error().message(), c.err);
  }
}

TEST(ReadFileTest, CommandsRefuseOversizedFilesByName) {
  cli_test::Harness h;
  h.env["HALVON_AI_SERVER"] = "http://127.0.0.1:9";
  h.env["HALVON_AI_TOKEN"] = "t";
  cli_test::TempDir dir;
  const std::string stack = dir.path() + "/stack.yaml";
  std::ofstream(stack) << "name: s\n";
  const std::string bigEnv = Write(dir, "big.env", (1 << 20) + 1);
  const std::string bigValue = Write(dir, "value", (64 << 10) + 1);
  const std::string tooLarge = ": file larger than ";
  struct Case {
    std::vector<std::string> args;
    std::string want;  // in the error output
  };
  const Case cases[] = {
      {{"placement", "create", "p", "-f", "/dev/zero"}, "read /dev/zero" + tooLarge + "16 MiB"},
      {{"train", "submit", "j", "-f", "/dev/zero"}, "read /dev/zero" + tooLarge + "16 MiB"},
      {{"agent", "create", "a", "-f", "/dev/zero"}, "read /dev/zero" + tooLarge + "16 MiB"},
      {{"adapter", "create", "a", "-f", "/dev/zero"}, "read /dev/zero" + tooLarge + "16 MiB"},
      {{"apply", "-f", "/dev/zero"}, "read /dev/zero" + tooLarge + "16 MiB"},
      {{"describe", "-f", stack, "--env-file", "/dev/zero"}, "read /dev/zero" + tooLarge + "1 MiB"},
      {{"secret", "create", "s", "--from-env-file", bigEnv}, "read " + bigEnv + tooLarge + "1 MiB"},
      {{"secret", "create", "s", "--from-file", "k=" + bigValue}, "read " + bigValue + tooLarge + "64 KiB"},
  };
  for (const Case& c : cases) {
    const cli_test::RunResult r = h.RunPlain(c.args);
    EXPECT_EQ(r.code, 1) << c.args[0] << " " << c.args[1];
    EXPECT_NE(r.err.find(c.want), std::string::npos) << r.err;
  }

  // The configuration file, and a .env beside a stack file.
  cli_test::Harness fresh;
  std::filesystem::create_directories(fresh.home.path() + "/.config/halvon-ai");
  const std::string config = Write(fresh.home, ".config/halvon-ai/config.yaml", (1 << 20) + 1);
  cli_test::RunResult r = fresh.RunPlain({"placement", "list"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("read " + config + tooLarge + "1 MiB"), std::string::npos) << r.err;

  const std::string dotEnv = Write(dir, ".env", (1 << 20) + 1);
  r = h.RunPlain({"describe", "-f", stack});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("read " + dotEnv + tooLarge + "1 MiB"), std::string::npos) << r.err;
}

}  // namespace
