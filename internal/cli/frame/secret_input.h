#pragma once
// Secrets typed or piped into standard input: never through arguments or
// flags, where they would stand in the shell's history and the process list.

#include <istream>
#include <string>
#include <string_view>

#include "core/error.h"
#include "internal/cli/frame/root.h"

namespace cli {

/// One line of `in`, white space cut at both ends; nothing past its line
/// break is consumed, so a second call returns the next line. Fails with
/// "no NAME on stdin" when nothing is left, and with the read's own error
/// when reading fails ("read /dev/stdin: is a directory"). When standard
/// input is a terminal, echo is off while the line is read (and restored on
/// every path), so the secret is not shown.
core::Result<std::string> readSecretLine(const rootOptions& opts, std::istream& in, std::string_view name);

}  // namespace cli
