#!/bin/bash
# The main job: installs what is missing, builds everything and runs the
# platform check under Wine, printing what it found (a window, Direct3D 9
# drawing read back, a tone through DirectSound found in the sound that
# reached the audio device, GDI drawing read back).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
tools/build.sh host win64 win32
out=$(mktemp --suffix=.raw)
trap 'rm -f "$out"' EXIT
YAL_AUDIO_OUT="$out" tools/wine-run build/win64/tests/PlatformCheck.exe
