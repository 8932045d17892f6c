#!/bin/bash
# Builds the fuzz targets (clang, libFuzzer, ASan, UBSan) and runs each for a
# bounded time over a copy of its corpus, several targets at once (at most
# half the processors; YAL_FUZZ_JOBS sets another number).
#   tools/fuzz.sh [SECONDS_PER_TARGET] [TARGET...]    (default 30 s, all)
#   tools/fuzz.sh --wall SECONDS [TARGET...]
# With --wall the time per target is chosen so that the whole run takes
# about SECONDS of wall time, and never less than FUZZ_MIN_SECONDS per target.
# A crash, hang or sanitizer report fails the run; the input that did it is
# left in build/fuzz/findings/ to be added to fuzz/corpus/<target>/.
set -euo pipefail
cd "$(dirname "$0")/.."
# Below this a target hardly gets past loading its corpus.
FUZZ_MIN_SECONDS=10
wall=""
if [ "${1:-}" = --wall ]; then
  wall=${2:?--wall takes a number of seconds}
  shift 2
  secs=""
else
  secs=${1:-30}
  shift || true
fi
jobs=${YAL_FUZZ_JOBS:-$(( $(nproc) / 2 ))}
[ "$jobs" -ge 1 ] || jobs=1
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
if [ -n "$wall" ]; then
  # The targets run in rounds of $jobs; each round gets an equal share.
  rounds=$(( (${#targets[@]} + jobs - 1) / jobs ))
  secs=$(( wall / (rounds > 0 ? rounds : 1) ))
  [ "$secs" -ge $FUZZ_MIN_SECONDS ] || secs=$FUZZ_MIN_SECONDS
fi
echo "fuzz: $secs s per target, ${#targets[@]} in all, at most $jobs at once"

# One target: its log in build/fuzz/<target>.log, its verdict in
# build/fuzz/<target>.result (ok or failed).
run_target() {
  local t=$1 work
  work=$(mktemp -d)
  cp -r "fuzz/corpus/$t/." "$work/" 2>/dev/null || true
  if build/fuzz/fuzz/"${t}Fuzz" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 \
       -artifact_prefix=build/fuzz/findings/"$t"- -print_final_stats=1 "$work" \
       >build/fuzz/"$t".log 2>&1; then
    echo ok >build/fuzz/"$t".result
  else
    echo failed >build/fuzz/"$t".result
  fi
  rm -rf "$work"
}

running=0
for t in "${targets[@]}"; do
  rm -f build/fuzz/"$t".result
  if [ $running -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  run_target "$t" &
  running=$((running + 1))
done
wait || true

rc=0
for t in "${targets[@]}"; do
  if [ "$(cat build/fuzz/"$t".result 2>/dev/null)" = ok ]; then
    grep -E "stat::number_of_executed_units" build/fuzz/"$t".log | sed "s/^/fuzz: $t /" || true
  else
    echo "fuzz: $t FAILED (see build/fuzz/$t.log and build/fuzz/findings/)" >&2
    tail -40 build/fuzz/"$t".log >&2
    rc=1
  fi
done
exit $rc
