#pragma once
// A descriptor closed on every way out of the scope that holds it (or when
// its last shared owner goes).
//
//   core::FileDescriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
//   if (file.fd < 0) return core::Fail(core::SystemError("open", path, errno));

#include <unistd.h>

namespace core {

/// Closes `fd` when it goes, unless it is -1. Setting `fd` to -1 first
/// hands the descriptor on, or lets the caller close it and see the error.
struct FileDescriptor {
  int fd = -1;
  ~FileDescriptor() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace core
