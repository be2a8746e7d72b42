#pragma once
// Owners of descriptors: each is closed on every way out of the scope that
// holds it, exactly once. An owner moves but never copies, so that no two
// owners close one number (the second close could hit a descriptor that
// another thread has opened under that number meanwhile).
//
//   core::FileDescriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
//   if (!file) return core::Fail(core::SystemError("open", path, errno));
//
//   core::Pipe wake = TRY(core::Pipe::Open(O_CLOEXEC | O_NONBLOCK));
//   ... poll wake.read.Get(), write to wake.write.Get() ...

#include <fcntl.h>
#include <unistd.h>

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

}  // namespace core
