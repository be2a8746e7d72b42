#pragma once
// The `data` command family: the tenant's S3 datastore, where training data
// lives. Credentials come from the control plane on every run and are never
// stored; the data goes straight between this machine and the datastore.
// `data sync` hands the work to rclone when it is installed and uses the
// built-in engine (internal/s3sync) otherwise.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "apitypes/store.h"
#include "internal/cli/frame/root.h"
#include "internal/cmdline/command.h"

namespace cli {

/// `data`: sync, ls, rm and env.
std::unique_ptr<cmdline::Command> newDataCommand(rootOptions& opts);

/// The child environment of rclone: `environment` without entries of the
/// seven RCLONE_CONFIG_HALVON_* names (and, for an http:// endpoint, without
/// AWS_CA_BUNDLE, with which rclone does not start there), followed by those
/// seven entries that define the remote "halvon", so that each name is there
/// once.
std::vector<std::string> rcloneEnv(const std::vector<std::string>& environment, const apitypes::DatastoreInfo& info);

/// `value` as a word for a POSIX shell's eval: in double quotes with Go's
/// escapes (%q), "$" and backtick also backslashed. Text without control or
/// unprintable characters comes back unchanged from eval; those characters
/// stay escaped, so that no raw control byte is printed and nothing expands.
std::string shellWord(std::string_view value);

}  // namespace cli
