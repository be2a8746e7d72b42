#include "core/stop_pipe.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "core/os_error.h"

namespace core {

Result<StopPipe> StopPipe::Open() {
  auto pipe = Pipe::Open(O_CLOEXEC | O_NONBLOCK);
  if (!pipe) return Fail(Error::Wrap("stop pipe", pipe.error()));
  return StopPipe(*std::move(pipe));
}

void StopPipe::Signal() const {
  // The byte is never read, so one is enough for every later poll; a full
  // pipe (EAGAIN) means it is already signalled.
  if (pipe_.write) (void)!::write(pipe_.write.Get(), "x", 1);
}

std::optional<Result<size_t>> ReadOrStop(int fd, const StopPipe& stop, char* buffer, size_t size) {
  const int stopFd = stop.ReadFd();
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
    int n = ::poll(fds, stopFd >= 0 ? 2 : 1, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Result<size_t>(Fail(std::string("poll: ") + ErrnoReason(errno)));
    }
    if (stopFd >= 0 && fds[1].revents != 0) return std::nullopt;
    if (fds[0].revents == 0) continue;
    ssize_t got = ::read(fd, buffer, size);
    if (got >= 0) return Result<size_t>(static_cast<size_t>(got));
    if (errno == EINTR || errno == EAGAIN) continue;
    return Result<size_t>(Fail(std::string("read: ") + ErrnoReason(errno)));
  }
}

}  // namespace core
