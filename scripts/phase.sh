# Sourced by scripts/setup and scripts/test: their timed steps and the
# configuration of their build folders; by scripts/setup and scripts/run:
# the stamp of the last whole set-up.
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

# The stamp of the last whole set-up of the source root $here:
# build/.setup-stamp, dated two seconds before that set-up began (a file
# system may keep times that coarsely), so that anything changed since it
# began is newer than the stamp.
# stamp_setup BEGAN: writes it for a set-up that began at BEGAN (seconds
# since the epoch) and found or put everything in place.
stamp_setup() {
  touch -d "@$(($1 - 2))" "$here/build/.setup-stamp"
}

# setup_is_current: whether a set-up would find nothing to do: the program
# is built, and neither the package database nor any file or folder of the
# tree (.git and the build folders aside) is newer than the stamp. An edited
# file is newer, and so is the folder of an added or removed one.
setup_is_current() {
  local stamp="$here/build/.setup-stamp" newer
  [ -x "$here/build/halvon-ai" ] && [ -f "$stamp" ] && ! [ /var/lib/dpkg/status -nt "$stamp" ] &&
    newer="$(find "$here" \( -path "$here/.git" -o -path "$here/build" -o -path "$here/build-*" \) -prune -o \
                  -newer "$stamp" -print -quit)" &&
    [ -z "$newer" ]
}
