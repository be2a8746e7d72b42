#!/bin/sh
# Checks the layers of the library the program links (the source root given
# as $1): core includes only core, wire core and itself, apitypes those and
# itself, client those and itself; none of them includes internal/, so the
# API library builds and links without the terminal layer or the commands.
# Prints every include that breaks a rule and fails if there is one.
cd "$1" || exit 2
bad=0
check() {
  folder=$1
  allowed=$2
  found=$(grep -rnE '#include "[A-Za-z0-9_]+/' "$folder" | grep -vE "#include \"($allowed)/")
  if [ -n "$found" ]; then
    echo "$folder may include only {$(echo "$allowed" | tr '|' ',')}/:"
    echo "$found" | sed 's#^#  #'
    bad=1
  fi
}
check core 'core'
check wire 'core|wire'
check apitypes 'core|wire|apitypes'
check client 'core|wire|apitypes|client'
exit $bad
