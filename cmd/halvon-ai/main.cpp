// Entry point of halvon-ai: everything happens in cli::Execute, which
// returns the exit code, so that destructors run and streams are flushed.
#include "internal/cli/constants.h"
#include "internal/cli/root.h"

int main(int argc, char** argv) { return cli::Execute(HALVON_VERSION, argc, argv); }
