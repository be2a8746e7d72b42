// The built program updates a copy of itself from a fake release server:
// the copy in a folder of its own is replaced by the published build, the
// previous one is kept as NAME.old, and nothing else is left behind.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "internal/selfupdate/selfupdate.h"
#include "tests/e2e/program.h"
#include "tests/fakes/release_server.h"
#include "tests/support/files.h"

namespace {

namespace fs = std::filesystem;

using test_support::FileNames;
using test_support::ReadFile;

class SelfUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = e2e::DirWithTheProgram("halvon_update");
    ASSERT_FALSE(dir.empty());
    exe = dir + "/halvon-ai";
    original = ReadFile(exe);
    rs.AddArtifact("halvon-ai-windows-amd64.exe", "windows", "amd64", "MZ not for this machine");
    rs.AddArtifact("halvon-ai-host", std::string(selfupdate::HostOS()), std::string(selfupdate::HostArch()),
                   std::string(kNewBuild));
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }

  // The published build: a program that says which version it is.
  static constexpr std::string_view kNewBuild = "#!/bin/sh\necho \"client: v0.59.0\"\n";

  fakes::ReleaseServer rs{"v0.59.0"};
  std::string dir;
  std::string exe;
  std::string original;
};

TEST_F(SelfUpdateTest, CopyOfTheProgramUpdatesItself) {
  e2e::Program copy(exe);
  e2e::Outcome r = copy.Run({"update", "--check", "--server", rs.URL()});
  EXPECT_EQ(r.code, 10) << r.err;
  EXPECT_NE(r.out.find("update available: halvon-ai-host (0.0 MiB)\n"), std::string::npos) << r.out;
  EXPECT_EQ(ReadFile(exe), original);

  r = copy.Run({"update", "--server", rs.URL()});  // standard input is no terminal
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("re-run with --yes"), std::string::npos) << r.err;
  EXPECT_EQ(rs.Downloads("halvon-ai-host"), 0u);

  r = copy.Run({"update", "--yes", "--server", rs.URL()});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("path:   " + exe + "\n"), std::string::npos) << r.out;
  EXPECT_TRUE(r.out.ends_with("updated: v0.58.0 -> v0.59.0 - run 'halvon-ai version' to confirm\n")) << r.out;
  EXPECT_NE(r.err.find("checksum ok ("), std::string::npos) << r.err;
  EXPECT_EQ(ReadFile(exe), kNewBuild);
  struct stat st {};
  ASSERT_EQ(stat(exe.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(ReadFile(exe + ".old"), original);
  EXPECT_EQ(FileNames(dir), (std::set<std::string>{"halvon-ai", "halvon-ai.old"}));

  // The new build runs from the next start.
  r = e2e::Program(exe).Run({"version"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "client: v0.59.0\n");
}

TEST_F(SelfUpdateTest, StartedThroughALinkReplacesTheFileItNames) {
  const std::string link = dir + "/link";
  ASSERT_EQ(symlink(exe.c_str(), link.c_str()), 0);
  e2e::Outcome r = e2e::Program(link).Run({"update", "--yes", "--server", rs.URL()});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("path:   " + exe + "\n"), std::string::npos) << r.out;
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(ReadFile(exe), kNewBuild);
  EXPECT_EQ(FileNames(dir), (std::set<std::string>{"halvon-ai", "halvon-ai.old", "link"}));
}

TEST_F(SelfUpdateTest, FailedCheckLeavesTheProgramAsItWas) {
  rs.Edit([](apitypes::CLIRelease& r) { r.Artifacts[1].SHA256 = std::string(64, 'a'); });
  e2e::Outcome r = e2e::Program(exe).Run({"update", "--yes", "--server", rs.URL()});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("Error: checksum mismatch for halvon-ai-host: got "), std::string::npos) << r.err;
  EXPECT_EQ(ReadFile(exe), original);
  EXPECT_EQ(FileNames(dir), std::set<std::string>{"halvon-ai"});
}

TEST_F(SelfUpdateTest, AnInterruptDuringTheDownloadLeavesNoFile) {
  const e2e::NoCoreDumps noCore;
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(sig);
    // The download starts and then stalls until the signal came.
    fakes::ReleaseServer stalling{"v0.59.0"};
    stalling.AddArtifact("halvon-ai-host", std::string(selfupdate::HostOS()), std::string(selfupdate::HostArch()),
                         std::string(kNewBuild));
    stalling.Override("/artifacts/halvon-ai-host", {.kind = fakes::Answer::Kind::Stream,
                                                    .chunks = {{std::chrono::milliseconds(0), "#!/bin"}},
                                                    .holdOpen = true});
    e2e::Program copy(exe);
    // The temporary file holds the first bytes: the download has begun.
    e2e::Signaller signaller(sig, [&] { return test_support::HasNonEmptyFile(dir, ".halvon-ai-update-"); });
    copy.onStart = [&](pid_t pid) { signaller.Start(pid); };
    e2e::Outcome r = copy.Run({"update", "--yes", "--server", stalling.URL()});
    EXPECT_TRUE(signaller.Sent()) << "the download never began: " << r.err;
    stalling.plane().Release();
    // Ended by the signal, as a shell loop around it needs to stop.
    EXPECT_EQ(r.signal, sig) << "exit code " << r.code << ": " << r.err;
    EXPECT_EQ(ReadFile(exe), original);
    EXPECT_EQ(FileNames(dir), std::set<std::string>{"halvon-ai"});
  }
}

TEST_F(SelfUpdateTest, LeftoverDownloadsAreRemovedByTheNextRun) {
  std::ofstream(dir + "/.halvon-ai-update-a1B2c3") << "#!/bin";
  std::ofstream(exe + ".old") << "older";
  e2e::Outcome r = e2e::Program(exe).Run({"update", "--check", "--server", rs.URL()});
  EXPECT_EQ(r.code, 10) << r.err;
  EXPECT_EQ(FileNames(dir), std::set<std::string>{"halvon-ai"});
}

}  // namespace
