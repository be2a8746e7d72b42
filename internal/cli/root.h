#pragma once
// The program's command tree: the frame (internal/cli/frame/root.h) with the
// version watch as its pre-run step and the program's top-level command
// families below it, and the entry points that build and run it. Only the
// program (cmd/halvon-ai) and tests include this; a family never does.
//
//   return cli::Execute(HALVON_VERSION, argc, argv);

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/cli/frame/root.h"
#include "internal/cli/frame/runtime.h"

namespace cli {

/// The top-level command families in their fixed order (see root.cpp).
std::span<const commandFamily> commandFamilies();

/// The frame's root without families whose pre-run hook starts the version
/// watch (update/update_check.h) for every command; tests add command trees
/// of their own to it.
RootCommand newRootFrame(std::string_view version, Runtime runtime);

/// The root command `halvon-ai` for the program's `version` text, with its
/// persistent flags, pre-run hook and every top-level command family, built
/// at once; its streams are those of `runtime`.
RootCommand NewRootCommand(std::string_view version, Runtime runtime);

/// Builds the tree for `version` with `runtime` (families deferred) and runs
/// it over `args`.
int Execute(std::string_view version, const std::vector<std::string>& args, Runtime runtime);
/// The entry point's call: the process's arguments, streams and terminal.
int Execute(std::string_view version, int argc, char** argv);

}  // namespace cli
