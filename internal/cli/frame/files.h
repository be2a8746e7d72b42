#pragma once
// Whole-file reads and replacing writes for the program's own small files
// (configuration, state). Errors read like Go's os errors ("open PATH: no
// such file or directory") and carry the errno as `osError`.

#include <cstddef>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/os_error.h"

namespace cli {

/// The payload of a failed system call: its errno (core/os_error.h).
using osError = core::osError;

/// True when `err` is a failed system call that found no such file.
bool isNotExist(const core::Error& err);

/// Bounds of the files the program reads whole (bytes).
inline constexpr size_t kSpecFileLimit = 16 << 20;    // -f spec and stack files
// Configuration, state, env and .env files, and a --from-file secret value
// (trimmed after the read and then held to the 64 KiB of secret data, so the
// read itself must allow more).
inline constexpr size_t kSmallFileLimit = 1 << 20;

/// Which files `readFile` reads.
enum class FileKinds {
  Any,          // whatever opens: a path the user named may be a pipe (`-f <(...)`)
  RegularOnly,  // a path the program chose itself: a pipe or device there must not hold the run up
};

/// The whole content of the file at `path`, at most `limit` bytes. A larger
/// file fails with "read PATH: file larger than LIMIT" before it is read
/// whole: a regular file by its size, anything else (a device, a pipe) once
/// more than `limit` bytes came. With FileKinds::RegularOnly, anything but a
/// regular file or a directory fails with "read PATH: not a regular file",
/// found without waiting (a FIFO without a writer is opened without
/// blocking); a directory fails as it does otherwise ("is a directory"). `opened`,
/// when given, is set to whether the file was opened, for callers that word
/// a failure to open it apart from a failure to read it.
core::Result<std::string> readFile(const std::string& path, size_t limit, FileKinds kinds = FileKinds::Any,
                                   bool* opened = nullptr);

/// Creates `path` and its missing parents with `mode` (an existing
/// directory is left as it is).
core::Status makeDirs(const std::string& path, unsigned mode);

/// Replaces the file at `path` with `data`: writes a temporary file of
/// `mode` in the same directory, syncs it and renames it over `path`. A
/// failure at any step leaves the old file untouched and no temporary file
/// behind; the new file never has wider permissions than `mode`. A signal
/// that ends the program waits until the file is replaced whole (or left
/// as it was) and its temporary file gone (process::DeferredSignals).
core::Status writeFileReplacing(const std::string& path, std::string_view data, unsigned mode);

}  // namespace cli
