#!/bin/bash
# Makes the compressed test sounds of the sound tests into the folder given:
# MP3s by lame (constant bit rate with and without padded frames, variable
# bit rate with a Xing header, MPEG-2 and MPEG-2.5, mono, ID3 tags of both
# kinds), ADPCM WAVE files by sox, and FLAC and Matroska files for the media
# library by Debian's ffmpeg, all from sweeps and tones sox synthesises. The
# uncompressed test sounds are made by the tests themselves.
set -euo pipefail
out=$1
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Sources: a rising sweep, stereo with a different sweep on each side.
sox -q -n -r 44100 -c 2 -b 16 "$tmp/s44.wav" synth 4 sine 200-4000 sine 300-6000 gain -6
sox -q -n -r 48000 -c 2 -b 16 "$tmp/s48.wav" synth 4 sine 200-4000 sine 300-6000 gain -6
sox -q -n -r 22050 -c 2 -b 16 "$tmp/s22.wav" synth 4 sine 200-4000 sine 300-6000 gain -6
sox -q -n -r 11025 -c 2 -b 16 "$tmp/s11.wav" synth 4 sine 200-2000 sine 300-3000 gain -6
sox -q -n -r 44100 -c 1 -b 16 "$tmp/m44.wav" synth 4 sine 200-4000 gain -6
sox -q -n -r 22050 -c 1 -b 16 "$tmp/m22.wav" synth 2 sine 200-4000 gain -6

lame=(lame --quiet --noreplaygain)
# 128 kbit/s at 44100 Hz: frames of 417 and 418 bytes; -t leaves the Info frame out.
"${lame[@]}" -t --cbr -b 128 "$tmp/s44.wav" "$out/cbr128-44k.mp3"
# 128 kbit/s at 48000 Hz: every frame 384 bytes, none padded.
"${lame[@]}" -t --cbr -b 128 "$tmp/s48.wav" "$out/cbr128-48k.mp3"
# Variable bit rate with its Xing header.
"${lame[@]}" -V 4 "$tmp/s44.wav" "$out/vbr-44k.mp3"
# MPEG-2 Layer III at 22050 Hz and MPEG-2.5 at 11025 Hz.
"${lame[@]}" -t --cbr -b 64 "$tmp/s22.wav" "$out/cbr64-22k.mp3"
"${lame[@]}" -t --cbr -b 32 "$tmp/s11.wav" "$out/cbr32-11k.mp3"
# Mono.
"${lame[@]}" -t --cbr -b 64 -m m "$tmp/m44.wav" "$out/mono64-44k.mp3"
# An ID3v2 tag in front and an ID3v1 "TAG" behind.
"${lame[@]}" -t --cbr -b 128 --id3v2-only --tt "Sweep in front" --ta "Tests" "$tmp/s44.wav" "$out/id3v2-44k.mp3"
"${lame[@]}" -t --cbr -b 128 --id3v1-only --tt "Sweep behind" --ta "Tests" "$tmp/s44.wav" "$out/id3v1-44k.mp3"

# ADPCM: MS ADPCM (format tag 2) mono and stereo, IMA ADPCM (tag 0x11).
sox -q "$tmp/m22.wav" -e ms-adpcm "$out/msadpcm-22k-mono.wav"
sox -q "$tmp/s44.wav" -e ms-adpcm "$out/msadpcm-44k-stereo.wav"
sox -q "$tmp/m22.wav" -e ima-adpcm "$out/imaadpcm-22k-mono.wav"
# The PCM each ADPCM file was made from, for comparison.
cp "$tmp/m22.wav" "$out/pcm-22k-mono.wav"
cp "$tmp/s44.wav" "$out/pcm-44k-stereo.wav"

# For the media library (Debian's ffmpeg encodes, losslessly): FLAC at
# 44100 Hz stereo, FLAC in 48000 Hz 5.1, and a Matroska file with two FLAC
# audio streams (44100 Hz stereo, then 48000 Hz stereo), each beside its PCM.
sox -q -n -r 48000 -c 6 -b 16 "$tmp/s51.wav" synth 2 sine 300 sine 500 sine 700 sine 900 sine 1100 sine 60 gain -12
cp "$tmp/s51.wav" "$out/pcm-48k-51.wav"
cp "$tmp/s48.wav" "$out/pcm-48k-stereo.wav"
ff=(ffmpeg -nostdin -loglevel error -y)
"${ff[@]}" -i "$tmp/s44.wav" -c:a flac "$out/flac-44k-stereo.flac"
"${ff[@]}" -i "$tmp/s51.wav" -c:a flac "$out/flac-48k-51.flac"
"${ff[@]}" -i "$tmp/s44.wav" -i "$tmp/s48.wav" -map 0:a -map 1:a -c:a flac "$out/two-streams.mkv"

# What Debian's mpg123 decodes from each MP3 without gapless trimming: the
# reference PCM of the decoder tests.
for f in "$out"/*.mp3; do
  mpg123 --no-gapless -q -s "$f" >"${f%.mp3}.raw"
done

# What sox's own decoder makes of each ADPCM file: the reference PCM of
# the ADPCM tests.
for f in "$out"/msadpcm-*.wav "$out"/imaadpcm-*.wav; do
  sox -q "$f" -t raw -e signed -b 16 "${f%.wav}.raw"
done
