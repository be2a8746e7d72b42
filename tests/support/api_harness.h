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

/// A test of commands against the fake control plane `cp`, run as the
/// caller of `token`.
class ApiTest : public ::testing::Test {
 protected:
  fakes::ControlPlane cp;
  std::string token = "t";

  /// `args` with the flags that send a run to `cp` put at `at`.
  std::vector<std::string> AgainstServer(std::vector<std::string> args, ServerFlagsAt at) const {
    const std::vector<std::string> flags = {"--server", cp.URL(), "--token", token};
    args.insert(at == ServerFlagsAt::End ? args.end() : args.begin(), flags.begin(), flags.end());
    return args;
  }
};

/// The commands run in-process: the program's root with its command families.
class InProcessApiTest : public ApiTest {
 protected:
  cli_test::Harness h;

  /// Runs `args` with `stdinText` on standard input.
  cli_test::RunResult Run(std::vector<std::string> args, const std::string& stdinText = "",
                          ServerFlagsAt at = ServerFlagsAt::End) {
    h.in.str(stdinText);
    h.in.clear();
    return h.RunPlain(AgainstServer(std::move(args), at));
  }

  /// Writes `text` to the file `name` in the run's home; its path.
  std::string File(const std::string& name, const std::string& text) {
    const std::string path = h.home.Path(name);
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
};

/// The commands run by the built program as a child process.
class ProgramApiTest : public ApiTest {
 protected:
  e2e::Program program;

  e2e::Outcome Run(std::vector<std::string> args, ServerFlagsAt at = ServerFlagsAt::End) {
    return program.Run(AgainstServer(std::move(args), at));
  }
};

}  // namespace test_support
