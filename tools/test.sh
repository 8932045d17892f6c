#!/bin/bash
# Installs what is missing, builds every target (host, win64, win32) and runs
# every test: the host build's tests (with AddressSanitizer and
# UndefinedBehaviorSanitizer) and the win64 build's tests under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
tools/build.sh host win64 win32
rc=0
echo "test: host"
ctest --preset host || rc=1
echo "test: win64 (under Wine)"
ctest --preset win64 || rc=1
if [ $rc = 0 ]; then echo "test: all passed"; else echo "test: FAILED" >&2; fi
exit $rc
