#pragma once
// Starting a helper program that outlives nothing of ours: the browser
// opener.

#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace cli {

/// The executable file `program` names: itself when it holds a "/", else the
/// first match in the directories of `searchPath` (a PATH value; empty and
/// relative entries are skipped, so that a file in the working directory is
/// never picked by accident). "%q not found in PATH" otherwise.
core::Result<std::string> lookPath(std::string_view program, std::string_view searchPath);

/// Starts `program` (looked up in `searchPath`) with `args`, each handed over
/// as one argument exactly as given (no shell), in a session of its own and
/// with its standard streams on /dev/null, and returns without waiting for
/// it: it is reparented at once, so no child is left for us to reap.
core::Status startDetached(std::string_view program, const std::vector<std::string>& args,
                           std::string_view searchPath);

}  // namespace cli
