#!/bin/bash
# Configures (once) and builds the given presets: host, win64, win32 (all
# three when none is named).
set -euo pipefail
cd "$(dirname "$0")/.."
# ccache: the same compile in another checkout (a fresh clone for CI) hits the
# cache of this one.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(host win64 win32)
for p in "${presets[@]}"; do
  if [ ! -f "build/$p/build.ninja" ]; then
    cmake --preset "$p" >/dev/null
  fi
  echo "build: $p"
  cmake --build --preset "$p"
done
