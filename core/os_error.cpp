/*
 * Builds Go-style messages for failed system calls from strerror's text, its first letter lowered,
 * and keeps the errno as an osError payload.
 */
#include "core/os_error.h"

#include <cstring>

#include "core/ascii.h"

namespace core {

std::string ErrnoReason(int number) { return LowerFirstASCII(std::strerror(number)); }

Error SystemError(std::string_view op, std::string_view path, int number) {
  const std::string reason = ErrnoReason(number);
  std::string text(op);
  text += ' ';
  text += path;
  text += ": ";
  text += reason;
  return Error::Typed(std::move(text), osError{number});
}

}  // namespace core
