#pragma once
// Errors of failed system calls, worded as Go's os package words them
// ("open PATH: no such file or directory"), carrying the errno.

#include <string>
#include <string_view>

#include "core/error.h"

namespace core {

/// The payload of a failed system call: its errno.
struct osError {
  int number = 0;
};

/// The system's reason for errno `number` in lower case, as Go words it
/// ("no such file or directory").
std::string ErrnoReason(int number);

/// "`op` `path`: reason", the system's reason in lower case, with an
/// osError payload of `number`.
Error SystemError(std::string_view op, std::string_view path, int number);

}  // namespace core
