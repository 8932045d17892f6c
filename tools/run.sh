#!/bin/bash
# The main job: installs what is missing, builds everything, runs the
# platform check under Wine (a window, Direct3D 9 drawing read back, a tone
# through DirectSound found in the sound that reached the audio device, GDI
# drawing read back), then builds the demo show behind the Windows show
# probe and runs it under Wine: it opens its own file as the player does and
# prints the show's options, timeline, slide pictures and stored files,
# and then the drawer's calls of one frame of it (4600 ms: the first slide
# with its caption as the second slide's transition is about to begin).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
tools/build.sh host win64 win32
out=$(mktemp --suffix=.raw)
trap 'rm -f "$out"' EXIT
YAL_AUDIO_OUT="$out" tools/wine-run build/win64/tests/PlatformCheck.exe
mkdir -p build/win64/demo
build/host/tools/demoshow/demoshow tools/demoshow/Project.yal build/win64/tools/yalprobe/yalprobe.exe \
  build/win64/demo/DemoShow.exe
tools/wine-run build/win64/demo/DemoShow.exe
tools/wine-run build/win64/demo/DemoShow.exe --frame 4600
