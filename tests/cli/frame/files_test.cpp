// Files the program reads whole are read with a bound: a larger one fails
// by its name before it is read whole, a device that never ends included.
// A file it replaces is replaced whole or left as it was, whatever signal
// comes meanwhile, and leaves no temporary file behind.

#include "internal/cli/frame/files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "internal/process/signals.h"
#include "tests/cli/harness.h"
#include "tests/support/forked.h"
#include "tests/support/libc_seams_hooks.h"
#include "tests/support/signals.h"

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

// A file the program chose itself is read only when it is a regular file,
// found so without waiting; a named one is read whatever it is.
TEST(ReadFileTest, RegularOnlyNeverWaits) {
  cli_test::TempDir dir;
  const cli_test::Fifo fifo(dir.path() + "/fifo");
  ASSERT_TRUE(fifo.made);
  const std::string regular = Write(dir, "regular", 3);
  struct Case {
    std::string path;
    std::string err;  // empty: read whole
  };
  const Case cases[] = {
      {regular, ""},
      {fifo.path, "read " + fifo.path + ": not a regular file"},
      {"/dev/null", "read /dev/null: not a regular file"},
      {dir.path(), "read " + dir.path() + ": is a directory"},
  };
  for (const Case& c : cases) {
    std::optional<core::Result<std::string>> got;
    EXPECT_TRUE(fifo.WithoutWaiting([&] { got = cli::readFile(c.path, 1000, cli::FileKinds::RegularOnly); }))
        << c.path;
    if (c.err.empty()) {
      EXPECT_TRUE(*got) << c.path << ": " << got->error().message();
      continue;
    }
    ASSERT_FALSE(*got) << c.path;
    EXPECT_EQ(got->error().message(), c.err);
  }
  auto missing = cli::readFile(dir.path() + "/none", 1000, cli::FileKinds::RegularOnly);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(cli::isNotExist(missing.error()));

  // A named FIFO is read to its end, as process substitution hands it over.
  std::thread writer([&] {
    const int fd = open(fifo.path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    (void)!write(fd, "A=1\n", 4);
    close(fd);
  });
  auto named = cli::readFile(fifo.path, 1000);
  writer.join();
  ASSERT_TRUE(named) << named.error().message();
  EXPECT_EQ(*named, "A=1\n");
}

TEST(ReadFileTest, CommandsRefuseOversizedFilesByName) {
  cli_test::Harness h;
  h.env["HALVON_AI_SERVER"] = "http://127.0.0.1:9";
  h.env["HALVON_AI_TOKEN"] = "t";
  cli_test::TempDir dir;
  const std::string stack = dir.path() + "/stack.yaml";
  std::ofstream(stack) << "name: s\n";
  const std::string bigEnv = Write(dir, "big.env", (1 << 20) + 1);
  const std::string bigValue = Write(dir, "value", (1 << 20) + 1);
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
      {{"secret", "create", "s", "--from-file", "k=" + bigValue}, "read " + bigValue + tooLarge + "1 MiB"},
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

// The configuration file and the .env beside a stack file are read without
// being named: a FIFO in their place fails the command by its name at once.
// A FIFO named with --env-file is read.
TEST(ReadFileTest, CommandsNeverWaitOnFilesNobodyNamed) {
  cli_test::Harness h;
  h.env["HALVON_AI_SERVER"] = "http://127.0.0.1:9";
  h.env["HALVON_AI_TOKEN"] = "t";
  cli_test::TempDir dir;
  const std::string stack = dir.path() + "/stack.yaml";
  std::ofstream(stack) << "name: s${A}\n";
  const cli_test::Fifo dotEnv(dir.path() + "/.env");
  ASSERT_TRUE(dotEnv.made);
  cli_test::RunResult r;
  EXPECT_TRUE(dotEnv.WithoutWaiting([&] { r = h.RunPlain({"describe", "-f", stack}); }));
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "Error: read " + dotEnv.path + ": not a regular file\n");

  std::thread writer([&] {
    const int fd = open(dotEnv.path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    (void)!write(fd, "A=1\n", 4);
    close(fd);
  });
  r = h.RunPlain({"describe", "-f", stack, "--env-file", dotEnv.path});
  writer.join();
  EXPECT_EQ(r.err.find(dotEnv.path), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("${A} is not set"), std::string::npos) << r.err;

  cli_test::Harness fresh;
  std::filesystem::create_directories(fresh.home.path() + "/.config/halvon-ai");
  const cli_test::Fifo config(fresh.home.path() + "/.config/halvon-ai/config.yaml");
  ASSERT_TRUE(config.made);
  EXPECT_TRUE(config.WithoutWaiting([&] { r = fresh.RunPlain({"placement", "list"}); }));
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "Error: read " + config.path + ": not a regular file\n");
}

// The names in `dir`, sorted.
std::vector<std::string> Names(const cli_test::TempDir& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// An ending signal that comes between the temporary file's creation and
// its rename ends the program once the file is replaced: whole, with no
// temporary file left.
TEST(WriteFileReplacingTest, ASignalEndsTheProgramOnlyOnceTheFileIsReplaced) {
  // Forked, not started again: the child writes into this test's folder.
  for (const int sig : process::kEndingSignals) {
    SCOPED_TRACE(strsignal(sig));
    cli_test::TempDir dir;
    const std::string path = dir.Path("config.yaml");
    std::ofstream(path) << "old\n";
    const auto replace = [sig, &path] {
      rlimit noCore{};
      setrlimit(RLIMIT_CORE, &noCore);
      signal(sig, SIG_DFL);
      libc_seams::gSignalInRename = sig;
      (void)cli::writeFileReplacing(path, "new\n", 0600);
    };
    const int status = test_support::StatusOfForked(replace);
    EXPECT_TRUE(test_support::KilledBy(status, sig)) << "wait status " << status;
    EXPECT_EQ(Names(dir), std::vector<std::string>{"config.yaml"});
    std::ifstream in(path);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "new\n");
  }
}

// Held by a watch, the signal goes to the watch once the file is replaced.
TEST(WriteFileReplacingTest, ASignalAWatchHoldsReachesItOnceTheFileIsReplaced) {
  const test_support::DefaultSignals defaults({SIGTERM});
  cli_test::TempDir dir;
  const std::string path = dir.Path("state.json");
  auto watch = process::SignalWatch::Begin(core::Context::Background(), {.signals = {SIGTERM}});
  ASSERT_TRUE(watch) << watch.error().message();
  libc_seams::gSignalInRename = SIGTERM;
  const core::Status written = cli::writeFileReplacing(path, "{}", 0600);
  EXPECT_TRUE(written) << written.error().message();
  EXPECT_TRUE((*watch)->AwaitSignal(std::chrono::seconds(20)));
  EXPECT_EQ((*watch)->End(), SIGTERM);
  EXPECT_EQ(Names(dir), std::vector<std::string>{"state.json"});
}

}  // namespace
