#!/bin/bash
# Installs what is missing, builds every target (host, win64, win32) and runs
# every test: the host build's tests (with AddressSanitizer and
# UndefinedBehaviorSanitizer, including the replay of every fuzz corpus), the
# win64 build's tests under Wine (listing the tests that passed only when
# run again), and about a minute of fuzzing.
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
# the log, and every test that passed only when run again is listed at the
# end: flaky is a fault to mend, not to hide.
win64log=build/win64/ctest-win64.log
ctest --preset win64 --repeat until-pass:2 2>&1 | tee "$win64log" || rc=1
# About a minute of fuzzing in all, the targets several at once.
echo "test: fuzz"
tools/fuzz.sh --wall 60 || rc=1

# "flaky: NAME (failed N of M runs)" for each test of the ctest log that
# failed and then passed.
flaky_tests() { # ctest-log
  python3 - "$1" <<'PYEOF'
import re, sys
# "  12/900 Test  #34: Suite.Name  # GetParam() = x .....   Passed    0.12 sec"
line = re.compile(r"Test\s+#(\d+): (.+?) \.{2,}\s*(.+?)\s+[\d.]+ sec\s*$")
runs, failures, names = {}, {}, {}
with open(sys.argv[1], errors="replace") as log:
    for text in log:
        m = line.search(text)
        if not m:
            continue
        number, name, status = m.group(1), m.group(2).split("  #")[0].strip(), m.group(3)
        names[number] = name
        runs[number] = runs.get(number, 0) + 1
        if status != "Passed":
            failures[number] = failures.get(number, 0) + 1
        else:
            failures.setdefault(number, 0)
            if failures[number]:
                print(f"flaky: {name} (failed {failures[number]} of {runs[number]} runs)")
PYEOF
}
flaky=$(flaky_tests "$win64log")
if [ -n "$flaky" ]; then
  echo "$flaky"
  echo "test: $(echo "$flaky" | wc -l) win64 tests passed only when run again (listed above)"
fi
if [ $rc = 0 ]; then echo "test: all passed"; else echo "test: FAILED" >&2; fi
exit $rc
