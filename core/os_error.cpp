#include "core/os_error.h"

#include <cstring>
#include <string>

namespace core {

Error SystemError(std::string_view op, std::string_view path, int number) {
  std::string reason = std::strerror(number);
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z') reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
  std::string text(op);
  text += ' ';
  text += path;
  text += ": ";
  text += reason;
  return Error::Typed(std::move(text), osError{number});
}

}  // namespace core
