/*
 * Moves bytes in and out of descriptors. StringReader hands out a string in pieces. FdInputBuffer
 * fills a std::streambuf from read(2) and keeps the first failure for ReadErrorOf. WriteGathered
 * pushes pieces through writev until every byte is taken, waiting in poll on a non-blocking
 * descriptor; WriteAll is its one-piece form.
 */
#include "core/io.h"

#include <limits.h>
#include <poll.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "core/os_error.h"

namespace core {

Result<size_t> StringReader::Read(char* buffer, size_t size) {
  size_t n = std::min(size, text_.size() - pos_);
  // A nonzero piece_ caps each read, so callers see short reads; at the end n is 0.
  if (piece_ > 0) n = std::min(n, piece_);
  std::memcpy(buffer, text_.data() + pos_, n);
  pos_ += n;
  return n;
}

FdInputBuffer::int_type FdInputBuffer::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  if (error_) return traits_type::eof();
  // The buffer is allocated on first need only, so a stream never read costs nothing.
  if (buffer_ == nullptr) buffer_ = std::make_unique_for_overwrite<char[]>(kSize);
  for (;;) {
    const ssize_t n = ::read(fd_, buffer_.get(), kSize);
    if (n > 0) {
      setg(buffer_.get(), buffer_.get(), buffer_.get() + n);
      return traits_type::to_int_type(*gptr());
    }
    if (n == 0) return traits_type::eof();
    if (errno == EINTR) continue;
    // Once set, error_ makes every later underflow report end of file without reading again.
    error_ = SystemError("read", name_, errno);
    return traits_type::eof();
  }
}

std::optional<Error> ReadErrorOf(const std::streambuf* buffer) {
  // Any other kind of streambuf carries no read error.
  if (const auto* fd = dynamic_cast<const FdInputBuffer*>(buffer)) return fd->error();
  return std::nullopt;
}

bool WriteGathered(int fd, std::span<const std::string_view> pieces) {
  constexpr size_t kMaxPieces = IOV_MAX;
  std::vector<iovec> vec;
  vec.reserve(std::min(pieces.size(), kMaxPieces));
  size_t next = 0;  // the first piece not in `vec` yet
  size_t first = 0;  // the first entry of `vec` not written yet
  for (;;) {
    // Refills vec once every entry is written, skipping empty pieces and taking at most IOV_MAX of
    // them per batch.
    if (first == vec.size()) {
      vec.clear();
      first = 0;
      for (; next < pieces.size() && vec.size() < kMaxPieces; ++next) {
        if (pieces[next].empty()) continue;
        vec.push_back({const_cast<char*>(pieces[next].data()), pieces[next].size()});
      }
      if (vec.empty()) return true;
    }
    const ssize_t n = ::writev(fd, vec.data() + first, static_cast<int>(vec.size() - first));
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, -1) < 0 && errno != EINTR) return false;
      continue;
    }
    if (n == 0) {  // nothing taken and no reason given: no endless retry
      errno = EIO;
      return false;
    }
    // Past the entries written whole, into the one written in part.
    size_t left = static_cast<size_t>(n);
    while (first < vec.size() && left >= vec[first].iov_len) left -= vec[first++].iov_len;
    // A write that ends inside an entry moves its base past the bytes taken: 10 bytes of a 25-byte
    // entry leave 15.
    if (left > 0) {
      vec[first].iov_base = static_cast<char*>(vec[first].iov_base) + left;
      vec[first].iov_len -= left;
    }
  }
}

bool WriteAll(int fd, std::string_view data) { return WriteGathered(fd, std::span(&data, 1)); }

}  // namespace core
