#!/bin/sh
# Runs a test binary ($1, its arguments after it) as a script's "&" starts
# it: with SIGINT and SIGQUIT ignored. ctest starts its tests with every
# signal at its default action, which hides a test that sends a signal
# whose disposition it never set (a signal the process ignores reaches no
# hold of the program and no trap of a shell the test starts: the test
# hangs or fails), or that starts the program or a shell with what it
# inherited itself. Passes when the binary does.
trap '' INT QUIT
exec "$@"
