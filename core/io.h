#pragma once
// Byte streams read piece by piece: the body of an answer that stays open
// (log streams), a string in tests and benchmarks; and the stream buffer of
// the process's standard input, which tells a failed read from the end.
// And the gathered write of many pieces to a descriptor.
//
// Thread-safety: a Reader is read by one thread at a time; what may wake a
// blocked Read from another thread is the reader's own business (a
// cancelled Context for the readers of the client).

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace core {

class Reader {
 public:
  virtual ~Reader() = default;
  /// Reads at least one and at most `size` bytes into `buffer`, waiting for
  /// them as long as it takes; 0 only at the end of the stream. After an
  /// error or the end, further reads fail or return 0 again.
  virtual Result<size_t> Read(char* buffer, size_t size) = 0;
  /// Releases what the stream holds; reads afterwards return 0 or fail.
  /// Closing twice is harmless.
  virtual void Close() {}
};

/// The bytes of a string, `piece` bytes at most per read when `piece` > 0.
class StringReader final : public Reader {
 public:
  explicit StringReader(std::string text, size_t piece = 0) : text_(std::move(text)), piece_(piece) {}
  Result<size_t> Read(char* buffer, size_t size) override;
  void Close() override { pos_ = text_.size(); }

 private:
  std::string text_;
  size_t piece_ = 0;
  size_t pos_ = 0;
};

/// A stream buffer that reads a file descriptor (standard input) with
/// read(2), as many bytes as one call gives, never waiting for more. A
/// stream over it sees a failed read as the end of input, as it sees every
/// failed read; the buffer keeps the error ("read NAME: is a directory"),
/// which ReadErrorOf hands out. The descriptor is not closed.
class FdInputBuffer final : public std::streambuf {
 public:
  FdInputBuffer(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  const std::optional<Error>& error() const { return error_; }

 protected:
  int_type underflow() override;

 private:
  static constexpr size_t kSize = 65536;
  int fd_;
  std::string name_;
  // Made at the first read: most commands never read their input, and
  // 64 KiB touched at start would cost every run sixteen page faults.
  std::unique_ptr<char[]> buffer_;
  std::optional<Error> error_;
};

/// Why reading `buffer` failed, when it is a buffer that keeps the reason
/// (FdInputBuffer); nullopt after a plain end of input and for any other
/// buffer.
std::optional<Error> ReadErrorOf(const std::streambuf* buffer);

/// Writes all of `pieces`, in order, to `fd` with as few writev(2) calls as
/// the descriptor takes (at most IOV_MAX pieces a call): short writes are
/// continued, an interrupted call is repeated, and a non-blocking
/// descriptor that is full is waited for. False on a failure, with errno
/// telling why (EPIPE: the reader went away).
bool WriteGathered(int fd, std::span<const std::string_view> pieces);

/// Writes all of `data` to `fd` as WriteGathered writes one piece: false on
/// a failure, with errno telling why.
bool WriteAll(int fd, std::string_view data);

}  // namespace core
