#include "core/io.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/os_error.h"

namespace core {

Result<size_t> StringReader::Read(char* buffer, size_t size) {
  size_t n = std::min(size, text_.size() - pos_);
  if (piece_ > 0) n = std::min(n, piece_);
  std::memcpy(buffer, text_.data() + pos_, n);
  pos_ += n;
  return n;
}

FdInputBuffer::int_type FdInputBuffer::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  if (error_) return traits_type::eof();
  for (;;) {
    const ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
    if (n > 0) {
      setg(buffer_.data(), buffer_.data(), buffer_.data() + n);
      return traits_type::to_int_type(*gptr());
    }
    if (n == 0) return traits_type::eof();
    if (errno == EINTR) continue;
    error_ = SystemError("read", name_, errno);
    return traits_type::eof();
  }
}

std::optional<Error> ReadErrorOf(const std::streambuf* buffer) {
  if (const auto* fd = dynamic_cast<const FdInputBuffer*>(buffer)) return fd->error();
  return std::nullopt;
}

}  // namespace core
