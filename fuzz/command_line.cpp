// The command line against the program's real command tree, run in-process:
// the input is split at NUL bytes into the words after the program name.
// The run has made-up streams, environment, clock and terminal, a home
// folder of its own (emptied after every run) and no server, so no command
// reaches the network; words that would name a server are skipped.
//
// Whatever the words, the run must end with an exit code and never crash.

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/check.h"
#include "internal/cli/root.h"
#include "internal/cli/frame/runtime.h"

namespace {

const std::string& Home() {
  static const std::string home = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "fuzz_command_line_XXXXXX").string();
    fuzz::Check(mkdtemp(pattern.data()) != nullptr, "no temporary home folder");
    return pattern;
  }();
  return home;
}

void EmptyHome() {
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(Home(), ignored)) {
    std::filesystem::remove_all(entry.path(), ignored);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> args;
  for (size_t start = 0; start <= text.size();) {
    size_t end = text.find('\0', start);
    if (end == std::string_view::npos) end = text.size();
    args.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  if (args.size() > 64) return 0;
  for (const std::string& word : args) {
    if (word.starts_with("--server")) return 0;
  }

  std::istringstream in;
  std::ostringstream out, err;
  cli::Runtime rt;
  rt.in = &in;
  rt.out = &out;
  rt.err = &err;
  rt.getenv = [](std::string_view name) -> std::string { return name == "HOME" ? Home() : ""; };
  rt.now = [] { return core::Time::FromUnix(1767225600); };
  rt.stdinFd = -1;
  rt.terminalRows = []() -> std::optional<int> { return std::nullopt; };
  rt.darkBackground = []() -> std::optional<bool> { return std::nullopt; };

  const int code = cli::Execute("v0.58.0", args, std::move(rt));
  fuzz::Check(code >= 0 && code <= 255, "exit code out of range", std::to_string(code));
  EmptyHome();
  return 0;
}
