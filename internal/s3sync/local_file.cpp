/*
 * Gives the local file opens of a sync one test hook point: openLocalFile runs the Open step
 * before core::OpenRegularFile, and atFileStep calls the hook only when one is set.
 */
#include "internal/s3sync/local_file.h"

#include <utility>

namespace s3sync {
namespace {

// A function-local static, so every caller shares one hook.
std::function<void(FileStep, const std::string&)>& fileHook() {
  static std::function<void(FileStep, const std::string&)> hook;
  return hook;
}

}  // namespace

void atFileStep(FileStep step, const std::string& path) {
  if (const auto& hook = fileHook()) hook(step, path);
}

core::Result<struct stat> openLocalFile(const std::string& path, core::FileDescriptor& file) {
  atFileStep(FileStep::Open, path);
  return core::OpenRegularFile(path, file);
}

namespace testing {

void SetFileHook(std::function<void(FileStep step, const std::string& path)> hook) { fileHook() = std::move(hook); }

}  // namespace testing
}  // namespace s3sync
