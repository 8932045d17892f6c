#!/bin/bash
# Builds the benchmarks (the host's, and the 64-bit Windows program's, run
# under Wine through tools/wine-run) and runs them all, or those whose name
# matches one of the given names (regular expressions, as Google Benchmark's
# --benchmark_filter takes them). At the end it prints one line per
# benchmark: the build, the name, the ratio and the goal with its verdict:
#
#   host   HashListLookups/100003   ratio 1.19   goal 1.5   met
#   win64  ContainerOpenIndexOnly   ratio 4.18              report only
#
# A benchmark declares its ratio and goal in its counters (bench/BenchGoal.h):
# "ratio", and "goal" when it has one (the largest ratio that meets it);
# any other counter NAME may have its own goal in NAME_goal, shown after the
# main figure. The full output of each run stays in build/<build>/bench/.
#
#   tools/bench.sh [NAME...]
# Exit code: 0 when every benchmark ran and met its goals; 1 when one did
# not run (a build failed, a benchmark stopped with an error) or missed a
# goal.
set -uo pipefail
cd "$(dirname "$0")/.."
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
# Under Wine the whole set takes longer than one test may.
export YAL_TIMEOUT=${YAL_TIMEOUT:-3600}

filter=""
for n in "$@"; do filter+="${filter:+|}$n"; done
builds=(host win64)
rc=0
results=()
for b in "${builds[@]}"; do
  out="build/$b/bench"
  if ! { [ -f "build/$b/build.ninja" ] || cmake --preset "$b" >/dev/null; } ||
     ! cmake --build "build/$b" --target yal_bench >"build/bench-$b.log" 2>&1; then
    tail -30 "build/bench-$b.log" >&2
    echo "bench: the $b build failed" >&2
    rc=1
    continue
  fi
  exe="$out/yal_bench"
  json="$PWD/$out/results.json"
  run=("$exe")
  jsonArg=$json
  if [ "$b" = win64 ]; then
    exe+=.exe
    run=(tools/wine-run "$exe")
    # Wine sees the host's root as drive Z:.
    jsonArg="Z:${json//\//\\}"
  fi
  rm -f "$json"
  echo "bench: $b${filter:+ ($filter)}"
  "${run[@]}" ${filter:+--benchmark_filter="$filter"} --benchmark_out="$jsonArg" \
    --benchmark_out_format=json >"$out/console.log" 2>&1
  code=$?
  if [ ! -s "$json" ]; then
    tail -20 "$out/console.log" >&2
    echo "bench: the $b benchmarks gave no results (exit code $code)" >&2
    rc=1
    continue
  fi
  [ $code = 0 ] || { echo "bench: the $b benchmarks ended with exit code $code" >&2; rc=1; }
  results+=("$b=$json")
done

# One line per benchmark, from the results of every build that ran.
python3 - "${results[@]}" <<'PYEOF' || rc=1
import json, re, sys

RATIO, GOAL, SUFFIX = "ratio", "goal", "_goal"
# Google Benchmark's additions to a registered name.
DECORATION = re.compile(r"/(manual_time|real_time|min_time:[^/]*|iterations:[^/]*|repeats:[^/]*)")

def figure(x):
    return f"{x:.3g}"

def verdict(value, goal):
    return "met" if value <= goal else "not met"

rows, failed = [], False
for arg in sys.argv[1:]:
    build, path = arg.split("=", 1)
    with open(path) as f:
        data = json.load(f)
    for run in data.get("benchmarks", []):
        if run.get("run_type", "iteration") != "iteration":
            continue
        name = DECORATION.sub("", run["name"])
        if run.get("error_occurred"):
            rows.append((build, name, "error: " + run.get("error_message", "")))
            failed = True
            continue
        if RATIO not in run:
            rows.append((build, name, "no ratio"))
            failed = True
            continue
        line = f"ratio {figure(run[RATIO]):<7}"
        if GOAL in run:
            v = verdict(run[RATIO], run[GOAL])
            failed |= v != "met"
            line += f" goal {figure(run[GOAL]):<6} {v}"
        else:
            line += f" {'':11} report only"
        for key in sorted(run):
            if key.endswith(SUFFIX) and key != GOAL and key[: -len(SUFFIX)] in run:
                counter = key[: -len(SUFFIX)]
                v = verdict(run[counter], run[key])
                failed |= v != "met"
                line += f"; {counter} {figure(run[counter])} goal {figure(run[key])} {v}"
        rows.append((build, name, line))
if rows:
    width = max(len(r[1]) for r in rows)
    for build, name, line in rows:
        print(f"{build:<6} {name:<{width}}  {line}")
else:
    print("bench: no benchmark matched")
    failed = True
sys.exit(1 if failed else 0)
PYEOF
exit $rc
