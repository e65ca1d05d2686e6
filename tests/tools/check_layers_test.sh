#!/usr/bin/env bash
# The layer check must pass on the repository and fail on a tree with an upward include.
set -u
checker="$1"
repo="$2"
"$checker" "$repo" || { echo "the repository itself fails the layer check"; exit 1; }

tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/src/core" "$tree/src/image" "$tree/tests"
echo 'quarvel_add_library(core SOURCES a.cpp)' > "$tree/src/core/CMakeLists.txt"
echo 'quarvel_add_library(image SOURCES b.cpp PUBLIC_LIBS quarvel_core)' > "$tree/src/image/CMakeLists.txt"
printf '#include "core/a.h"\n' > "$tree/src/image/b.cpp"
printf '#include "core/a.h"\n' > "$tree/src/core/a.cpp"
"$checker" "$tree" || { echo "a downward include was refused"; exit 1; }

printf '#include "image/b.h"\n' >> "$tree/src/core/a.cpp"
out=$("$checker" "$tree")
if [ $? -eq 0 ]; then echo "an upward include passed"; exit 1; fi
grep -q 'src/core/a.cpp:2: "image/b.h" is not linked by quarvel_core' <<<"$out" || { echo "unexpected report: $out"; exit 1; }

printf '#include "../core/a.h"\n' > "$tree/src/image/b.cpp"
if "$checker" "$tree" >/dev/null; then echo "a ../ include passed"; exit 1; fi
echo "layer check behaves"
