#!/bin/bash
# The media library's benchmarks under Wine, with their references timed in
# the same run:
#   - decode-ahead throughput of 1080p H.264 and MPEG-2 through the video
#     extractor, against Debian's ffmpeg decoding the same clip to raw
#     frames with the same threads (goal: within 1.2 times);
#   - seek-to-frame latency, median and worst, against decoding one group
#     of pictures;
#   - frame exactness over the sweep of seeks (goal: no wrong frame).
# Each decode runs ROUNDS times (default 3), ours and the reference
# alternating; the medians are compared.
#
#   YAL_WINE_STATE=... tools/bench-media.sh
set -euo pipefail
cd "$(dirname "$0")/.."
ROUNDS=${ROUNDS:-3}
tools/build.sh win64 >/dev/null
bench=build/win64/bench/Win32/yal_video_bench.exe
clips=build/win64/benchclips
mkdir -p "$clips"
stamp="$clips/.clips-$(sha1sum "$0" | cut -c1-12)"
if [ ! -f "$stamp" ]; then
  rm -f "$clips"/*.* "$clips"/.clips-*
  # 10 s of 1080p at 25 fps with the frame number burnt into the top left
  # (tests/media/make-clips.sh describes the blocks).
  graph="testsrc2=size=1920x1080:rate=25:duration=10,format=yuv420p[bg];
    testsrc2=size=96x16:rate=25:duration=10,format=yuv420p,geq=lum='if(bitand(trunc(N/pow(2,trunc(X/8))),1),235,16)':cb=128:cr=128[num];
    [bg][num]overlay=0:0"
  ffmpeg -hide_banner -loglevel error -y -filter_complex "$graph" -c:v libx264 -preset veryfast -bf 3 -g 50 \
    -pix_fmt yuv420p "$clips/h264-1080p.mp4"
  ffmpeg -hide_banner -loglevel error -y -filter_complex "$graph" -c:v mpeg2video -b:v 12M -bf 2 -g 12 \
    "$clips/mpeg2-1080p.mpg"
  touch "$stamp"
fi
threads=0  # both decoders take as many threads as the machine has
winpath() { echo "Z:$(readlink -f "$1" | tr / '\\')"; }
median() { sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
rc=0
for clip in h264-1080p.mp4:50 mpeg2-1080p.mpg:12; do
  name=${clip%%:*}; gop=${clip##*:}
  ours=(); ref=()
  for round in $(seq "$ROUNDS"); do
    t0=$(date +%s.%N)
    ffmpeg -hide_banner -loglevel error -threads $threads -i "$clips/$name" -f rawvideo -pix_fmt yuv420p -y /dev/null
    ref+=("$(echo "$(date +%s.%N) - $t0" | bc)")
    line=$(tools/wine-run "$bench" decode "$(winpath "$clips/$name")" | tr -d '\r')
    ours+=("$(echo "$line" | sed -n 's/.*seconds=\([0-9.]*\).*/\1/p')")
    frames=$(echo "$line" | sed -n 's/.*frames=\([0-9]*\).*/\1/p')
  done
  o=$(printf '%s\n' "${ours[@]}" | median); r=$(printf '%s\n' "${ref[@]}" | median)
  ratio=$(echo "scale=3; $o / $r" | bc)
  echo "bench: $name decode-ahead: $frames frames, ours ${o}s, ffmpeg ${r}s, ratio $ratio (goal <= 1.2)"
  seek=$(tools/wine-run "$bench" seek "$(winpath "$clips/$name")" 40 "$gop" | tr -d '\r') || rc=1
  med=$(echo "$seek" | sed -n 's/.*median_ms=\([0-9.]*\).*/\1/p')
  worst=$(echo "$seek" | sed -n 's/.*worst_ms=\([0-9.]*\).*/\1/p')
  gopms=$(echo "$seek" | sed -n 's/.*gop_ms=\([0-9.]*\).*/\1/p')
  wrong=$(echo "$seek" | sed -n 's/.*wrong=\([0-9]*\).*/\1/p')
  echo "bench: $name seek: median ${med} ms ($(echo "scale=2; $med / $gopms" | bc) x one GOP of $gop frames, ${gopms} ms), worst ${worst} ms ($(echo "scale=2; $worst / $gopms" | bc) x), wrong frames $wrong of 40 (goal 0)"
done
exit $rc
