#pragma once
// Tests of commands against the fake control plane: the fake, something that
// runs the program (in-process, or the built binary as a child), and a Run
// that points each run at the fake with a token.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/cli/harness.h"
#include "tests/e2e/program.h"
#include "tests/fakes/control_plane.h"

namespace test_support {

/// Where the flags --server and --token go among a run's words: after all
/// of them, or ahead of them (so that a "--" a test passes stays last).
enum class ServerFlagsAt { End, Front };

/// `args` with the flags that send a run to `cp` as the caller of `token`
/// put at `at`.
inline std::vector<std::string> AgainstServer(const fakes::ControlPlane& cp, std::vector<std::string> args,
                                              const std::string& token, ServerFlagsAt at = ServerFlagsAt::End) {
  const std::vector<std::string> flags = {"--server", cp.URL(), "--token", token};
  args.insert(at == ServerFlagsAt::End ? args.end() : args.begin(), flags.begin(), flags.end());
  return args;
}

/// Commands run in-process (the program's root with its command families)
/// against `cp`, as the caller of `token`.
class InProcessApiTest : public ::testing::Test {
 protected:
  fakes::ControlPlane cp;
  cli_test::Harness h;
  std::string token = "t";

  /// Runs `args` with `stdinText` on standard input.
  cli_test::RunResult Run(std::vector<std::string> args, const std::string& stdinText = "",
                          ServerFlagsAt at = ServerFlagsAt::End) {
    h.in.str(stdinText);
    h.in.clear();
    return h.RunPlain(AgainstServer(cp, std::move(args), token, at));
  }

  /// Writes `text` to the file `name` in the run's home; its path.
  std::string File(const std::string& name, const std::string& text) {
    const std::string path = h.home.Path(name);
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
};

/// Commands run by the built program as a child process against `cp`, as
/// the caller of `token`.
class ProgramApiTest : public ::testing::Test {
 protected:
  fakes::ControlPlane cp;
  e2e::Program program;
  std::string token = "t";

  e2e::Outcome Run(std::vector<std::string> args, ServerFlagsAt at = ServerFlagsAt::End) {
    return program.Run(AgainstServer(cp, std::move(args), token, at));
  }
};

}  // namespace test_support
