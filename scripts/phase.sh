# Sourced by scripts/setup and scripts/test: their timed steps and the
# configuration of their build folders.
# phase NAME COMMAND...: runs COMMAND and then says on standard error how
# long it took, also when it fails, so that a slow step shows in CI's output.
phase() {
  local name=$1 start=$SECONDS rc=0 note=""
  shift
  "$@" || rc=$?
  [ "$rc" -eq 0 ] || note=" (exit $rc)"
  echo "phase: $name: $((SECONDS - start)) s$note" >&2
  return "$rc"
}

# configure DIR CMAKE-ARGS...: configures the build folder DIR of the source
# root $here with warnings as errors (HALVON_WERROR in CMakeLists.txt),
# unless it is so already; a folder configured before without them is
# configured again once.
configure() {
  local dir=$1
  shift
  grep -qx 'HALVON_WERROR:BOOL=ON' "$dir/CMakeCache.txt" 2>/dev/null ||
    cmake -S "$here" -B "$dir" -G Ninja -DHALVON_WERROR=ON "$@" >/dev/null
}
