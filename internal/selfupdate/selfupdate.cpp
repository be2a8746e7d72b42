#include "internal/selfupdate/selfupdate.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ostream>

#include "client/http.h"
#include "core/ascii.h"
#include "core/digest.h"
#include "core/io.h"
#include "core/os_error.h"
#include "core/path.h"
#include "core/sanitize.h"
#include "core/url.h"

namespace selfupdate {

const core::Error ErrNoMatchingArtifact("no matching artifact");

namespace {

constexpr std::string_view kTempPrefix = ".halvon-ai-update-";
// What a stopped transfer carries when the answer is not the file.
const core::Error kNotTheFile("not the file");
// ... and when more bytes came than the release list announced.
const core::Error kPastTheSize("past the size");
// The most an artifact of unknown size (none, 0 or a negative one) may
// bring: far above any build of this program, far below a disk.
constexpr int64_t kMaxUnsizedArtifact = int64_t{1} << 30;

// Renames that tests make fail (testing::FailRenames): how many to let
// through first, how many to fail, and with which errno.
std::atomic<int> renamesToPass{0};
std::atomic<int> renamesToFail{0};
std::atomic<int> renameFailure{0};

int Rename(const std::string& from, const std::string& to) {
  if (renamesToFail.load() > 0) {
    if (renamesToPass.fetch_sub(1) <= 0 && renamesToFail.fetch_sub(1) > 0) {
      errno = renameFailure.load();
      return -1;
    }
  }
  return rename(from.c_str(), to.c_str());
}

// The download URL must be an absolute http or https address: whatever
// else a release list names (file:, a relative path, a scheme curl would
// also speak) is refused before anything is written.
bool DownloadableURL(std::string_view url) {
  auto parsed = core::ParseURL(url);
  if (!parsed || parsed->Host.empty()) return false;
  const std::string scheme = core::ToLowerASCII(parsed->Scheme);
  return scheme == "http" || scheme == "https";
}

// The temporary download: closed and removed on every way out unless
// released after a successful rename.
class TempFile {
 public:
  ~TempFile() {
    Close();
    if (!path_.empty()) unlink(path_.c_str());
  }
  core::Status Create(const std::string& dir) {
    std::string pattern = dir + "/" + std::string(kTempPrefix) + "XXXXXX";
    // mkostemp creates the file with mode 0600.
    fd_ = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd_ < 0) return core::Fail(core::SystemError("createtemp", dir + "/" + std::string(kTempPrefix) + "*", errno));
    path_ = std::move(pattern);
    return core::Ok();
  }
  core::Status Write(std::string_view bytes) {
    if (!core::WriteAll(fd_, bytes)) return core::Fail(core::SystemError("write", path_, errno));
    return core::Ok();
  }
  core::Status Finish() {
    if (fsync(fd_) != 0) {
      const int number = errno;
      Close();
      return core::Fail(core::SystemError("sync", path_, number));
    }
    const int fd = fd_;
    fd_ = -1;
    if (close(fd) != 0) return core::Fail(core::SystemError("close", path_, errno));
    return core::Ok();
  }
  const std::string& path() const { return path_; }

 private:
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  int fd_ = -1;
  std::string path_;
};

// The mode of the new executable: the old one's permission bits with owner
// execute added. Set-user-ID, set-group-ID and sticky bits are not carried
// over: a downloaded file never gains those rights by replacing one that
// had them.
mode_t NewMode(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return 0755;
  return (st.st_mode & 0777) | S_IXUSR;
}

}  // namespace

// ---- choosing the artifact --------------------------------------------------------

core::Result<apitypes::CLIArtifact> Pick(const apitypes::CLIRelease& release, std::string_view os,
                                         std::string_view arch) {
  for (const apitypes::CLIArtifact& a : release.Artifacts) {
    if (a.OS == os && a.Arch == arch) return a;
  }
  if (release.Artifacts.empty()) {
    return core::Fail(core::Error::WithCause(
        ErrNoMatchingArtifact.message() + ": this control plane bundles no CLI binaries", ErrNoMatchingArtifact));
  }
  std::string available;
  for (const apitypes::CLIArtifact& a : release.Artifacts) {
    if (!available.empty()) available += ", ";
    available += core::SafeText(a.OS) + "/" + core::SafeText(a.Arch);
  }
  return core::Fail(core::Error::WithCause(ErrNoMatchingArtifact.message() + " for " + std::string(os) + "/" +
                                               std::string(arch) + " (available: " + available + ")",
                                           ErrNoMatchingArtifact));
}

