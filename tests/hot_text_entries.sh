#!/bin/sh
# Reads the link map given as $1 for the list of code the program's link
# places first (cmd/halvon-ai/hot-text.ld): every entry of the list is
# followed there by the input sections it placed, and an entry that placed
# none names code the program no longer has (a function, class or namespace
# renamed, a signature changed, a function inlined).
#
# As the test hot_text_entries: fails only when the list took no effect (no
# output section .text.hot with entries in the map). A stale list costs
# start-up time, never correctness, and any rename makes entries stale, so
# stale entries never fail it: it says how many of them there are, and when
# more than 2%, lists them with the advice to run scripts/hot-text.
#
# With --link as $2 (the program's link runs it so): says only, in one
# line, that more than 2% of the entries are stale, and never fails.
map=$1
mode=${2:-test}
if [ ! -r "$map" ]; then
  [ "$mode" = --link ] && exit 0
  echo "no link map at $map (the program is linked with -Map)"
  exit 2
fi
awk -v mode="$mode" '
  /^\.text\.hot[ \t]/ || $0 == ".text.hot" { inside = 1; next }
  inside && /^[^ ]/ { inside = 0 }
  !inside { next }
  # An entry of the list, as the map repeats it: " *(SECTIONS)" or " *ARCHIVE:OBJECT(.text)".
  /^ \*/ && !/^ \*fill\*/ {
    if (entry != "" && !placed) empty[++unplaced] = entry
    entry = substr($0, 2); placed = 0; ++entries
    next
  }
  # An input section placed by the entry before.
  /^ \.[^ ]/ { placed = 1 }
  END {
    if (entry != "" && !placed) empty[++unplaced] = entry
    stale = unplaced * 50 > entries
    if (mode == "--link") {
      if (entries > 0 && stale)
        printf "hot-text.ld: %d of %d entries place no code, which costs start-up time: run scripts/hot-text\n", unplaced, entries
      exit 0
    }
    if (entries == 0) { print "no entries of hot-text.ld in the link map: the link did not take the list in"; exit 1 }
    printf "%d of %d entries of hot-text.ld place no code\n", unplaced, entries
    if (stale) {
      for (i = 1; i <= unplaced; ++i) print "  " empty[i]
      print "more than 2%, which costs start-up time: run scripts/hot-text"
    }
  }
' "$map"
