// Entry point of halvon-ai: everything happens in cli::Execute, which
// returns the exit code, so that destructors run and streams are flushed.
#include <signal.h>

#include "internal/cli/frame/constants.h"
#include "internal/cli/root.h"

int main(int argc, char** argv) {
  // A reader that goes away (a pager the user quit, `| head`) makes writes
  // fail with EPIPE, which the command handles, instead of killing the
  // process by a signal.
  signal(SIGPIPE, SIG_IGN);
  return cli::Execute(HALVON_VERSION, argc, argv);
}
