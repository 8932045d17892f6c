#!/bin/bash
# Builds the fuzz targets (clang, libFuzzer, ASan, UBSan) and runs each for a
# bounded time over a copy of its corpus.
#   tools/fuzz.sh [SECONDS_PER_TARGET] [TARGET...]    (default 30 s, all)
# A crash, hang or sanitizer report fails the run; the input that did it is
# left in build/fuzz/findings/ to be added to fuzz/corpus/<target>/.
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-30}
shift || true
mkdir -p build/fuzz/findings
if ! tools/build.sh fuzz >build/fuzz-build.log 2>&1; then
  tail -40 build/fuzz-build.log >&2
  echo "fuzz: the fuzz build failed" >&2
  exit 1
fi
targets=("$@")
if [ ${#targets[@]} = 0 ]; then
  for f in fuzz/*Fuzz.cpp; do t=$(basename "$f" .cpp); targets+=("${t%Fuzz}"); done
fi
rc=0
for t in "${targets[@]}"; do
  work=$(mktemp -d)
  cp -r "fuzz/corpus/$t/." "$work/" 2>/dev/null || true
  echo "fuzz: $t for $secs s"
  if ! build/fuzz/fuzz/"${t}Fuzz" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 \
       -artifact_prefix=build/fuzz/findings/"$t"- -print_final_stats=1 "$work" \
       >build/fuzz/"$t".log 2>&1; then
    echo "fuzz: $t FAILED (see build/fuzz/$t.log and build/fuzz/findings/)" >&2
    tail -40 build/fuzz/"$t".log >&2
    rc=1
  else
    grep -E "stat::number_of_executed_units" build/fuzz/"$t".log | sed "s/^/fuzz: $t /" || true
  fi
  rm -rf "$work"
done
exit $rc
