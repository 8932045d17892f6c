#!/bin/bash
# Installs what is missing, builds every target (host, win64, win32) and runs
# every test: the host build's tests (with AddressSanitizer and
# UndefinedBehaviorSanitizer, including the replay of every fuzz corpus), the
# win64 build's tests under Wine, and about a minute of fuzzing.
set -euo pipefail
# A failing test shows what it printed.
export CTEST_OUTPUT_ON_FAILURE=1
cd "$(dirname "$0")/.."
tools/setup.sh
tools/build.sh host win64 win32
rc=0
echo "test: host"
ctest --preset host || rc=1
echo "test: win64 (under Wine)"
# A Wine process that hangs or fails on its way in or out under heavy load
# (seen rarely, for tests that pass whenever they run again) gets one more
# run; a test that fails twice fails. The first failure's output stays in
# the log.
ctest --preset win64 --repeat until-pass:2 || rc=1
# About a minute of fuzzing in all, shared among the fuzz targets.
targets=$(ls fuzz/*Fuzz.cpp | wc -l)
per=$(( 60 / (targets > 0 ? targets : 1) ))
[ $per -ge 15 ] || per=15
echo "test: fuzz ($per s per target)"
tools/fuzz.sh $per || rc=1
if [ $rc = 0 ]; then echo "test: all passed"; else echo "test: FAILED" >&2; fi
exit $rc
