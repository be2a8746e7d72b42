// Choosing the artifact, the download beside the executable with its checks,
// and the replacement, against a fake release server on loopback.

#include "core/ascii.h"
#include "internal/selfupdate/selfupdate.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "client/http.h"
#include "tests/fakes/release_server.h"
#include "tests/support/files.h"
#include "wire/json.h"

namespace {

namespace fs = std::filesystem;
using apitypes::CLIArtifact;
using apitypes::CLIRelease;

// A folder with an "installed" executable in it, removed at the end.
class Install {
 public:
  // mkdtemp fills in the six X's of the buffer in place, so `pattern` names the new folder
  // afterwards. The chmod sets the exact bits a test asks for, set-user-ID and sticky included,
  // which the mode the stream creates the file with would not give.
  explicit Install(std::string bytes = "old build", mode_t mode = 0755) {
    std::string pattern = (fs::temp_directory_path() / "selfupdate_XXXXXX").string();
    dir_ = mkdtemp(pattern.data()) != nullptr ? pattern : "";
    std::ofstream(exe()) << bytes;
    chmod(exe().c_str(), mode);
  }
  // The error_code overload keeps a failed removal from throwing out of the destructor. The folder
  // goes with whatever a test left in it.
  ~Install() {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  const std::string& dir() const { return dir_; }
  std::string exe() const { return dir_ + "/halvon-ai"; }
  std::string Read(const std::string& path) const { return test_support::ReadFile(path); }
  // The mask drops the file-type bits of st_mode and keeps the permission, set-ID and sticky bits,
  // so a regular file at 0100755 reads as 0755. `st` starts zeroed, so a path that stat cannot
  // reach reads as 0.
  mode_t Mode(const std::string& path) const {
    struct stat st {};
    stat(path.c_str(), &st);
    return st.st_mode & 07777;
  }
  // The tests compare this set with the exact names they expect, which shows that no temporary
  // download or stray ".old" copy was left.
  std::set<std::string> Files() const { return test_support::FileNames(dir_); }

 private:
  std::string dir_;
};

// Each call builds a fresh transport, so no connection or state is shared between Apply calls.
selfupdate::HttpClient Http() {
  return {.transport = std::make_shared<const client::HttpTransport>(), .timeLimit = std::chrono::seconds(30)};
}

core::Context Bg() { return core::Context::Background(); }

// The designated initializers are evaluated in order, so the default name "os-arch" is built
// before `os` and `arch` are moved from. Art("linux", "amd64") is therefore named "linux-amd64",
// the name the table's `want` strings expect.
CLIArtifact Art(std::string os, std::string arch, std::string name = "") {
  return {.Name = name.empty() ? os + "-" + arch : name, .OS = std::move(os), .Arch = std::move(arch)};
}

// ---- choosing the artifact --------------------------------------------------------

TEST(PickTest, Table) {
  struct Case {
    std::string name;
    std::vector<CLIArtifact> artifacts;
    std::string want;  // the chosen artifact's name, or the error
  };
  // Matching is case-sensitive, and the first of equal entries wins. The error lists every os/arch
  // pair in list order, duplicates included. An empty list gets its own message.
  const Case cases[] = {
      {"exact", {Art("linux", "arm64"), Art("linux", "amd64")}, "linux-amd64"},
      {"first of two", {Art("linux", "amd64", "one"), Art("linux", "amd64", "two")}, "one"},
      {"compared exactly",
       {Art("Linux", "amd64"), Art("linux", "AMD64"), Art("windows", "amd64"), Art("windows", "amd64")},
       "no matching artifact for linux/amd64 (available: Linux/amd64, linux/AMD64, windows/amd64, windows/amd64)"},
      {"empty list", {}, "no matching artifact: this control plane bundles no CLI binaries"},
  };
  for (const Case& c : cases) {
    // Every case asks for linux/amd64 explicitly, so the table does not depend on the machine
    // running it.
    auto got = selfupdate::Pick(CLIRelease{.Artifacts = c.artifacts}, "linux", "amd64");
    if (got) {
      EXPECT_EQ(got->Name, c.want) << c.name;
    } else {
      EXPECT_EQ(got.error().message(), c.want) << c.name;
      // Besides the text, the error must be recognised as ErrNoMatchingArtifact, so callers can
      // test for it without parsing the message.
      EXPECT_TRUE(core::Is(got.error(), selfupdate::ErrNoMatchingArtifact)) << c.name;
    }
  }
}

// The spelled-out names are checked only on a Linux x86-64 build. The PickHost part uses the
// host's own names, so it passes on any platform and must skip the windows entry.
TEST(PickTest, HostNames) {
  // This build's platform, as release lists spell it.
#if defined(__linux__) && defined(__x86_64__)
  EXPECT_EQ(selfupdate::HostOS(), "linux");
  EXPECT_EQ(selfupdate::HostArch(), "amd64");
#endif
  auto got = selfupdate::PickHost(CLIRelease{.Artifacts = {Art("windows", "amd64"),
                                                           Art(std::string(selfupdate::HostOS()),
                                                               std::string(selfupdate::HostArch()), "mine")}});
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Name, "mine");
}

TEST(ExecutablePathTest, ThisTestProgram) {
  // The path must be absolute and name this test binary itself, not a symlink to it.
  auto path = selfupdate::ExecutablePath();
  ASSERT_TRUE(path) << path.error().message();
  EXPECT_TRUE(path->starts_with("/"));
  EXPECT_EQ(fs::path(*path).filename(), "selfupdate_test");
  EXPECT_FALSE(fs::is_symlink(*path));
}

// ---- download and replacement -------------------------------------------------------

TEST(ApplyTest, ReplacesAndKeepsTheOldCopy) {
  fakes::ReleaseServer rs;
  // A 200000-byte build makes the download larger than a tiny body.
  const std::string build(200000, 'n');
  CLIArtifact a = rs.AddArtifact("halvon-ai-linux-amd64", "linux", "amd64", build);
  // Mode 0750 lets the test check that the new file takes over the old file's bits rather than a
  // fixed mode.
  Install install("old build", 0750);
  std::ostringstream progress;
  auto st = selfupdate::Apply(Bg(), Http(), install.exe(), &progress, a);
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(install.Read(install.exe()), build);
  EXPECT_EQ(install.Mode(install.exe()), 0750u);
  EXPECT_EQ(install.Read(install.exe() + ".old"), "old build");
  EXPECT_EQ(install.Files(), (std::set<std::string>{"halvon-ai", "halvon-ai.old"}));
  // Progress is two lines: the URL before the download, then the first 16 hex digits of the
  // verified digest.
  EXPECT_EQ(progress.str(), "downloading " + a.URL + "\nchecksum ok (" + a.SHA256.substr(0, 16) + ")\n");
  // No token or header of ours travels with the download.
  EXPECT_FALSE(rs.plane().Last().HasHeader("Authorization"));

  // A second update replaces the older copy.
  ASSERT_TRUE(selfupdate::Apply(Bg(), Http(), install.exe(), nullptr, a));
  // The executable now holds the first update, so the second run moves it to ".old" over the older
  // copy. The folder still has just two names.
  EXPECT_EQ(install.Read(install.exe() + ".old"), build);
  EXPECT_EQ(install.Files(), (std::set<std::string>{"halvon-ai", "halvon-ai.old"}));
}

// The digest is published in upper case here, yet the download is accepted, so the hex comparison
// ignores letter case.
TEST(ApplyTest, ChecksAcceptedAsPublished) {
  struct Case {
    std::string name;
    std::function<void(CLIArtifact&)> edit;
  };
  const Case cases[] = {
      {"upper-case digest", [](CLIArtifact& a) {
         a.SHA256 = core::ToUpperASCII(a.SHA256);
       }},
  };
  for (const Case& c : cases) {
    fakes::ReleaseServer rs;
    CLIArtifact a = rs.AddArtifact("b", "linux", "amd64", "new build");
    c.edit(a);
    Install install;
    auto st = selfupdate::Apply(Bg(), Http(), install.exe(), nullptr, a);
    ASSERT_TRUE(st) << c.name << ": " << st.error().message();
    EXPECT_EQ(install.Read(install.exe()), "new build") << c.name;
  }
}

TEST(ApplyTest, OnlyAPositiveSizeIsCompared) {
  // A size of 0 or less, or none in the release list, is unknown: the
  // download is bounded only by the limit for unknown sizes.
  struct Case {
    std::string name;
    std::function<void(CLIArtifact&)> edit;
    std::string err;  // empty: installed
  };
  // "new build" is 9 bytes, and AddArtifact lists that size, so "exact" installs. Raising Size to
  // 10 gives "got 9 bytes, expected 10". Size 8 or 1 fails the same way, while 0 and -1 count as
  // unknown.
  const Case cases[] = {
      {"exact", [](CLIArtifact&) {}, ""},
      {"negative", [](CLIArtifact& a) { a.Size = -1; }, ""},
      {"zero", [](CLIArtifact& a) { a.Size = 0; }, ""},
      {"none listed",
       [](CLIArtifact& a) {
         // This is a release entry as JSON with no "size" field. Decoding it yields an artifact
         // whose Size comes only from the decoder's default.
         const std::string listed = R"({"name":"b","os":"linux","arch":"amd64","sha256":")" + a.SHA256 +
                                    R"(","url":")" + a.URL + R"("})";
         // The artifact is cleared first, so nothing from the server's listing survives beyond
         // what the JSON sets.
         a = CLIArtifact{};
         ASSERT_TRUE(wire::FromJSON(listed, a));
       },
       ""},
      {"one byte short", [](CLIArtifact& a) { a.Size += 1; }, "b: got 9 bytes, expected 10"},
      {"one byte longer", [](CLIArtifact& a) { a.Size -= 1; }, "b: got 9 bytes, expected 8"},
      {"many bytes longer", [](CLIArtifact& a) { a.Size = 1; }, "b: got 9 bytes, expected 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fakes::ReleaseServer rs;
    CLIArtifact a = rs.AddArtifact("b", "linux", "amd64", "new build");
    c.edit(a);
    Install install;
    auto st = selfupdate::Apply(Bg(), Http(), install.exe(), nullptr, a);
    if (c.err.empty()) {
      ASSERT_TRUE(st) << st.error().message();
      EXPECT_EQ(install.Read(install.exe()), "new build");
      continue;
    }
    // Each refused size must leave the old executable and no temporary file in the folder.
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), c.err);
    EXPECT_EQ(install.Read(install.exe()), "old build");
    EXPECT_EQ(install.Files(), std::set<std::string>{"halvon-ai"});
  }
}

