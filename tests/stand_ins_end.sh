#!/bin/sh
# For each gtest filter after the test binary $1: runs the binary's tests
# of the filter over and over, kills it as ctest kills a test at its time
# limit while they have processes of theirs running (stand-ins for a
# browser, a pager, rclone, a shell that traps signals, the demo, the
# program itself), and fails unless each of those then ends by itself
# within as long as a test waits for an event (20 s). Prints the ones that
# stay, and ends them.
binary=$1
shift
limit=20

# The processes below the process $1 that have not ended, one a line: the
# PID and the start time, which tells it from a later process of the PID.
below() {
  ps -e -o pid= -o ppid= -o stat= -o lstart= | awk -v root="$1" '
    { parent[$1] = $2; state[$1] = $3; start[$1] = $4 " " $5 " " $6 " " $7 " " $8 }
    END {
      for (p in parent) {
        q = parent[p]
        while (q != root && q in parent && q > 1) q = parent[q]
        if (q == root && state[p] !~ /^Z/) print p, start[p]
      }
    }'
}

# Whether the process $1 that started at $2 (as `below` gives it) still
# runs: not ended, and not a later process of the same PID.
runs() {
  started=$2
  now=$(ps -o stat= -o lstart= -p "$1") || return 1
  set -- $now
  case $1 in Z*) return 1 ;; esac
  shift
  [ "$*" = "$started" ]
}

# Kills the binary while the tests of the filter $1 run, and waits for
# what they left; fails on any process that stays.
killed_while_running() {
  filter=$1
  "$binary" --gtest_filter="$filter" --gtest_repeat=-1 >/dev/null 2>&1 &
  test=$!
  # Looked at while the binary is stopped, so that it neither starts nor
  # ends a process meanwhile, until there are two or more (a stand-in and
  # the wait below it, the demo and the program run against it: a process
  # alone may be one that has only just been started); it runs on between
  # looks.
  seen=
  deadline=$(($(date +%s) + 3 * limit))
  while [ "$(date +%s)" -lt "$deadline" ]; do
    sleep 0.1
    kill -STOP "$test" || break
    seen=$(below "$test")
    [ "$(echo "$seen" | grep -c .)" -ge 2 ] && break
    seen=
    kill -CONT "$test"
  done
  kill -KILL "$test"
  wait "$test" 2>/dev/null
  if [ -z "$seen" ]; then
    echo "$filter started no two processes within $((3 * limit)) s"
    return 1
  fi
  deadline=$(($(date +%s) + limit))
  while :; do
    stay=$(echo "$seen" | while read -r pid started; do
      runs "$pid" "$started" && echo "$pid"
    done)
    [ -z "$stay" ] && return 0
    [ "$(date +%s)" -lt "$deadline" ] || break
    sleep 0.1
  done
  echo "still running $limit s after the test binary was killed:"
  ps -o pid= -o args= -p "$(echo $stay | tr ' ' ,)"
  kill -KILL $stay
  return 1
}

failed=0
for filter in "$@"; do
  killed_while_running "$filter" || failed=1
done
exit $failed
