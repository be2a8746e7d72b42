#include "internal/cli/frame/files.h"

#include "core/file_descriptor.h"
#include "core/io.h"
#include "core/os_error.h"
#include "core/path.h"
#include "internal/process/signals.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>

namespace cli {
namespace {

// "16 MiB", "64 KiB" or "100 bytes".
std::string SizeText(size_t bytes) {
  if (bytes >= (1 << 20) && bytes % (1 << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  if (bytes >= (1 << 10) && bytes % (1 << 10) == 0) return std::to_string(bytes >> 10) + " KiB";
  return std::to_string(bytes) + " bytes";
}

}  // namespace

bool isNotExist(const core::Error& err) {
  const osError* os = err.As<osError>();
  return os != nullptr && os->number == ENOENT;
}

core::Result<std::string> readFile(const std::string& path, size_t limit, FileKinds kinds, bool* opened) {
  const bool regularOnly = kinds == FileKinds::RegularOnly;
  core::FileDescriptor file;
  struct stat st {};
  bool known = false;
  if (regularOnly) {
    auto status = core::OpenForReading(path, file);
    if (opened != nullptr) *opened = static_cast<bool>(file);
    if (!status) return core::Fail(std::move(status).error());
    st = *status;
    known = true;
  } else {
    // A path the user named may be a FIFO whose writer comes later.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const int number = errno;
    file.Reset(fd);
    if (opened != nullptr) *opened = static_cast<bool>(file);
    if (!file) return core::Fail(core::SystemError("open", path, number));
    known = fstat(file.Get(), &st) == 0;
  }
  auto tooLarge = [&] { return core::Fail("read " + path + ": file larger than " + SizeText(limit)); };
  const bool regular = known && S_ISREG(st.st_mode);
  // A directory fails its first read at once, with its own error.
  if (regularOnly && !regular && !S_ISDIR(st.st_mode)) return core::Fail("read " + path + ": not a regular file");
  if (regular && static_cast<uint64_t>(st.st_size) > limit) return tooLarge();
  std::string data;
  // On the heap: as a frame of 16 KiB it would put every call below it on
  // stack pages of their own, which each run then faults in.
  constexpr size_t kPiece = 16384;
  const auto buffer = std::make_unique_for_overwrite<char[]>(kPiece);
  for (;;) {
    ssize_t n = read(file.Get(), buffer.get(), kPiece);
    if (n < 0) {
      if (errno == EINTR) continue;
      return core::Fail(core::SystemError("read", path, errno));
    }
    if (n == 0) return data;
    if (static_cast<size_t>(n) > limit - data.size()) return tooLarge();
    data.append(buffer.get(), static_cast<size_t>(n));
  }
}

core::Status makeDirs(const std::string& path, unsigned mode) {
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return core::Ok();
    return core::Fail(core::SystemError("mkdir", path, ENOTDIR));
  }
  std::string parent = core::DirectoryOf(path);
  if (parent != path && parent != "." && parent != "/") TRY(makeDirs(parent, mode));
  if (mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) {
    return core::Fail(core::SystemError("mkdir", path, errno));
  }
  return core::Ok();
}

core::Status writeFileReplacing(const std::string& path, std::string_view data, unsigned mode) {
  // A signal that ends the program waits until the file is replaced (or
  // the temporary file is removed again): none leaves a temporary file
  // behind.
  const process::DeferredSignals deferred;
  const std::string dir = core::DirectoryOf(path);
  std::string temp = path + ".tmp-XXXXXX";
  // mkstemp creates the file with mode 0600; fchmod sets the wanted mode
  // exactly (the umask does not apply to it).
  core::FileDescriptor file{mkostemp(temp.data(), O_CLOEXEC)};
  if (!file) return core::Fail(core::SystemError("open", temp, errno));
  auto fail = [&](std::string_view op, int number) {
    unlink(temp.c_str());
    return core::Fail(core::SystemError(op, temp, number));
  };
  if (fchmod(file.Get(), static_cast<mode_t>(mode)) != 0) return fail("chmod", errno);
  if (!core::WriteAll(file.Get(), data)) return fail("write", errno);
  if (fsync(file.Get()) != 0) return fail("sync", errno);
  if (close(file.Release()) != 0) return fail("close", errno);
  if (rename(temp.c_str(), path.c_str()) != 0) {
    int number = errno;
    unlink(temp.c_str());
    return core::Fail(core::SystemError("rename", temp + " " + path, number));
  }
  // The rename itself survives a crash only once the directory is synced;
  // the file is complete either way, so a failure here is no error.
  core::FileDescriptor directory{open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (directory) fsync(directory.Get());
  return core::Ok();
}

}  // namespace cli