TEST(ApplyTest, RefusalsLeaveTheExecutableAndNoTemporaryFile) {
  struct Case {
    std::string name;
    std::function<void(CLIArtifact&, fakes::ReleaseServer&)> edit;
    std::string err;        // the whole message, or its start when `prefix`
    bool prefix = false;
    bool downloads = true;  // the file was asked for
  };
  // The URL and checksum cases are refused before any request (`downloads` false). "wrong digest"
  // is refused only after the body arrived, and its message shows the digest of the bytes
  // received.
  const Case cases[] = {
      {"no URL", [](CLIArtifact& a, auto&) { a.URL.clear(); }, "artifact carries no download URL", false, false},
      {"file URL", [](CLIArtifact& a, auto&) { a.URL = "file:///etc/passwd"; },
       "artifact URL of b is not an http or https address - refusing to download it", false, false},
      {"ftp URL", [](CLIArtifact& a, auto&) { a.URL = "ftp://127.0.0.1/b"; },
       "artifact URL of b is not an http or https address - refusing to download it", false, false},
      {"relative URL", [](CLIArtifact& a, auto&) { a.URL = "/artifacts/b"; },
       "artifact URL of b is not an http or https address - refusing to download it", false, false},
      {"no checksum", [](CLIArtifact& a, auto&) { a.SHA256.clear(); },
       "no SHA256 published for b - refusing to replace the binary", false, false},
      {"wrong digest", [](CLIArtifact& a, auto&) { a.SHA256 = std::string(64, '0'); },
       "checksum mismatch for b: got " + fakes::Sha256Hex("new build") + ", expected " + std::string(64, '0')},
      {"missing file", [](CLIArtifact& a, auto&) { a.URL += "-gone"; }, "downloading b: HTTP 404"},
      {"server error",
       [](CLIArtifact&, fakes::ReleaseServer& rs) {
         // A large error body still yields only the status in the message.
         rs.Override("/artifacts/b", {.status = 500, .body = std::string(100000, 'e')});
       },
       "downloading b: HTTP 500"},
      {"cut body",
       [](CLIArtifact&, fakes::ReleaseServer& rs) { rs.Override("/artifacts/b", {.kind = fakes::Answer::Kind::CutBody, .body = "new"}); },
       "downloading b: GET ", true},
      {"connection dropped",
       [](CLIArtifact&, fakes::ReleaseServer& rs) { rs.Override("/artifacts/b", {.kind = fakes::Answer::Kind::Drop}); }, "GET \"", true},
  };
  for (const Case& c : cases) {
    fakes::ReleaseServer rs;
    CLIArtifact a = rs.AddArtifact("b", "linux", "amd64", "new build");
    c.edit(a, rs);
    Install install("old build", 0755);
    auto st = selfupdate::Apply(Bg(), Http(), install.exe(), nullptr, a);
    ASSERT_FALSE(st) << c.name;
    if (c.prefix) {
      EXPECT_TRUE(st.error().message().starts_with(c.err)) << c.name << ": " << st.error().message();
    } else {
      EXPECT_EQ(st.error().message(), c.err) << c.name;
    }
    // A request count of zero proves that the pre-download refusals never contacted the server.
    EXPECT_EQ(rs.plane().Count() > 0, c.downloads) << c.name;
    EXPECT_EQ(install.Read(install.exe()), "old build") << c.name;
    // The old executable keeps both its content and its mode 0755 on every refusal.
    EXPECT_EQ(install.Mode(install.exe()), 0755u) << c.name;
    EXPECT_EQ(install.Files(), std::set<std::string>{"halvon-ai"}) << c.name;
  }
}

