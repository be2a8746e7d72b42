#pragma once
// Owners of descriptors: each is closed on every way out of the scope that
// holds it, exactly once. An owner moves but never copies, so that no two
// owners close one number (the second close could hit a descriptor that
// another thread has opened under that number meanwhile). Beside them, the
// open of a file that is checked for what it is before it is read.
//
//   core::FileDescriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
//   if (!file) return core::Fail(core::SystemError("open", path, errno));
//
//   core::Pipe wake = TRY(core::Pipe::Open(O_CLOEXEC | O_NONBLOCK));
//   ... poll wake.read.Get(), write to wake.write.Get() ...
//
//   core::FileDescriptor file;
//   struct stat st = TRY(core::OpenRegularFile(path, file));  // never waits on a FIFO

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>

#include "core/error.h"

namespace core {

/// Closes the descriptor it holds when it goes, unless it holds none (-1).
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
  ~FileDescriptor() { Reset(); }
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.Release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  /// The descriptor, still owned; -1 when there is none.
  int Get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  /// Hands the descriptor on (to a caller who closes it, say, to see the
  /// close's error); this owner is empty afterwards.
  [[nodiscard]] int Release() noexcept { return std::exchange(fd_, -1); }
  /// Closes what is held (its error is lost) and takes `fd` instead.
  void Reset(int fd = -1) noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

/// Both ends of a pipe, each closed on its own (a writer's end goes to a
/// child, say, while the reading end stays).
struct Pipe {
  FileDescriptor read;
  FileDescriptor write;

  /// pipe2 with `flags` (O_CLOEXEC, O_NONBLOCK) on both ends. The error is
  /// the system's reason alone ("too many open files"), with the errno as
  /// osError, so that the caller names what the pipe was for.
  static Result<Pipe> Open(int flags = O_CLOEXEC);
};

/// Carried by the error of a path that names no regular file where only
/// one will do; that error reads "PATH: not a regular file".
inline const Error ErrNotRegular{"not a regular file"};

/// Opens `path` read-only without waiting on what it names (a FIFO without
/// a writer, a terminal, a device that waits for carrier) and returns the
/// status of the open descriptor, so that what the caller checks is what it
/// reads. `file` holds the descriptor whenever the open succeeded; a
/// regular file is back in blocking mode, anything else stays non-blocking.
/// Errors: "open PATH: reason" and "stat PATH: reason" (osError payloads).
Result<struct stat> OpenForReading(const std::string& path, FileDescriptor& file);

/// OpenForReading of a file that must be regular: anything else fails with
/// "PATH: not a regular file", which Is ErrNotRegular, also when its kind
/// fails the open itself (a socket, say); a missing name, or a regular file
/// that cannot be opened, fails with the open's error.
Result<struct stat> OpenRegularFile(const std::string& path, FileDescriptor& file);

}  // namespace core
