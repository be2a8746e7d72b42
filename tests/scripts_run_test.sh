#!/usr/bin/env bash
# Checks when scripts/run of the source root given as $1 sets up and when it
# runs the program at once, on a small tree of its own: that script and
# scripts/phase.sh, a stub set-up that stamps the tree as scripts/setup does
# and builds a stub program, one source file and one CMake file. The set-up
# runs on the first call, is skipped while nothing changed, and runs again
# after a source file is edited, added or removed, after a CMake file is
# edited, after a file changed while the last set-up ran, after one failed,
# and when the program or the stamp is missing; a change in the build folder
# does not count. Prints each case that goes wrong and fails if one does.
set -u
work=$(mktemp -d) || exit 2
trap 'rm -rf "$work"' EXIT
tree=$work/tree
export SETUP_LOG=$work/log  # outside the tree, which it would change
mkdir -p "$tree/scripts" "$tree/src"
cp "$1/scripts/run" "$1/scripts/phase.sh" "$tree/scripts/" || exit 2
# The stub set-up logs that it ran in $SETUP_LOG; with $FAIL_SETUP set it fails before
# the stamp, with $EDIT_WHILE_SETTING_UP set it edits a source file after
# it began.
cat > "$tree/scripts/setup" <<'EOF'
#!/usr/bin/env bash
set -euo pipefail
began=$EPOCHSECONDS
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$here/scripts/phase.sh"
echo set-up >> "$SETUP_LOG"
[ -z "${EDIT_WHILE_SETTING_UP:-}" ] || echo '// edited' >> "$here/src/a.cpp"
mkdir -p "$here/build"
printf '#!/bin/sh\necho "program $*"\n' > "$here/build/halvon-ai"
chmod +x "$here/build/halvon-ai"
[ -z "${FAIL_SETUP:-}" ] || exit 1
stamp_setup "$began"
EOF
chmod +x "$tree/scripts/setup" "$tree/scripts/run"
echo 'int main() {}' > "$tree/src/a.cpp"
echo 'project(x)' > "$tree/CMakeLists.txt"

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
exit $bad
