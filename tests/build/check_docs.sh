#!/bin/sh
# The README is a player's guide: it stays short enough to read through, and
# every page it or docs/ links to is there (the internals live in docs/).
set -eu
root="$1"
status=0
lines=$(wc -l < "$root/README.md")
if [ "$lines" -gt 300 ]; then
  echo "README.md has $lines lines, more than 300"
  status=1
fi
for page in "$root/README.md" "$root"/docs/*.md; do
  dir=$(dirname "$page")
  # Relative links to files: ](path) or ](path#anchor), without a scheme.
  for target in $(grep -o '](\([^)#:]*\)[)#]' "$page" | sed 's/^](//; s/[)#]$//'); do
    [ -z "$target" ] && continue
    if [ ! -e "$dir/$target" ]; then
      echo "$page links to $target, which is not there"
      status=1
    fi
  done
done
exit $status