std::string_view HostOS() {
#if defined(_WIN32)
  return "windows";
#elif defined(__APPLE__)
  return "darwin";
#elif defined(__FreeBSD__)
  return "freebsd";
#elif defined(__linux__)
  return "linux";
#else
  return "unknown";
#endif
}

std::string_view HostArch() {
#if defined(__x86_64__) || defined(_M_X64)
  return "amd64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  return "arm64";
#elif defined(__i386__) || defined(_M_IX86)
  return "386";
#elif defined(__arm__)
  return "arm";
#else
  return "unknown";
#endif
}

core::Result<apitypes::CLIArtifact> PickHost(const apitypes::CLIRelease& release) {
  return Pick(release, HostOS(), HostArch());
}

// ---- the running executable ---------------------------------------------------------

core::Result<std::string> ExecutablePath() {
  // The kernel's link names the file the process was started from, with
  // every symbolic link on the way already resolved.
  char buffer[PATH_MAX + 1];
  const ssize_t n = readlink("/proc/self/exe", buffer, PATH_MAX);
  if (n < 0) {
    return core::Fail(
        core::Error::Wrap("locating the running binary", core::SystemError("readlink", "/proc/self/exe", errno)));
  }
  std::string path(buffer, static_cast<size_t>(n));
  if (char* resolved = realpath(path.c_str(), nullptr)) {
    path = resolved;
    std::free(resolved);
  }
  return path;
}

void CleanupOld(const std::string& path) {
  if (path.empty()) return;
  (void)unlink((path + ".old").c_str());
  // Downloads that a killed update left behind (regular files only; a link
  // of that name is not ours to follow).
  const std::string dir = core::DirectoryOf(path);
  DIR* entries = opendir(dir.c_str());
  if (entries == nullptr) return;
  while (const dirent* entry = readdir(entries)) {
    const std::string_view name = entry->d_name;
    if (!name.starts_with(kTempPrefix) || name.size() != kTempPrefix.size() + 6) continue;
    const std::string leftover = dir + "/" + std::string(name);
    struct stat st {};
    if (lstat(leftover.c_str(), &st) == 0 && S_ISREG(st.st_mode)) (void)unlink(leftover.c_str());
  }
  closedir(entries);
}

// ---- download and replacement -------------------------------------------------------

core::Status replace(const std::string& newPath, const std::string& path) {
  const std::string old = path + ".old";
  (void)unlink(old.c_str());
  if (Rename(path, old) != 0) {
    return core::Fail(core::Error::Wrap("cannot move the running binary aside",
                                        core::SystemError("rename", path + " " + old, errno)));
  }
  if (Rename(newPath, path) != 0) {
    const core::Error cause = core::SystemError("rename", newPath + " " + path, errno);
    if (Rename(old, path) != 0) {
      // Nothing is left under the executable's name: the user must learn
      // where the old one is and how to put it back.
      const core::Error restore = core::SystemError("rename", old + " " + path, errno);
      return core::Fail(core::Error::WithCause("cannot install the new binary: " + cause.message() +
                                                   "; moving the old one back failed too (" + restore.message() +
                                                   "): it is at " + old + " - restore it with 'mv " + old + " " +
                                                   path + "'",
                                               cause));
    }
    return core::Fail(core::Error::Wrap("cannot install the new binary", cause));
  }
  return core::Ok();
}

namespace testing {
void FailRenames(int count, int number, int after) {
  renameFailure.store(number);
  renamesToPass.store(after);
  renamesToFail.store(count);
}
}  // namespace testing

