#!/bin/bash
# The probe on the demo show and on shows that cannot open: DEMOSHOW and
# PROBE are the host build's programs, PROJECT the demo's description.
set -euo pipefail
demoshow=$1 probe=$2 project=$3
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
"$demoshow" "$project" "$probe" "$dir/DemoShow" >/dev/null
chmod +x "$dir/DemoShow"
out=$("$dir/DemoShow" --seed 1)
fail() { echo "probe-test: $1"; echo "$out"; exit 1; }
grep -q '^  slides: 12$' <<<"$out" || fail "the demo show does not have its 12 slides"
grep -q '^  length: 54000 ms$' <<<"$out" || fail "the demo show is not 54 s long"
[ "$(grep -c ' 640 x 480$' <<<"$out")" = 12 ] || fail "not every slide picture loads at 640 x 480"
grep -q 'slide 8 at 40000 ms: loop of 3500 ms' <<<"$out" || fail "the loop of slide 8 is missing"
# The same seed, the same output.
[ "$("$dir/DemoShow" --seed 1)" = "$out" ] || fail "a seeded probe does not repeat"
printf '[Main]\r\nopt_slidescount=2\r\nopt_synchpos1=5000\r\nopt_synchpos2=100\r\n' >"$dir/bad.yal"
set +e
out=$("$probe" -filename "$dir/bad.yal"); rc=$?
set -e
[ $rc = 1 ] || fail "a decreasing timeline exits with $rc"
grep -q '^error: Incorrect time: slide 2 ends at 100 ms' <<<"$out" || fail "no error text for a decreasing timeline"
printf 'MZ not a show' >"$dir/plain.exe"
set +e
out=$("$probe" "$dir/plain.exe"); rc=$?
set -e
[ $rc = 1 ] && grep -q '^error: No slide show in this file$' <<<"$out" || fail "a program without a show"
echo "probe-test: passed"
