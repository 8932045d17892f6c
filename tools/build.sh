#!/bin/bash
# Configures (once) and builds the given presets: host, win64, win32 (all
# three when none is named).
set -euo pipefail
cd "$(dirname "$0")/.."
presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(host win64 win32)
for p in "${presets[@]}"; do
  if [ ! -f "build/$p/build.ninja" ]; then
    cmake --preset "$p" >/dev/null
  fi
  echo "build: $p"
  cmake --build --preset "$p"
done
