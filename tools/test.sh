#!/bin/bash
# Installs what is missing, builds every target (host, win64, win32) and runs
# every test: the host build's tests (with AddressSanitizer and
# UndefinedBehaviorSanitizer, including the replay of every fuzz corpus), the
# win64 build's tests under Wine, and about a minute of fuzzing.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
tools/build.sh host win64 win32
rc=0
echo "test: host"
ctest --preset host || rc=1
echo "test: win64 (under Wine)"
# A Wine process that hangs on its way out under heavy load (seen rarely, for
# a test that had already passed) gets one more run; a test that hangs twice
# fails.
ctest --preset win64 --repeat after-timeout:2 || rc=1
# About a minute of fuzzing in all, shared among the fuzz targets.
targets=$(ls fuzz/*Fuzz.cpp | wc -l)
per=$(( 60 / (targets > 0 ? targets : 1) ))
[ $per -ge 15 ] || per=15
echo "test: fuzz ($per s per target)"
tools/fuzz.sh $per || rc=1
if [ $rc = 0 ]; then echo "test: all passed"; else echo "test: FAILED" >&2; fi
exit $rc
