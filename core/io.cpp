#include "core/io.h"

#include <algorithm>
#include <cstring>

namespace core {

Result<size_t> StringReader::Read(char* buffer, size_t size) {
  size_t n = std::min(size, text_.size() - pos_);
  if (piece_ > 0) n = std::min(n, piece_);
  std::memcpy(buffer, text_.data() + pos_, n);
  pos_ += n;
  return n;
}

}  // namespace core