TEST(ApplyTest, CancelledDownloadLeavesNoTemporaryFile) {
  fakes::ReleaseServer rs;
  CLIArtifact a = rs.AddArtifact("b", "linux", "amd64", "new build");
  // The answer sends "new" and then holds the connection open, so the download can only end by
  // cancellation.
  rs.Override("/artifacts/b", {.kind = fakes::Answer::Kind::Stream, .chunks = {{std::chrono::milliseconds(0), "new"}},
                               .holdOpen = true});
  Install install;
  auto [ctx, cancel] = core::WithCancel(Bg());
  // The thread cancels only after the server has seen the request, so the cancel lands
  // mid-download rather than before the GET.
  std::thread canceller([&rs, cancel = cancel] {
    rs.plane().WaitForRequests(1);
    cancel();
  });
  auto st = selfupdate::Apply(ctx, Http(), install.exe(), nullptr, a);
  // The canceller is joined before Release frees the held answer, so the download ends by
  // cancellation and not by the answer ending.
  canceller.join();
  rs.plane().Release();
  ASSERT_FALSE(st);
  EXPECT_TRUE(core::Is(st.error(), core::ErrCanceled)) << st.error().message();
  EXPECT_EQ(install.Files(), std::set<std::string>{"halvon-ai"});
}

