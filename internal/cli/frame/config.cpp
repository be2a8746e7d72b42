/*
 * Reads and writes the YAML configuration and turns the shared options into a server, token and
 * API client. loadConfig falls back from the current file to the former one, then to an empty
 * Config. resolve picks a context and fills server and token from it, and client builds on
 * resolve.
 */
#include "internal/cli/frame/config.h"

#include "client/client.h"
#include "client/http.h"
#include "core/path.h"
#include "core/quote.h"
#include "internal/cli/frame/files.h"
#include "internal/cli/frame/root.h"
#include "wire/yaml.h"

namespace cli {

// Fields marked kOmitEmpty are left out of the written file when empty, so only Server always
// appears in a context.
WIRE_TABLE(Context,
           wire::F<&Context::Server>("server"),
           wire::F<&Context::Token>("token", wire::kOmitEmpty))

WIRE_TABLE(Config,
           wire::F<&Config::CurrentContext>("currentContext", wire::kOmitEmpty),
           wire::F<&Config::Contexts>("contexts", wire::kOmitEmpty),
           wire::F<&Config::LogTimeFormat>("logTimeFormat", wire::kOmitEmpty))

core::Result<std::string> configPath(const Runtime& runtime) {
  return TRY(runtime.ConfigDir()) + "/halvon-ai/config.yaml";
}

core::Result<std::string> formerConfigPath(const Runtime& runtime) {
  return TRY(runtime.ConfigDir()) + "/halvon/config.yaml";
}

core::Result<Config> loadConfig(const Runtime& runtime) {
  std::string path = TRY(configPath(runtime));
  // The program chose these paths, so a FIFO or device there is refused
  // rather than waited on.
  auto data = readFile(path, kSmallFileLimit, FileKinds::RegularOnly);
  // Only a missing file falls through to the former path; any other error of the current file is
  // returned, not hidden by the fallback.
  if (!data && isNotExist(data.error())) {
    path = TRY(formerConfigPath(runtime));
    data = readFile(path, kSmallFileLimit, FileKinds::RegularOnly);
    if (!data && isNotExist(data.error())) return Config{};
  }
  if (!data) return core::Fail(std::move(data).error());
  Config config;
  // Unknown keys are ignored; path by now names whichever of the two files was read, so the error
  // names the right one.
  if (auto st = wire::FromYAML(*data, config, wire::Strictness::Lenient); !st) {
    return core::Fail(core::Error::Wrap("parsing " + path, st.error()));
  }
  return config;
}

core::Status saveConfig(const Runtime& runtime, const Config& config) {
  const std::string path = TRY(configPath(runtime));
  // The directory must exist before the write, since the temporary file is made beside the target.
  TRY(makeDirs(core::DirectoryOf(path), kConfigDirectoryMode));
  const std::string text = TRY(wire::ToYAML(config));
  return writeFileReplacing(path, text, kConfigFileMode);
}

std::string env(const Runtime& runtime, std::string_view key) {
  std::string value = runtime.Getenv("HALVON_AI_" + std::string(key));
  if (!value.empty()) return value;
  return runtime.Getenv("HALVON_" + std::string(key));
}

core::Result<serverAndToken> rootOptions::resolve() const {
  const Config config = TRY(loadConfig(runtime));
  const std::string envContext = env(runtime, "CONTEXT");
  // A context named by flag or environment must exist; the file's CurrentContext may be missing,
  // so an empty config gives an empty Context without error.
  std::string name = !context.empty() ? context : envContext;
  const bool named = !name.empty();
  if (!named) name = config.CurrentContext;

  Context selected;
  if (auto it = config.Contexts.find(name); it != config.Contexts.end()) {
    selected = it->second;
  } else if (named) {
    return core::Fail("context " + core::Quote(name) + " not found in config");
  }

  serverAndToken result;
  // Server and token are chosen apart: flag, then environment, then the selected context, an empty
  // value at each level falling through to the next.
  result.server = !server.empty() ? server : env(runtime, "SERVER");
  if (result.server.empty()) result.server = selected.Server;
  result.token = !token.empty() ? token : env(runtime, "TOKEN");
  if (result.token.empty()) result.token = selected.Token;
  return result;
}

core::Result<::client::Client> rootOptions::client() const {
  auto [server, token] = TRY(resolve());
  std::vector<::client::Option> options{::client::WithRetries(2), ::client::WithAutoIdempotency(),
                                        ::client::WithTLSTrust(tlsTrust()), ::client::WithSleep(runtime.sleep)};
  if (verbose) {
    std::ostream* err = &errorStream();
    options.push_back(::client::WithDebugLog([err](std::string_view line) {
      *err << line;
      err->flush();
    }));
  }
  ::client::Client c = TRY(::client::New(server, token, std::move(options)));
  if (notifier) c.OnServerVersion(notifier);
  return c;
}

::client::TLSTrust rootOptions::tlsTrust() const {
  return ::client::TLSTrustFromEnvironment([this](std::string_view name) { return runtime.Getenv(name); });
}

}  // namespace cli
