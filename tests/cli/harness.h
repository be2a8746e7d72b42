#pragma once
// Runs the program's frame in-process: streams into strings, an environment
// from a map, a fixed clock and terminal facts the test chooses.

#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "internal/cli/frame.h"
#include "tests/cli/fixture/widgets.h"

namespace cli_test {

/// A fresh directory under the system's temporary directory, removed with
/// everything in it at the end of the test.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "cli_test_XXXXXX").string();
    path_ = mkdtemp(pattern.data()) != nullptr ? pattern : "";
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

struct RunResult {
  int code = -1;
  std::string out;
  std::string err;
};

class Harness {
 public:
  Harness() {
    env["HOME"] = home.path();
    // As for a user's scripts in CI: no version probe unless a test asks.
    env["HALVON_UPDATE_CHECK"] = "off";
  }

  TempDir home;
  std::map<std::string, std::string> env;
  bool tty = false;
  std::optional<bool> darkAnswer;  // what the terminal says when asked
  int darkQuestions = 0;           // how often it was asked
  int stdinFd = 0;
  std::istringstream in;
  std::ostringstream out;
  std::ostringstream err;

  cli::Runtime Runtime() {
    cli::Runtime rt;
    rt.in = &in;
    rt.out = &out;
    rt.err = &err;
    rt.getenv = [this](std::string_view name) -> std::string {
      auto it = env.find(std::string(name));
      return it == env.end() ? "" : it->second;
    };
    rt.now = [] { return core::Time::FromUnix(1767225600); };  // 2026-01-01T00:00:00Z
    rt.stdinTerminal = tty;
    rt.stdoutTerminal = tty;
    rt.stdinFd = stdinFd;
    rt.terminalRows = [this]() -> std::optional<int> {
      if (!tty) return std::nullopt;
      return 40;
    };
    rt.darkBackground = [this] {
      ++darkQuestions;
      return darkAnswer;
    };
    return rt;
  }

  /// Options of a run that never goes through the parser.
  std::unique_ptr<cli::rootOptions> Options() {
    auto opts = std::make_unique<cli::rootOptions>();
    opts->runtime = Runtime();
    return opts;
  }

  /// Runs the frame's root with only the widget family below it over `args`.
  RunResult Run(const std::vector<std::string>& args) {
    cli::RootCommand root = cli::newRootFrame("v0.58.0", Runtime());
    root.command->AddCommand(cli_fixture::newWidgetCommand(*root.options));
    return Finish(cli::Execute(root, args));
  }

  /// Runs the program's root as it is, with its command families.
  RunResult RunPlain(const std::vector<std::string>& args) {
    return Finish(cli::Execute("v0.58.0", args, Runtime()));
  }

 private:
  RunResult Finish(int code) {
    RunResult r{code, out.str(), err.str()};
    out.str("");
    err.str("");
    return r;
  }
};

}  // namespace cli_test
