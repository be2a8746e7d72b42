#pragma once
// Shared pieces of the S3 client's tests: a temporary directory tree and a
// client aimed at a fake S3 with its key pair.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "internal/s3sync/s3sync.h"
#include "tests/fakes/s3.h"

namespace s3sync_test {

/// A fresh directory, removed with everything in it at the end of the test.
class Tree {
 public:
  Tree() {
    std::string pattern = (std::filesystem::temp_directory_path() / "s3sync_test_XXXXXX").string();
    root_ = mkdtemp(pattern.data()) != nullptr ? pattern : "";
  }
  ~Tree() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;

  const std::string& root() const { return root_; }
  std::string Path(const std::string& relative) const { return root_ + "/" + relative; }

  /// Writes `content` to `relative`, creating its directories.
  void Write(const std::string& relative, const std::string& content) const {
    const std::filesystem::path p = Path(relative);
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
  }
  void Mkdir(const std::string& relative) const { std::filesystem::create_directories(Path(relative)); }
  void Symlink(const std::string& target, const std::string& relative) const {
    std::filesystem::create_symlink(target, Path(relative));
  }
  void Fifo(const std::string& relative) const { ::mkfifo(Path(relative).c_str(), 0600); }

 private:
  std::string root_;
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
