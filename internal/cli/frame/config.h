#pragma once
// The configuration file: named contexts of server URL and token, the
// current context and the default time format of log views, kept as YAML in
// halvon-ai/config.yaml under the user's configuration directory. The file of
// the program's former name, halvon/config.yaml, is read when the current one
// does not exist, and never written.

#include <map>
#include <string>
#include <string_view>

#include "core/error.h"
#include "internal/cli/frame/runtime.h"
#include "wire/types.h"

namespace cli {

/// One named context of the configuration file.
struct Context {
  std::string Server;  // always written
  std::string Token;   // left out when empty
};
WIRE_RECORD(Context);

/// The configuration file.
struct Config {
  std::string CurrentContext;
  std::map<std::string, Context> Contexts;  // written in ascending order of name
  std::string LogTimeFormat;
};
WIRE_RECORD(Config);

/// The outcome of rootOptions::resolve.
struct serverAndToken {
  std::string server;
  std::string token;
};

/// The current place of the file: <configuration directory>/halvon-ai/config.yaml.
core::Result<std::string> configPath(const Runtime& runtime);
/// The former place: <configuration directory>/halvon/config.yaml.
core::Result<std::string> formerConfigPath(const Runtime& runtime);

/// The configuration: the current file, else the former one, else an empty
/// Config. Unknown keys are ignored; a file that is no such YAML fails with
/// "parsing <path>: <reason>".
core::Result<Config> loadConfig(const Runtime& runtime);

/// The modes of the program's own files under the configuration directory
/// (the configuration, the state file) and of the directory that holds
/// them: the owner's alone, for a configuration holds tokens.
inline constexpr unsigned kConfigDirectoryMode = 0700;
inline constexpr unsigned kConfigFileMode = 0600;

/// Writes `config` to the current place (directory mode 0700, file mode
/// 0600). The file is replaced whole through a temporary file in the same
/// directory, so an interrupted write leaves the old file as it was.
core::Status saveConfig(const Runtime& runtime, const Config& config);

/// The environment variable HALVON_AI_<key> when it is non-empty, else
/// HALVON_<key>; the empty text counts as unset.
std::string env(const Runtime& runtime, std::string_view key);

}  // namespace cli
