#!/usr/bin/env bash
# Checks when scripts/run of the source root given as $1 sets up and when it
# runs the program at once, on small trees of its own: that script and
# scripts/phase.sh, a stub set-up that stamps the tree as scripts/setup does
# and builds a stub program, one source file and one CMake file. The set-up
# runs on the first call, is skipped while nothing changed, and runs again
# after a source file is edited, added or removed, after a file is moved
# into the top folder or removed from it, after a CMake file is edited,
# after a file changed while the last set-up ran, after one failed, and when
# the program or the stamp is missing; a change in the build folder does not
# count. In a fresh clone, the first call after a set-up by hand or after
# the tests' set-up (which adds build-asan/) runs the program at once.
# Prints each case that goes wrong and fails if one does.
set -u
work=$(mktemp -d) || exit 2
trap 'rm -rf "$work"' EXIT
source_root=$1
export SETUP_LOG=$work/log  # outside the trees, which it would change
# make_tree DIR: the source root's scripts/run and scripts/phase.sh with the
# stub set-up, a source file and a CMake file, as a clone has them before
# its first set-up. The stub set-up logs that it ran in $SETUP_LOG; with
# $FAIL_SETUP set it fails before the stamp, with $EDIT_WHILE_SETTING_UP set
# it edits a source file after it began.
make_tree() {
  mkdir -p "$1/scripts" "$1/src"
  cp "$source_root/scripts/run" "$source_root/scripts/phase.sh" "$1/scripts/" || exit 2
  cat > "$1/scripts/setup" <<'EOF'
#!/usr/bin/env bash
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$here/scripts/phase.sh"
setup_begins
echo set-up >> "$SETUP_LOG"
[ -z "${EDIT_WHILE_SETTING_UP:-}" ] || echo '// edited' >> "$here/src/a.cpp"
mkdir -p "$here/build"
printf '#!/bin/sh\necho "program $*"\n' > "$here/build/halvon-ai"
chmod +x "$here/build/halvon-ai"
[ -z "${FAIL_SETUP:-}" ] || exit 1
stamp_setup
EOF
  chmod +x "$1/scripts/setup" "$1/scripts/run"
  echo 'int main() {}' > "$1/src/a.cpp"
  echo 'project(x)' > "$1/CMakeLists.txt"
}
tree=$work/tree
make_tree "$tree"

# Every file and folder of the tree (the build folder aside) gets a time
# long past, as if it had not changed since well before the last set-up.
age() {
  find "$tree" -path "$tree/build" -prune -o -exec touch -d 2000-01-01 {} +
}

bad=0
# expect CASE SETUP: scripts/run must run the program, after the set-up
# when SETUP is "yes", without it when "no".
expect() {
  rm -f "$SETUP_LOG"
  local out ran=no
  out=$("$tree/scripts/run" a b 2>&1)
  [ ! -f "$SETUP_LOG" ] || ran=yes
  # A package installed meanwhile on this machine sets up again, rightly.
  if [ "$2" = no ] && [ "$ran" = yes ] && [ /var/lib/dpkg/status -nt "$tree/build/.setup-stamp" ]; then
    return
  fi
  if [ "$out" != "program a b" ] || [ "$ran" != "$2" ]; then
    echo "$1: the set-up ran: $ran (want $2); the output: $out"
    bad=1
  fi
}

age
expect "the first call" yes
age
expect "nothing changed" no
expect "nothing changed, again" no
echo '// more' >> "$tree/src/a.cpp"
expect "a source file edited" yes
age
expect "nothing changed since" no
echo 'int b;' > "$tree/src/b.cpp"
expect "a source file added" yes
age
rm "$tree/src/b.cpp"
expect "a source file removed" yes
age
echo '# x' > "$tree/README.md"
touch -d 2000-01-01 "$tree/README.md"  # as mv keeps a file's time
expect "a file moved into the top folder" yes
age
rm "$tree/README.md"
expect "a file removed from the top folder" yes
age
echo 'add_executable(x src/a.cpp)' >> "$tree/CMakeLists.txt"
expect "a CMake file edited" yes
age
echo 'int c;' > "$tree/build/generated.cpp"
touch "$tree/build/halvon-ai"
expect "the build folder changed" no
echo '// more' >> "$tree/src/a.cpp"
EDIT_WHILE_SETTING_UP=1 expect "a source file edited" yes
expect "a source file edited while the last set-up ran" yes
age
echo '// more' >> "$tree/src/a.cpp"
FAIL_SETUP=1 "$tree/scripts/run" >/dev/null 2>&1
expect "after a set-up that failed" yes
age
rm "$tree/build/halvon-ai"
expect "the program missing" yes
age
rm "$tree/build/.setup-stamp"
expect "the stamp missing" yes

# Fresh clones, their files written half a second before the set-up: one set
# up by hand, which makes build/, and one by scripts/test, which makes
# build-asan/ after its set-up.
fresh_clone() {
  tree=$work/$1
  make_tree "$tree"
  local ms=$((${EPOCHREALTIME/./} / 1000 - 500))
  find "$tree" -exec touch -d "@$((ms / 1000)).$(printf %03d $((ms % 1000)))" {} +
  "$tree/scripts/setup"
}
fresh_clone clone
expect "a fresh clone, after the set-up" no
fresh_clone clone-tested && mkdir "$tree/build-asan"
expect "a fresh clone, after the tests' set-up" no
exit $bad
