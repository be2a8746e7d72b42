#pragma once
// What the fakes' own accept loops share. Internal to tests/fakes/*.cpp.

#include <sys/socket.h>

#include <cerrno>

namespace fakes {

/// The next connection on `listener` (close-on-exec), past interrupted calls
/// and peers that gave up before it was accepted; -1 once the listener is
/// shut down or fails.
inline int AcceptConnection(int listener) {
  for (;;) {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0 || (errno != EINTR && errno != ECONNABORTED)) return fd;
  }
}

}  // namespace fakes
