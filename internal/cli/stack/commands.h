#pragma once
// The stack commands `apply`, `describe` and `delete` (internal/cli/stack/stack.h
// holds what they share).

#include <memory>

#include "internal/cli/frame/root.h"
#include "internal/cmdline/command.h"

namespace cli {

std::unique_ptr<cmdline::Command> newApplyCommand(rootOptions& opts);
std::unique_ptr<cmdline::Command> newStackDescribeCommand(rootOptions& opts);
std::unique_ptr<cmdline::Command> newStackDeleteCommand(rootOptions& opts);

}  // namespace cli
