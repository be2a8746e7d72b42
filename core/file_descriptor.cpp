#include "core/file_descriptor.h"

#include <fcntl.h>

#include <cerrno>

#include "core/os_error.h"

namespace core {

Result<Pipe> Pipe::Open(int flags) {
  int fds[2];
  if (::pipe2(fds, flags) != 0) {
    const int number = errno;
    return Fail(Error::Typed(ErrnoReason(number), osError{number}));
  }
  Pipe pipe;
  pipe.read.Reset(fds[0]);
  pipe.write.Reset(fds[1]);
  return pipe;
}

Result<struct stat> OpenForReading(const std::string& path, FileDescriptor& file) {
  // Without O_NONBLOCK the open of a FIFO waits for a writer, which may
  // never come, and type checks made before the open race with a rename.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  const int number = errno;
  file.Reset(fd);
  if (!file) return Fail(SystemError("open", path, number));
  struct stat st {};
  if (::fstat(file.Get(), &st) != 0) return Fail(SystemError("stat", path, errno));
  // Local file systems ignore the flag on a regular file, but one served
  // by a daemon (FUSE) is handed it and may act on it.
  if (S_ISREG(st.st_mode)) {
    const int flags = ::fcntl(file.Get(), F_GETFL);
    if (flags < 0 || ::fcntl(file.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
      return Fail(SystemError("fcntl", path, errno));
    }
  }
  return st;
}

Result<struct stat> OpenRegularFile(const std::string& path, FileDescriptor& file) {
  const auto notRegular = [&path] { return Fail(Error::WithCause(path + ": not a regular file", ErrNotRegular)); };
  Result<struct stat> opened = OpenForReading(path, file);
  if (!opened) {
    // Some kinds fail the open itself, each with its own reason (a socket
    // with ENXIO, a device without its driver with ENODEV or ENXIO): what
    // the name stands for decides, not the reason. A name that is gone, or
    // a regular file that could not be opened, keeps the open's error.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return notRegular();
    return opened;
  }
  if (!S_ISREG(opened->st_mode)) return notRegular();
  return opened;
}

}  // namespace core
