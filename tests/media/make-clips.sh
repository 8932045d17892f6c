#!/bin/bash
# Makes the test clips of the media library with Debian's ffmpeg (installed
# by tools/setup.sh): every container kind the library tells apart, 25 and
# 30000/1001 frames per second, a variable rate, B-frames, a transport
# stream with a start time, both field orders, an odd height, two audio
# streams, 5.1 and three-channel audio.
#
# Every video frame carries its number, burnt in as binary blocks: along the
# top 16 rows, block i (columns 8i to 8i + 7) is bright (luma 235) when bit i
# of the number is set, dark (16) otherwise; the rest of the picture is a
# moving pattern so that the encoders have something to code.
#
#   tests/media/make-clips.sh OUTDIR
# A second run with the same script does nothing.
set -euo pipefail
out=${1:?usage: make-clips.sh OUTDIR}
mkdir -p "$out"
stamp="$out/.clips-$(sha1sum "$0" | cut -c1-12)"
[ -f "$stamp" ] && exit 0
command -v ffmpeg >/dev/null || { echo "make-clips: ffmpeg is not installed; run tools/setup.sh" >&2; exit 1; }
rm -f "$out"/.clips-* "$out"/*.*

# A picture source of W x H at RATE with the frame number burnt in.
numbered() { # W H RATE FRAMES [PIXEL FORMAT]
  local bits="if(lt(Y,16),if(bitand(trunc(N/pow(2,trunc(X/8))),1),235,16),"
  echo "testsrc2=size=$1x$2:rate=$3:duration=$(awk "BEGIN{print $4/($3)}"),format=${5:-yuv420p},geq=lum='${bits}lum(X,Y))':cb='cb(X,Y)':cr='cr(X,Y)'"
}
tone() { # FREQUENCY SECONDS [LAYOUT] [RATE]
  echo "sine=frequency=$1:duration=$2:sample_rate=${4:-44100},aformat=channel_layouts=${3:-stereo}"
}
ff() { ffmpeg -hide_banner -loglevel error -y "$@"; }

# AVI, MPEG-4 part 2 with B-frames, MP3: 25 fps, 100 frames.
ff -f lavfi -i "$(numbered 160 120 25 100)" -f lavfi -i "$(tone 440 4)" \
   -c:v mpeg4 -q:v 3 -bf 2 -g 12 -c:a libmp3lame -b:a 96k "$out/avi-mpeg4-25.avi"
# Matroska, H.264 at 30000/1001 with B-frames, AAC.
ff -f lavfi -i "$(numbered 160 120 30000/1001 120)" -f lavfi -i "$(tone 440 4)" \
   -c:v libx264 -preset veryfast -bf 3 -g 30 -pix_fmt yuv420p -c:a aac "$out/mkv-h264-2997.mkv"
# MP4, H.264 with B-frames, two audio streams (440 Hz and 880 Hz).
ff -f lavfi -i "$(numbered 160 120 25 100)" -f lavfi -i "$(tone 440 4)" -f lavfi -i "$(tone 880 4)" \
   -map 0 -map 1 -map 2 -c:v libx264 -preset veryfast -bf 3 -g 25 -pix_fmt yuv420p -c:a aac "$out/mp4-h264-2audio.mp4"
# MPEG program stream, MPEG-2 with B-frames, MP2.
ff -f lavfi -i "$(numbered 160 120 25 100)" -f lavfi -i "$(tone 440 4)" \
   -c:v mpeg2video -q:v 3 -bf 2 -g 12 -c:a mp2 "$out/mpeg-mpeg2-25.mpg"
# FLV, Sorenson H.263, MP3.
ff -f lavfi -i "$(numbered 160 120 25 100)" -f lavfi -i "$(tone 440 4)" \
   -c:v flv -q:v 3 -g 12 -c:a libmp3lame -ar 44100 "$out/flv-flv1-25.flv"
# Transport stream, H.264 at 30000/1001, AC-3, with the muxer's start time.
ff -f lavfi -i "$(numbered 160 120 30000/1001 120)" -f lavfi -i "$(tone 440 4 stereo 48000)" \
   -c:v libx264 -preset veryfast -bf 2 -g 30 -pix_fmt yuv420p -c:a ac3 "$out/ts-h264-2997.ts"
# ASF, WMV 8, WMA 2.
ff -f lavfi -i "$(numbered 160 120 25 100)" -f lavfi -i "$(tone 440 4)" \
   -c:v wmv2 -q:v 3 -g 12 -c:a wmav2 "$out/asf-wmv2-25.wmv"
# Interlaced MPEG-2, top field first and bottom field first.
for order in tff:1 bff:0; do
  ff -f lavfi -i "$(numbered 160 120 25 50),setfield=${order%%:*}" \
     -c:v mpeg2video -q:v 3 -flags +ilme+ildct -top "${order##*:}" -bf 2 -g 12 "$out/mpeg-interlaced-${order%%:*}.mpg"
done
# An odd height: Motion JPEG in 4:4:4 (a native format other than planar
# YUV 4:2:0) in QuickTime.
ff -f lavfi -i "$(numbered 176 145 25 50 yuv444p)" -c:v mjpeg -q:v 3 -pix_fmt yuvj444p "$out/mov-mjpeg-odd.mov"
# A variable rate: frames 0 to 49 every 40 ms, frames 50 to 99 every 80 ms.
ff -f lavfi -i "$(numbered 160 120 25 100),setpts='if(lt(N,50),N*0.04,2+(N-50)*0.08)/TB'" \
   -fps_mode vfr -c:v libx264 -preset veryfast -bf 2 -g 25 -pix_fmt yuv420p "$out/mkv-h264-vfr.mkv"
# Audio alone: 48 kHz 5.1 and 44.1 kHz three channels in WAVE, MP3.
ff -f lavfi -i "$(tone 440 2 5.1 48000)" -c:a pcm_s16le "$out/wav-51-48000.wav"
ff -f lavfi -i "$(tone 440 2 3.0)" -c:a pcm_s16le "$out/wav-30-44100.wav"
ff -f lavfi -i "$(tone 440 3)" -c:a libmp3lame -b:a 128k "$out/mp3-stereo.mp3"
touch "$stamp"
