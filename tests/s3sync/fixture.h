#pragma once
// Shared pieces of the S3 client's tests: a temporary directory tree and a
// client aimed at a fake S3 with its key pair.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "internal/s3sync/local_file.h"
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

/// Runs `hook` at each step of a local file under a run while it lives.
class FileHook {
 public:
  explicit FileHook(std::function<void(s3sync::FileStep, const std::string&)> hook) {
    s3sync::testing::SetFileHook(std::move(hook));
  }
  ~FileHook() { s3sync::testing::SetFileHook({}); }
  FileHook(const FileHook&) = delete;
  FileHook& operator=(const FileHook&) = delete;
};

/// Keeps a test from hanging on the FIFO at `path` when the code under test
/// opens it for reading and waits for a writer: every second until it goes,
/// it opens the FIFO for writing if a reader waits there, and closes it
/// again, so that the reader sees the end. A test that passes never waits.
class FifoWriter {
 public:
  explicit FifoWriter(std::string path) : path_(std::move(path)), thread_([this] { Run(); }) {}
  ~FifoWriter() {
    {
      std::lock_guard lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  FifoWriter(const FifoWriter&) = delete;
  FifoWriter& operator=(const FifoWriter&) = delete;

 private:
  void Run() {
    std::unique_lock lock(mu_);
    while (!cv_.wait_for(lock, std::chrono::seconds(1), [this] { return done_; })) {
      // Without a reader the open fails (ENXIO) and nothing changes.
      const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) ::close(fd);
    }
  }

  std::string path_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

}  // namespace s3sync_test
