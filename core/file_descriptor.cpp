#include "core/file_descriptor.h"

#include <cerrno>

#include "core/os_error.h"

namespace core {

Result<Pipe> Pipe::Open(int flags) {
  int fds[2];
  if (::pipe2(fds, flags) != 0) {
    const int number = errno;
    return Fail(Error::Typed(ErrnoReason(number), osError{number}));
  }
  Pipe pipe;
  pipe.read.Reset(fds[0]);
  pipe.write.Reset(fds[1]);
  return pipe;
}

}  // namespace core
