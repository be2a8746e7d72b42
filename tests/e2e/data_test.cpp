// `data sync` as a user runs it: the built program against a fake control
// plane that hands out the credentials of a fake S3, with the built-in
// engine and with a stub rclone that records how it was called.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/e2e/program.h"
#include "tests/fakes/control_plane.h"
#include "tests/fakes/s3.h"
#include "tests/support/stand_in.h"
#include "tests/support/wait.h"
#include "tests/temp_dir.h"

namespace {

using Dir = test_support::TempDir;

class DataSyncTest : public ::testing::Test {
 protected:
  DataSyncTest() {
    cp.On("GET", "/v1/datastore")
        .Reply(200, R"({"endpoint":")" + s3.URL() +
                        R"(","bucket":"data","region":"","accessKey":"AKIDFAKE","secretKey":"fake-secret"})");
    program.env["HALVON_SERVER"] = cp.URL();
    program.env["HALVON_TOKEN"] = "T";
    program.env["PATH"] = noTools.path();  // no rclone here unless a test puts one in
  }

  size_t Puts() const { return s3.Count("PUT"); }

  fakes::S3 s3;
  fakes::ControlPlane cp;
  Dir local, noTools;
  e2e::Program program;
};

TEST_F(DataSyncTest, FirstRunThenAnUnchangedRerunWithoutUploads) {
  local.Write("train.jsonl", std::string(300000, 'x'));
  local.Write("eval/part 1.jsonl", "{}\n");
  e2e::Outcome r = program.Run({"data", "sync", local.path(), "sets/v1"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "synced: 2 hochgeladen (0.3 MiB), 0 unverändert, 0 gelöscht\n");
  // The uploads run at once and may finish in either order.
  EXPECT_TRUE(r.err.starts_with("rclone not found - using the built-in engine\n")) << r.err;
  EXPECT_NE(r.err.find("\nupload  sets/v1/eval/part 1.jsonl\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("\nupload  sets/v1/train.jsonl\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.size(), std::string("rclone not found - using the built-in engine\n"
                                      "upload  sets/v1/eval/part 1.jsonl\nupload  sets/v1/train.jsonl\n").size());
  EXPECT_EQ(s3.Get("sets/v1/eval/part 1.jsonl")->body, "{}\n");

  s3.ClearLog();
  r = program.Run({"data", "sync", local.path(), "/sets/v1/"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "synced: 0 hochgeladen (0.0 MiB), 2 unverändert, 0 gelöscht\n");
  EXPECT_EQ(Puts(), 0u);
  EXPECT_EQ(s3.SignatureFailures(), 0u);
}

TEST_F(DataSyncTest, DeleteStaysWithinThePrefix) {
  local.Write("keep", "k");
  s3.Put("sets/keep", "k");
  s3.Put("sets/stale", "s");
  s3.Put("sets-other/stale", "s");
  s3.Put("stale", "s");
  const e2e::Outcome r = program.Run({"data", "sync", local.path(), "sets", "--delete", "--native"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "synced: 0 hochgeladen (0.0 MiB), 1 unverändert, 1 gelöscht\n");
  EXPECT_EQ(r.err, "skip    sets/keep\ndelete  sets/stale\n");  // --native: no lookup, no notice
  EXPECT_EQ(s3.Keys(), (std::vector<std::string>{"sets-other/stale", "sets/keep", "stale"}));
}

TEST_F(DataSyncTest, AnUploadErrorEndsWithoutSummaryOrDeletePass) {
  local.Write("a", "1");
  local.Write("b", "2");
  s3.Put("old", "o");
  s3.Fail("PUT", "b", 500, "internal error");
  const e2e::Outcome r = program.Run({"data", "sync", local.path(), "--delete", "--native", "--workers", "1"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "upload  a\nError: put b: HTTP 500: internal error\n");
  EXPECT_TRUE(s3.Get("old").has_value());
  EXPECT_EQ(s3.Count("DELETE"), 0u);
}

// A stub that records its arguments and the environment it was started
// with (every entry, duplicates included: a shell's own `env` would show one
// copy of each name), then exits with $STUB_EXIT.
constexpr const char* kStubRclone =
    "#!/bin/sh\n"
    "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$RECORD/argv\"\n"
    "tr '\\000' '\\n' < /proc/$$/environ > \"$RECORD/env\"\n"
    "echo 'rclone says hi'\n"
    "echo 'rclone progress' >&2\n"
    "exit ${STUB_EXIT:-0}\n";

TEST_F(DataSyncTest, HandsOffToRcloneWithTheRemoteInItsEnvironment) {
  Dir tools, record;
  tools.Write("rclone", kStubRclone, true);
  program.env["PATH"] = ":.:relative/bin:" + tools.path() + ":/usr/bin:/bin";
  program.env["RECORD"] = record.path();
  // What `eval "$(halvon-ai data env)"` against another datastore leaves.
  program.env["RCLONE_CONFIG_HALVON_ENDPOINT"] = "https://user-choice.example";
  program.env["RCLONE_CONFIG_HALVON_ACCESS_KEY_ID"] = "USER-KEY";
  program.env["RCLONE_CONFIG_HALVON_REGION"] = "user-region";

  e2e::Outcome r = program.Run({"data", "sync", "./dataset/", "/a/b/", "--workers", "3"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "rclone says hi\n");
  EXPECT_EQ(r.err, "sync via rclone (" + tools.path() + "/rclone)\nrclone progress\n");
  EXPECT_EQ(record.Read("argv"), "copy\n./dataset/\nhalvon:data/a/b\n--s3-no-check-bucket\n--progress\n");
  const std::string env = record.Read("env");
  std::vector<std::string> remote;
  bool tokenPassed = false;
  for (size_t start = 0; start < env.size();) {
    const size_t end = env.find('\n', start);
    const std::string entry = env.substr(start, end - start);
    if (entry.starts_with("RCLONE_CONFIG_HALVON_")) remote.push_back(entry);
    tokenPassed = tokenPassed || entry == "HALVON_TOKEN=T";
    start = end == std::string::npos ? env.size() : end + 1;
  }
  EXPECT_EQ(remote, (std::vector<std::string>{"RCLONE_CONFIG_HALVON_TYPE=s3", "RCLONE_CONFIG_HALVON_PROVIDER=Ceph",
                                              "RCLONE_CONFIG_HALVON_ACCESS_KEY_ID=AKIDFAKE",
                                              "RCLONE_CONFIG_HALVON_SECRET_ACCESS_KEY=fake-secret",
                                              "RCLONE_CONFIG_HALVON_ENDPOINT=" + s3.URL(),
                                              "RCLONE_CONFIG_HALVON_REGION=",
                                              "RCLONE_CONFIG_HALVON_FORCE_PATH_STYLE=true"}))
      << env;
  EXPECT_TRUE(tokenPassed) << env;
  EXPECT_EQ(s3.Count(), 0u);  // the engine did not run

  r = program.Run({"data", "sync", "./dataset", "--delete"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(record.Read("argv"), "sync\n./dataset\nhalvon:data\n--s3-no-check-bucket\n--progress\n");

  program.env["STUB_EXIT"] = "3";
  r = program.Run({"data", "sync", "./dataset"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "rclone says hi\n");
  EXPECT_EQ(r.err, "sync via rclone (" + tools.path() + "/rclone)\nrclone progress\nError: exit status 3\n");

  // --native looks nothing up.
  local.Write("f", "x");
  r = program.Run({"data", "sync", local.path(), "--native"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "upload  f\n");
}

// A parent that ignores SIGCHLD hands that on through exec, which would
// have the kernel reap rclone before the program could wait for it: the
// program still tells rclone's end.
TEST_F(DataSyncTest, RclonesEndIsToldWhenTheParentIgnoredSIGCHLD) {
  Dir tools, record;
  tools.Write("rclone", kStubRclone, true);
  e2e::Program ignoring("/bin/bash");
  ignoring.env = program.env;
  ignoring.env["PATH"] = tools.path() + ":/usr/bin:/bin";
  ignoring.env["RECORD"] = record.path();
  const std::vector<std::string> run = {"-c", "trap '' CHLD; exec \"$0\" \"$@\"", HALVON_BINARY,
                                        "data",  "sync", "./dataset"};
  e2e::Outcome r = ignoring.Run(run);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "sync via rclone (" + tools.path() + "/rclone)\nrclone progress\n");

  ignoring.env["STUB_EXIT"] = "7";
  r = ignoring.Run(run);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "sync via rclone (" + tools.path() + "/rclone)\nrclone progress\nError: exit status 7\n");
}

// A stub that waits until a signal comes, says which one in $RECORD/got,
// and ends only once $RECORD/release is written to: until then the
// program must still be waiting for it.
std::string TrappingRclone() {
  return "#!/bin/sh\n" + test_support::UntilTheTestEnds() +
         " >/dev/null 2>&1 & sleeper=$!\n"
         "for s in INT TERM HUP QUIT; do\n"
         "  trap \"kill $sleeper; echo $s > '$RECORD/got'; read x < '$RECORD/release'; exit 0\" $s\n"
         "done\n"
         "echo \"$$ $sleeper\" > \"$RECORD/ready.tmp\"; mv \"$RECORD/ready.tmp\" \"$RECORD/ready\"\n"
         "wait $sleeper\n";
}

// Running, not exited (a zombie has exited).
bool Running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  const size_t paren = text.rfind(')');
  return paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] != 'Z';
}

// SIGINT, SIGTERM, SIGHUP or SIGQUIT sent to the program alone (a
// supervisor, `timeout`, a closed terminal) while rclone runs: rclone gets
// it, the program waits for rclone's end and then ends by the signal.
TEST_F(DataSyncTest, ASignalToTheProgramReachesRcloneWhichIsWaitedFor) {
  const e2e::NoCoreDumps noCore;
  Dir tools;
  tools.Write("rclone", TrappingRclone(), true);
  program.env["PATH"] = tools.path() + ":/usr/bin:/bin";
  for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(strsignal(sig));
    Dir record;
    ASSERT_EQ(mkfifo(record.Path("release").c_str(), 0600), 0);
    program.env["RECORD"] = record.path();
    bool waitedFor = false;
    std::thread signaller;
    program.onStart = [&](pid_t pid) {
      signaller = std::thread([&, pid] {
        auto await = [](const std::string& path) {
          return test_support::WaitUntil([&path] { return std::filesystem::exists(path); });
        };
        if (!await(record.Path("ready"))) return;
        ::kill(pid, sig);
        if (await(record.Path("got"))) {
          waitedFor = Running(pid);
          const int release = ::open(record.Path("release").c_str(), O_WRONLY | O_CLOEXEC);
          if (release >= 0) {
            (void)!::write(release, "\n", 1);
            ::close(release);
          }
          return;
        }
        // The stub never got it: it is ended here, so that the test ends.
        int stub = 0, sleeper = 0;
        std::ifstream(record.Path("ready")) >> stub >> sleeper;
        if (sleeper > 0) ::kill(sleeper, SIGKILL);
        if (stub > 0) ::kill(stub, SIGKILL);
      });
    };
    const e2e::Outcome r = program.Run({"data", "sync", "./dataset", "--delete"});
    signaller.join();
    EXPECT_EQ(r.signal, sig) << "exit code " << r.code << ": " << r.err;
    const char* name = sig == SIGINT ? "INT" : sig == SIGTERM ? "TERM" : sig == SIGHUP ? "HUP" : "QUIT";
    EXPECT_EQ(record.Read("got"), std::string(name) + "\n");
    EXPECT_TRUE(waitedFor) << "the program was still waiting for rclone when rclone had the signal";
  }
  program.onStart = nullptr;
}

}  // namespace