TEST(ApplyTest, AnEndlessAnswerStopsAtTheListedSize) {
  fakes::ReleaseServer rs;
  CLIArtifact a = rs.AddArtifact("b", "linux", "amd64", "new build");
  a.Size = 10;
  // Far more than 10 bytes, and the answer never ends.
  std::vector<fakes::Chunk> chunks(64, {std::chrono::milliseconds(0), std::string(16 << 10, 'x')});
  rs.Override("/artifacts/b", {.kind = fakes::Answer::Kind::Stream, .chunks = chunks, .holdOpen = true});
  Install install;
  auto st = selfupdate::Apply(Bg(), Http(), install.exe(), nullptr, a);
  rs.plane().Release();
  ASSERT_FALSE(st);
  // The count is what had come when the transfer was stopped: past the
  // size, and no more than was sent.
  const std::string message = st.error().message();
  ASSERT_TRUE(message.starts_with("b: got ") && message.ends_with(" bytes, expected 10")) << message;
  // The 7 characters "b: got " are skipped. stoll reads the digits and stops at the following
  // space.
  const long long got = std::stoll(message.substr(7));
  EXPECT_GT(got, 10) << message;
  // The upper bound is everything the server sent: 64 × 16384 = 1048576 bytes.
  EXPECT_LE(got, 64LL * (16 << 10)) << message;
  EXPECT_EQ(install.Read(install.exe()), "old build");
  EXPECT_EQ(install.Files(), std::set<std::string>{"halvon-ai"});
}

