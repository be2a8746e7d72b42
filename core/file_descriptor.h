#pragma once
// A descriptor closed on every way out of the scope that holds it (or when
// its last shared owner goes), and the open of a file that is checked for
// what it is before it is read.
//
//   core::FileDescriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
//   if (file.fd < 0) return core::Fail(core::SystemError("open", path, errno));
//
//   core::FileDescriptor file;
//   struct stat st = TRY(core::OpenRegularFile(path, file));  // never waits on a FIFO

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "core/error.h"

namespace core {

/// Closes `fd` when it goes, unless it is -1. Setting `fd` to -1 first
/// hands the descriptor on, or lets the caller close it and see the error.
struct FileDescriptor {
  int fd = -1;
  ~FileDescriptor() {
    if (fd >= 0) ::close(fd);
  }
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
/// "PATH: not a regular file", which Is ErrNotRegular.
Result<struct stat> OpenRegularFile(const std::string& path, FileDescriptor& file);

}  // namespace core
