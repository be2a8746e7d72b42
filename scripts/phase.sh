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
# build/.setup-stamp, dated just before that set-up began by the clock and
# the granularity of the tree's own file system, so that anything changed
# since it began is newer than the stamp, and holds the names in the top
# folder then. The top folder is compared by its names, not by its time:
# making build/ or build-asan/ changes that, and a set-up or scripts/test
# makes them after it began.
# setup_begins: notes the start of a set-up (build/.setup-stamp.new, dated
# now by the file system, with the names in the top folder).
setup_begins() {
  mkdir -p "$here/build"
  top_folder_names
  printf '%s\n' "$top_folder" > "$here/build/.setup-stamp.new"
}
# stamp_setup: stamps the tree for the set-up that began last and found or
# put everything in place. Dated a nanosecond before its start, which a file
# system that keeps coarser times rounds down to its last step before it.
stamp_setup() {
  local began
  began=$(date -r "$here/build/.setup-stamp.new" +%s%N)
  began=$((began - 1))
  touch -d "@${began:0:-9}.${began: -9}" "$here/build/.setup-stamp.new"
  mv "$here/build/.setup-stamp.new" "$here/build/.setup-stamp"
}

# top_folder_names: sets $top_folder to the names in the top folder of
# $here, .git and the build folders aside, each followed by a slash.
top_folder_names() {
  local path
  top_folder=""
  for path in "$here"/* "$here"/.[!.]* "$here"/..?*; do
    [ -e "$path" ] || [ -L "$path" ] || continue
    case ${path##*/} in
      .git | build | build-*) ;;
      *) top_folder+="${path##*/}/" ;;
    esac
  done
}

# setup_is_current: whether a set-up would find nothing to do: the program
# is built, the package database is not newer than the stamp, the top folder
# holds the names it held then, and no file or folder below it (.git and
# the build folders aside) is newer. An edited file is newer, and so is the
# folder of an added or removed one.
setup_is_current() {
  local stamp="$here/build/.setup-stamp" newer recorded
  [ -x "$here/build/halvon-ai" ] && [ -f "$stamp" ] && ! [ /var/lib/dpkg/status -nt "$stamp" ] &&
    read -r recorded < "$stamp" && top_folder_names && [ "$recorded" = "$top_folder" ] &&
    newer="$(find "$here" -mindepth 1 \( -path "$here/.git" -o -path "$here/build" -o -path "$here/build-*" \) \
                  -prune -o -newer "$stamp" -print -quit)" &&
    [ -z "$newer" ]
}
