#!/bin/sh
# Checks the include rules of internal/cli (the folder given as $1): the
# frame (frame/) includes only the frame, the shared views (views/) the frame
# and the views, the parts of an order (order/) the frame and themselves, and
# every family folder the frame, the views, the order parts and itself.
# A header of the frame, the views or the order parts declares nothing that a
# family defines: no function declared at the top of frame/*.h, views/*.h or
# order/*.h is defined at the start of a line of a family's .cpp, and no
# struct, class or enum they declare is defined, or has a member defined,
# there.
# Prints every include and declaration that breaks a rule and fails if there
# is one.
cd "$1" || exit 2
bad=0
families=
for dir in */; do
  family=${dir%/}
  case $family in
    frame) allowed='frame' ;;
    views) allowed='frame|views' ;;
    order) allowed='frame|order' ;;
    *) allowed="frame|views|order|$family"; families="$families $family" ;;
  esac
  found=$(grep -rnE '#include "internal/cli/' "$family" | grep -vE "#include \"internal/cli/($allowed)/")
  if [ -n "$found" ]; then
    echo "internal/cli/$family may include only internal/cli/{$(echo "$allowed" | tr '|' ',')}/:"
    echo "$found" | sed "s#^#  internal/cli/#"
    bad=1
  fi
done

# ---- what the headers of the frame, the views and the order parts declare -----
headers=$(find frame views order -name '*.h' 2>/dev/null)
sources=$(find $families -name '*.cpp' 2>/dev/null)
if [ -n "$headers" ] && [ -n "$sources" ]; then
  # Functions: a line at the start of the line (namespace scope) with a type,
  # then the name and its opening parenthesis.
  functions=$(sed -nE -e '/^(#|\/\/|namespace|using|typedef|return)/d' \
                      -e 's/^[A-Za-z_][^=;(]*[ *&]([A-Za-z_][A-Za-z0-9_]*)\(.*/\1/p' $headers |
              grep -vxE 'operator|if|for|while|switch|sizeof|decltype|alignof|noexcept' | sort -u | paste -sd'|' -)
  # Types: struct, class, union and enum names, forward declarations too.
  types=$(sed -nE 's/^(struct|class|union|enum|enum class|enum struct) ([A-Za-z_][A-Za-z0-9_]*).*/\2/p' $headers |
          sort -u | paste -sd'|' -)
  found=
  if [ -n "$functions" ]; then
    # Definitions and their first lines; a declaration that ends in `);` is none.
    found=$(grep -nE "^[A-Za-z_][^=;(]*[ *&:]($functions)\(" $sources | grep -vE '\);[[:space:]]*(//.*)?$')
  fi
  if [ -n "$types" ]; then
    more=$(grep -nE -e "^(struct|class|union|enum|enum class|enum struct) ($types)[[:space:]]*([{:]|final|$)" \
                    -e "^[A-Za-z_][^=;(]*[^A-Za-z0-9_]($types)::~?[A-Za-z_][A-Za-z0-9_]*\(" \
                    -e "^($types)::~?[A-Za-z_][A-Za-z0-9_]*\(" $sources)
    found=$(printf '%s\n%s\n' "$found" "$more" | sed '/^$/d')
  fi
  if [ -n "$found" ]; then
    echo "internal/cli/{frame,views,order}/*.h may declare only what the frame, the views and the order parts define; defined in a family:"
    echo "$found" | sed "s#^#  internal/cli/#"
    bad=1
  fi
fi
exit $bad
