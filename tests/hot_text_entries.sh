#!/bin/sh
# Checks that the list of code the program's link places first
# (cmd/halvon-ai/hot-text.ld) is up to date: in the link map given as $1,
# every entry of the list is followed by the input sections it placed, and
# an entry that placed none names code the program no longer has (a
# function renamed, changed in signature or inlined). Fails when more than
# 2% of the entries place nothing, and prints them: run scripts/hot-text.
map=$1
[ -r "$map" ] || { echo "no link map at $map (the program is linked with -Map)"; exit 2; }
awk '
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
    if (entries == 0) { print "no entries of hot-text.ld in the link map"; exit 1 }
    printf "%d of %d entries of hot-text.ld place no code\n", unplaced, entries
    if (unplaced * 50 > entries) {
      for (i = 1; i <= unplaced; ++i) print "  " empty[i]
      print "more than 2%: run scripts/hot-text"
      exit 1
    }
  }
' "$map"