TEST(ApplyTest, PermissionBits) {
  struct Case {
    mode_t before;
    mode_t after;
  };
  // Owner execute is added; set-user-ID, set-group-ID and sticky bits are
  // never carried over to a downloaded file.
  const Case cases[] = {{0755, 0755}, {0640, 0740}, {0700, 0700}, {04755, 0755}, {02711, 0711}, {01775, 0775}};
  // One artifact serves every case, and each case gets a fresh folder.
  fakes::ReleaseServer rs;
  CLIArtifact a = rs.AddArtifact("b", "linux", "amd64", "new build");
  for (const Case& c : cases) {
    Install install("old", c.before);
    ASSERT_EQ(install.Mode(install.exe()), c.before);
    ASSERT_TRUE(selfupdate::Apply(Bg(), Http(), install.exe(), nullptr, a));
    // std::oct prints the starting mode in octal in a failure message.
    EXPECT_EQ(install.Mode(install.exe()), c.after) << std::oct << c.before;
  }
}

TEST(ApplyTest, MissingExecutableCannotBeMovedAside) {
  fakes::ReleaseServer rs;
  CLIArtifact a = rs.AddArtifact("b", "linux", "amd64", "new build");
  Install install;
  // The executable is removed, so the first rename, moving it aside, has nothing to move.
  ASSERT_EQ(unlink(install.exe().c_str()), 0);
  auto st = selfupdate::Apply(Bg(), Http(), install.exe(), nullptr, a);
  // Nothing to move aside: the download is removed again.
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().message().starts_with("cannot move the running binary aside: rename ")) << st.error().message();
  // The downloaded file is removed after the failed rename, leaving the folder empty.
  EXPECT_TRUE(install.Files().empty());
}

TEST(ApplyTest, UnwritableFolder) {
  fakes::ReleaseServer rs;
  CLIArtifact a = rs.AddArtifact("b", "linux", "amd64", "new build");
  // The parent folder does not exist. The temporary file is created before any request, so the
  // server sees none.
  auto st = selfupdate::Apply(Bg(), Http(), "/nonexistent-dir/halvon-ai", nullptr, a);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(),
            "cannot write to /nonexistent-dir: createtemp /nonexistent-dir/.halvon-ai-update-*: no such file or "
            "directory (try 'sudo halvon-ai update', or reinstall into a writable dir with "
            "HALVON_AI_INSTALL_DIR=... curl -fsSL <server>/install.sh | sh)");
  EXPECT_EQ(rs.plane().Count(), 0u);
}

