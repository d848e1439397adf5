#!/bin/sh
# Compiles every source that uses vector intrinsics at -O0 with each compiler
# named, so a kernel whose immediate operand is only constant after inlining
# (an error at -O0, and under clang at every level) fails here, not in a
# developer's debug or fuzz build. Usage: compile_simd_kernels.sh SOURCE_DIR CXX...
set -u
src="$1"
shift
files=$(grep -rlE '_mm(256)?_[a-z0-9_]+\(' "$src/platform" "$src/foundation" "$src/audio" \
        "$src/fx" "$src/sound" "$src/generative" "$src/mixer" "$src/gui" "$src/app" \
        "$src/synth_editor" --include='*.cpp' | sort)
if [ -z "$files" ]; then
  echo "no source uses vector intrinsics under $src" >&2
  exit 1
fi
status=0
count=0
for cxx in "$@"; do
  # clang checks immediates as it parses; gcc only as it generates code.
  mode="-c -o /dev/null"
  if "$cxx" --version 2>/dev/null | grep -q clang; then mode="-fsyntax-only"; fi
  for f in $files; do
    count=$((count + 1))
    # shellcheck disable=SC2086
    if ! "$cxx" -std=c++17 -O0 -Wall -Wextra -Werror -I"$src" $mode "$f"; then
      echo "FAILED: $cxx -O0 $f" >&2
      status=1
    fi
  done
done
echo "compiled $count kernel sources at -O0 with: $*"
exit $status
