#pragma once
// The open of a local file that a sync hashes or uploads. The walk saw a
// regular file, but the name may stand for something else by the time it
// is opened: the open never waits on it, and anything but a regular file
// fails with an error that Is core::ErrNotRegular, which the run treats as
// the walk treats such an entry.

#include <sys/stat.h>

#include <functional>
#include <string>

#include "core/error.h"
#include "core/file_descriptor.h"

namespace s3sync {

/// Where a test may change a local file under a run.
enum class FileStep {
  Open,   // just before the file is opened, to hash or to upload
  Sized,  // an upload took the file's size, before the first byte is read
  Read,   // an upload read a piece of the file for its body
};

/// Runs the test hook, if one is set, at `step` of the file at `path`.
void atFileStep(FileStep step, const std::string& path);

/// core::OpenRegularFile of `path`, after the hook's FileStep::Open.
core::Result<struct stat> openLocalFile(const std::string& path, core::FileDescriptor& file);

namespace testing {
/// Calls `hook` at each FileStep with the file's path; an empty function
/// removes it. Set it only while no run goes on: the upload and hashing
/// threads read it without a lock.
void SetFileHook(std::function<void(FileStep step, const std::string& path)> hook);
}  // namespace testing

}  // namespace s3sync
