#!/bin/sh
# Checks the layers of the source root given as $1. The library the program
# links: core includes only core, wire core and itself, apitypes those and
# itself, client those and itself; none of them includes internal/, so the
# API library builds and links without the terminal layer or the commands.
# Below the commands: the process layer (signals and children) and the
# command-line parser stand on core alone, the terminal layer on core and
# the process layer, the MCP server on wire/ and core/ (it knows nothing of
# the platform), and only the MCP tools reach the API client; none of them
# includes the commands (internal/cli). The transport's internal header
# (client/http_internal.h) is included by client/http*.cpp alone.
# Prints every include that breaks a rule and fails if there is one.
cd "$1" || exit 2
bad=0
# check NAME ALLOWED PATHS...: the files under PATHS include only headers
# that ALLOWED names: blank-separated folders (ending in "/") and files.
check() {
  name=$1
  allowed=$2
  shift 2
  pattern=$(echo "$allowed" | sed -e 's/\./\\./g' -e 's#\([^/ ]\)\( \|$\)#\1"\2#g' -e 's/ /|/g')
  found=$(grep -rnE '#include "[A-Za-z0-9_]+/' "$@" | grep -vE "#include \"($pattern)")
  if [ -n "$found" ]; then
    echo "$name may include only $(echo "$allowed" | sed 's/ /, /g'):"
    echo "$found" | sed 's#^#  #'
    bad=1
  fi
}
check core 'core/' core
check wire 'core/ wire/' wire
check apitypes 'core/ wire/ apitypes/' apitypes
check client 'core/ wire/ apitypes/ client/' client
check internal/process 'core/ internal/process/' internal/process
check internal/term 'core/ internal/process/ internal/term/' internal/term
check internal/cmdline 'core/ internal/cmdline/' internal/cmdline
check 'the MCP server' 'core/ wire/ internal/mcp/server.h' internal/mcp/server.h internal/mcp/server.cpp
check internal/mcp 'core/ wire/ apitypes/ client/ internal/mcp/' internal/mcp
found=$(grep -rlE '#include "client/http_internal\.h"' --include='*.cpp' --include='*.h' --exclude-dir='build*' . |
  grep -vE '^\./client/http[a-z_]*\.(cpp|h)$')
if [ -n "$found" ]; then
  echo "only client/http*.cpp may include client/http_internal.h:"
  echo "$found" | sed 's#^#  #'
  bad=1
fi
exit $bad
