# Sourced by scripts/setup and scripts/test.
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