core::Status Apply(const core::Context& ctx, const HttpClient& http, const std::string& path, std::ostream* progress,
                   const apitypes::CLIArtifact& artifact) {
  // Messages name the artifact as the server spelled it, made safe to show.
  const std::string name = core::SafeText(artifact.Name);
  if (artifact.URL.empty()) return core::Fail("artifact carries no download URL");
  if (!DownloadableURL(artifact.URL)) {
    return core::Fail("artifact URL of " + name + " is not an http or https address - refusing to download it");
  }
  if (artifact.SHA256.empty()) {
    return core::Fail("no SHA256 published for " + name + " - refusing to replace the binary");
  }

  const std::string dir = core::DirectoryOf(path);
  TempFile temp;
  if (auto created = temp.Create(dir); !created) {
    return core::Fail(core::Error::WithCause(
        "cannot write to " + dir + ": " + created.error().message() +
            " (try 'sudo halvon-ai update', or reinstall into a writable dir with HALVON_AI_INSTALL_DIR=... curl "
            "-fsSL <server>/install.sh | sh)",
        created.error()));
  }

  if (progress != nullptr) *progress << "downloading " << core::SafeText(artifact.URL) << "\n" << std::flush;

  // The artifact URL is fetched as published: no token, no header of ours.
  client::HttpRequest request;
  request.method = "GET";
  request.url = artifact.URL;
  client::HttpLimits limits;
  limits.timeLimit = http.timeLimit;
  int status = 0;
  bool answered = false;
  int64_t copied = 0;
  int64_t received = 0;  // copied, and the piece that went past the size
  // A size of 0 or less (or none listed) is unknown; only a positive one is
  // an exact bound.
  const bool sized = artifact.Size >= 1;
  const int64_t most = sized ? artifact.Size : kMaxUnsizedArtifact;
  core::Sha256Stream digest;
  auto result = http.transport->Exchange(
      ctx, request, limits,
      [&](const client::HttpResponse& answer) {
        answered = true;
        status = answer.status;
      },
      [&](std::string_view bytes) -> core::Status {
        if (status != 200) return core::Fail(kNotTheFile);
        // Nothing past the announced size is written: an answer that goes
        // on is stopped at the first byte too many.
        if (static_cast<int64_t>(bytes.size()) > most - copied) {
          received = copied + static_cast<int64_t>(bytes.size());
          return core::Fail(kPastTheSize);
        }
        TRY(temp.Write(bytes));
        digest.Update(bytes);
        copied += static_cast<int64_t>(bytes.size());
        return core::Ok();
      });
  if (!result && !answered) return core::Fail(std::move(result).error());
  if (status != 200) return core::Fail("downloading " + name + ": HTTP " + std::to_string(status));
  auto sizeError = [&](int64_t got) {
    return core::Fail(name + ": got " + std::to_string(got) + " bytes, expected " + std::to_string(artifact.Size));
  };
  if (!result && core::Is(result.error(), kPastTheSize)) {
    // The bytes received when the transfer was stopped, the piece past the
    // size included; more may have been on their way.
    if (sized) return sizeError(received);
    return core::Fail(name + ": got more than " + std::to_string(most) + " bytes, expected an unknown size");
  }
  if (!result) return core::Fail(core::Error::Wrap("downloading " + name, result.error()));
  TRY(temp.Finish());

  if (sized && copied != artifact.Size) return sizeError(copied);
  const std::string hex = core::HexLower(digest.Finish());
  if (!core::EqualFoldASCII(hex, artifact.SHA256)) {
    return core::Fail("checksum mismatch for " + name + ": got " + hex + ", expected " + core::SafeText(artifact.SHA256));
  }
  if (progress != nullptr) *progress << "checksum ok (" << hex.substr(0, 16) << ")\n" << std::flush;

  if (chmod(temp.path().c_str(), NewMode(path)) != 0) {
    return core::Fail(core::SystemError("chmod", temp.path(), errno));
  }
  // After a successful rename the temporary path no longer exists, and its
  // removal on the way out does nothing.
  return replace(temp.path(), path);
}

}  // namespace selfupdate
