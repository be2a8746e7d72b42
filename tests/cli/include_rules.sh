#!/bin/sh
# Checks the include rules of internal/cli (the folder given as $1): the
# frame (frame/) includes only the frame, the shared views (views/) the frame
# and the views, and every family folder the frame, the views and itself.
# Prints every include that breaks a rule and fails if there is one.
cd "$1" || exit 2
bad=0
for dir in */; do
  family=${dir%/}
  case $family in
    frame) allowed='frame' ;;
    views) allowed='frame|views' ;;
    *) allowed="frame|views|$family" ;;
  esac
  found=$(grep -rnE '#include "internal/cli/' "$family" | grep -vE "#include \"internal/cli/($allowed)/")
  if [ -n "$found" ]; then
    echo "internal/cli/$family may include only internal/cli/{$(echo "$allowed" | tr '|' ',')}/:"
    echo "$found" | sed "s#^#  internal/cli/#"
    bad=1
  fi
done
exit $bad
