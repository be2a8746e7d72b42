#pragma once
// Shared pieces of the S3 client's tests: a temporary directory tree and a
// client aimed at a fake S3 with its key pair.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "internal/s3sync/s3sync.h"
#include "tests/fakes/s3.h"
#include "tests/temp_dir.h"

namespace s3sync_test {

/// A local tree for a sync: a temporary directory with links and FIFOs.
class Tree : public test_support::TempDir {
 public:
  const std::string& root() const { return path(); }
  void Symlink(const std::string& target, const std::string& relative) const {
    std::filesystem::create_symlink(target, Path(relative));
  }
  void Fifo(const std::string& relative) const { ::mkfifo(Path(relative).c_str(), 0600); }
};

/// A client for `s3`'s bucket with its key pair and a fixed clock.
inline s3sync::Client ClientFor(const fakes::S3& s3) {
  return s3sync::Client{
      .Endpoint = s3.URL(),
      .Bucket = s3.options().bucket,
      .Region = s3.options().region,
      .AccessKey = s3.options().accessKey,
      .SecretKey = s3.options().secretKey,
  };
}

}  // namespace s3sync_test