TEST(ReplaceTest, EachFailedRename) {
  // The renames in order: the executable aside, the download into place,
  // the old executable back.
  struct Case {
    std::string name;
    int after, count;  // renames that succeed first, then fail
    std::string err;
    std::set<std::string> files;
    std::string oldAt;  // the name of the old executable afterwards
  };
  const std::string reason = "read-only file system";
  // Traced for "installing and moving back": one rename succeeds (executable to ".old"), then two
  // fail: the install and the move back. That leaves "halvon-ai.old" and "new".
  const Case cases[] = {
      {"moving aside", 0, 1, "cannot move the running binary aside: rename EXE EXE.old: " + reason,
       {"halvon-ai", "new"}, "halvon-ai"},
      {"installing", 1, 1, "cannot install the new binary: rename DIR/new EXE: " + reason, {"halvon-ai", "new"},
       "halvon-ai"},
      {"installing and moving back",
       1,
       2,
       "cannot install the new binary: rename DIR/new EXE: " + reason +
           "; moving the old one back failed too (rename EXE.old EXE: " + reason +
           "): it is at EXE.old - restore it with 'mv EXE.old EXE'",
       {"halvon-ai.old", "new"},
       "halvon-ai.old"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Install install("old build");
    std::ofstream(install.dir() + "/new") << "new build";
    // Renames fail with EROFS, which gives the "read-only file system" reason. FailRenames is
    // reset right after replace and before any ASSERT can leave the test, so later tests rename
    // normally.
    selfupdate::testing::FailRenames(c.count, EROFS, c.after);
    auto st = selfupdate::replace(install.dir() + "/new", install.exe());
    selfupdate::testing::FailRenames(0, 0);
    ASSERT_FALSE(st);
    std::string want = c.err;
    // The placeholders are swapped for this run's real paths: "EXE.old" becomes the executable's
    // path plus ".old".
    for (size_t at; (at = want.find("EXE")) != std::string::npos;) want.replace(at, 3, install.exe());
    for (size_t at; (at = want.find("DIR")) != std::string::npos;) want.replace(at, 3, install.dir());
    EXPECT_EQ(st.error().message(), want);
    EXPECT_EQ(install.Files(), c.files);
    EXPECT_EQ(install.Read(install.dir() + "/" + c.oldAt), "old build");
  }
}

TEST(ReplaceTest, FailedInstallPutsTheOldExecutableBack) {
  Install install("old build");
  // The download does not exist. Moving aside succeeds, installing fails, and the old executable
  // is moved back.
  auto st = selfupdate::replace(install.dir() + "/.halvon-ai-update-gone", install.exe());
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().message().starts_with("cannot install the new binary: rename ")) << st.error().message();
  EXPECT_EQ(install.Read(install.exe()), "old build");
  EXPECT_EQ(install.Files(), std::set<std::string>{"halvon-ai"});
}

TEST(CleanupOldTest, RemovesOnlyTheOldCopy) {
  Install install;
  std::ofstream(install.exe() + ".old") << "older";
  // Only "halvon-ai.old" goes. A second call with nothing to remove and a call with an empty path
  // change nothing.
  selfupdate::CleanupOld(install.exe());
  EXPECT_EQ(install.Files(), std::set<std::string>{"halvon-ai"});
  selfupdate::CleanupOld(install.exe());  // nothing to remove: no error
  selfupdate::CleanupOld("");
  EXPECT_EQ(install.Files(), std::set<std::string>{"halvon-ai"});
}

TEST(CleanupOldTest, RemovesDownloadsThatAKilledUpdateLeftBehind) {
  Install install;
  std::ofstream(install.dir() + "/.halvon-ai-update-Ab12Cd") << "partial";
  std::ofstream(install.dir() + "/.halvon-ai-update-zzzzzz") << "";
  // "notours" has seven characters after the prefix, and only six-character suffixes such as
  // "Ab12Cd" and "zzzzzz" are removed, the empty file included.
  std::ofstream(install.dir() + "/.halvon-ai-update-notours") << "kept: not the temporary file's pattern";
  std::ofstream(install.dir() + "/other") << "kept";
  // The directory and the symlink match the pattern but are kept, being no regular files. The link
  // is not followed, so "other" keeps its content.
  fs::create_directory(install.dir() + "/.halvon-ai-update-dir000");
  fs::create_symlink(install.dir() + "/other", install.dir() + "/.halvon-ai-update-link00");
  selfupdate::CleanupOld(install.exe());
  EXPECT_EQ(install.Files(), (std::set<std::string>{"halvon-ai", ".halvon-ai-update-notours", "other",
                                                    ".halvon-ai-update-dir000", ".halvon-ai-update-link00"}));
  EXPECT_EQ(install.Read(install.dir() + "/other"), "kept");
}

}  // namespace
