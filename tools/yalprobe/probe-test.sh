#!/bin/bash
# The probe on the demo show and on shows that cannot open, and its frame
# dump on its own small show: DEMOSHOW and PROBE are the host build's
# programs, PROJECT the demo's description, FRAMESHOW the small show.
set -euo pipefail
demoshow=$1 probe=$2 project=$3 frameshow=$4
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
# The frame at 4250 ms: slides 0 and 1 through slide 1's fade, a quarter in.
out=$("$probe" --frame 4250 -filename "$frameshow")
grep -qx 'items: slide 0, slide 1, nil (in transition)' <<<"$out" || fail "the frame at 4250 ms is not a transition"
grep -qx '  DrawItemsFiltered slide 0 slide 1 effect=2 kind=1 time=250/1000' <<<"$out" ||
  fail "the frame at 4250 ms does not draw both slides through the fade"
[ "$(grep -cx '  DrawItem slide [01]' <<<"$out")" = 2 ] || fail "the frame at 4250 ms does not draw both slides"
# At 10000 ms slide 2 alone, on the screen asked for.
out=$("$probe" --frame 10000 --screen 1000x600 -filename "$frameshow")
grep -q '^frame: 10000 ms, screen 1000 x 600,' <<<"$out" || fail "the screen size given is not used"
grep -qx 'items: slide 2, nil' <<<"$out" || fail "the frame at 10000 ms is not slide 2 alone"
! grep -q 'DrawItemsFiltered' <<<"$out" || fail "the frame at 10000 ms draws a transition"
[ "$("$probe" --frame 4250 -filename "$frameshow")" = "$("$probe" --frame 4250 -filename "$frameshow")" ] ||
  fail "a frame dump does not repeat"
for bad in "--frame x" "--frame 100 --screen 0x5" "--screen 800x600"; do
  set +e
  # shellcheck disable=SC2086 # the words of the bad call
  "$probe" $bad -filename "$frameshow" >/dev/null 2>&1; rc=$?
  set -e
  [ $rc = 2 ] || fail "the probe takes '$bad' (exit code $rc)"
done
echo "probe-test: passed"
