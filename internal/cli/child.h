#pragma once
// Runs an external program for a command and waits for it: standard input
// not connected, its output on the command's streams, cancelled with the
// command's context.

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "internal/cli/runtime.h"

namespace cli {

/// The first regular, executable file `name` in the colon-separated
/// directories of `searchPath`. Empty and relative entries are skipped: a
/// program in the current directory (or one reached from it) is never
/// taken for one that was installed.
std::optional<std::string> lookPath(std::string_view name, std::string_view searchPath);

/// Runs `path` with `args` (args[0] is the program's name) and the
/// environment `env` (NAME=value entries), standard input on /dev/null,
/// standard output and error on `out` and `err` (the process's own
/// descriptors when the runtime has them, else copied through pipes).
/// Waits for the child; the context's end kills it. Fails with "exit status
/// %d" or "signal: %s" when the child does not end with 0, and with
/// "fork/exec PATH: reason" when it cannot be started.
core::Status runChild(const core::Context& ctx, const Runtime& runtime, std::ostream& out, std::ostream& err,
                      const std::string& path, const std::vector<std::string>& args,
                      const std::vector<std::string>& env);

}  // namespace cli
