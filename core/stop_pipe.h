#pragma once
// Reading a descriptor so that another thread can end the wait: the reader
// polls the descriptor beside the read end of a pipe, and a byte written to
// the pipe wakes it. A copier of standard input is stopped this way when the
// session or tunnel it feeds ends, so that no thread is left blocked on a
// terminal or pipe that may never deliver another byte.
//
//
//   core::StopPipe stop = TRY(core::StopPipe::Open());
//
// Thread-safety: Signal may be called from any thread, any number of times;
// after the first call every ReadOrStop on this pipe returns nullopt.

#include <cstddef>
#include <optional>

#include "core/error.h"
#include "core/file_descriptor.h"

namespace core {

class StopPipe {
 public:
  /// Makes the pipe. Without it no reader could ever be stopped, so a
  /// failure ("stop pipe: reason") is the caller's to report.
  static Result<StopPipe> Open();

  /// Wakes every reader waiting on this pipe, now and later.
  void Signal() const;
  /// The descriptor to poll for readability; -1 once moved from.
  int ReadFd() const { return pipe_.read.Get(); }

 private:
  explicit StopPipe(Pipe pipe) : pipe_(std::move(pipe)) {}
  Pipe pipe_;
};

/// Reads what is ready on `fd` (at most `size` bytes), waiting beside `stop`.
/// nullopt: stopped; 0: end of input; a read error is returned as such.
std::optional<Result<size_t>> ReadOrStop(int fd, const StopPipe& stop, char* buffer, size_t size);

}  // namespace core
