#pragma once
// Byte streams read piece by piece: the body of an answer that stays open
// (log streams), a string in tests and benchmarks.
//
// Thread-safety: a Reader is read by one thread at a time; what may wake a
// blocked Read from another thread is the reader's own business (a
// cancelled Context for the readers of the client).

#include <cstddef>
#include <string>
#include <string_view>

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

}  // namespace core
