#!/bin/bash
# Installs everything the build and the tests need on a Debian 12 machine
# (run as root). Idempotent: a second run only checks and returns.
#
#   tools/setup.sh          packages and the cross-built Windows libraries
#
# The cross-built libjpeg-turbo, mpg123 and (x86_64 only) Google Benchmark go
# into $YAL_DEPS (default /var/cache/yalviewer-deps), outside the source tree,
# and are reused when present.
set -euo pipefail

YAL_DEPS=${YAL_DEPS:-/var/cache/yalviewer-deps}
export DEBIAN_FRONTEND=noninteractive

PACKAGES=(
  build-essential cmake ninja-build ccache nasm pkg-config git ca-certificates
  dpkg-dev xz-utils bzip2
  mingw-w64 g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix libz-mingw-w64-dev
  wine wine64 xvfb xauth x11-apps libgl1-mesa-dri
  zlib1g-dev libjpeg62-turbo-dev libmpg123-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang-14 libclang-rt-14-dev
  # tools/bench.sh reads the benchmarks' results with it
  python3
  # ---- imaging: djpeg and cjpeg, the oracle of the JPEG loader's tests ----
  libjpeg-turbo-progs
  # ---- media library: its test clips are made, and its benchmarks'
  # reference decodes run, with Debian's ffmpeg; the program never uses it ----
  ffmpeg
  # ---- sound: test-sound makers and benchmark references (never product dependencies)
  # lame makes the MP3 test sounds, sox the ADPCM ones; the mpg123 program and
  # libsamplerate are the references of the decoder and resampler benchmarks.
  lame sox mpg123 libsamplerate0-dev
  # ---- end sound
  # ---- show model: exiftool, the oracle of the EXIF reader's tests, and
  # libswscale, the reference of the mask-rescaling benchmark ----
  libimage-exiftool-perl libswscale-dev
)

# ---- text: the Unicode table's source, fonts for the Wine tests, FreeType as
# the rasterizer benchmark's reference. WenQuanYi Micro Hei is the CJK face
# with TrueType outlines that the Wine tests map "Ms Gothic" to (Noto CJK has
# PostScript outlines, which the vectorizer does not take) ----
PACKAGES+=(
  python3 unicode-data
  fonts-liberation fonts-dejavu-core fonts-noto-cjk fonts-wqy-microhei
  libfreetype-dev
)

log() { echo "setup: $*"; }

missing_packages() {
  local p out=()
  for p in "${PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      out+=("$p")
    fi
  done
  echo "${out[@]:-}"
}

if [ "$(id -u)" != 0 ]; then
  echo "setup: must run as root (it installs Debian packages)" >&2
  exit 1
fi

MISSING=$(missing_packages)
if [ -n "$MISSING" ]; then
  log "installing: $MISSING"
  apt-get update -q
  # shellcheck disable=SC2086
  apt-get install -y -q --no-install-recommends $MISSING
fi

# The -posix variants give std::thread and std::mutex; make them the default
# names of the cross compilers too, so that tools calling plain
# x86_64-w64-mingw32-gcc get the same runtime.
for t in x86_64-w64-mingw32 i686-w64-mingw32; do
  for c in gcc g++; do
    if [ -e "/usr/bin/$t-$c-posix" ] &&
       [ "$(readlink -f /etc/alternatives/$t-$c 2>/dev/null)" != "/usr/bin/$t-$c-posix" ]; then
      update-alternatives --set "$t-$c" "/usr/bin/$t-$c-posix" >/dev/null
    fi
  done
done

# ---- Debian's source packages ----
SRC="$YAL_DEPS/src"
# The deb-src entry for the suites the machine uses, added once.
ensure_deb_src() {
  local list=/etc/apt/sources.list.d/yalviewer-deb-src.sources
  if [ ! -f "$list" ]; then
    cat >"$list" <<'SRCEOF'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRCEOF
    apt-get update -q
  fi
}

unpack() { # tarball-glob dest
  local tb
  tb=$(ls $1 | head -n1)
  rm -rf "$2"; mkdir -p "$2"
  tar -xf "$tb" -C "$2" --strip-components=1
}

# ---- Google Benchmark for the win64 benchmarks ----
# The host build uses Debian's libbenchmark-dev; the win64 build (yal_bench.exe,
# run under Wine) takes the same version cross-built statically from Debian's
# source package, with Debian's patches. The 32-bit build has no benchmarks.
BENCH_VER=1.7.1
BENCH_TRIPLE=x86_64-w64-mingw32

build_benchmark() {
  local t=$BENCH_TRIPLE b="$YAL_DEPS/build/benchmark-$BENCH_TRIPLE" patch
  log "building Google Benchmark $BENCH_VER for $t"
  unpack "$SRC/benchmark_${BENCH_VER}.orig.tar.*" "$b/src"
  tar -xf "$(ls "$SRC"/benchmark_"$BENCH_VER"-*.debian.tar.* | head -n1)" -C "$b"
  while read -r patch; do
    case $patch in ''|'#'*) continue ;; esac
    patch -d "$b/src" -p1 -s <"$b/debian/patches/$patch" ||
      { echo "setup: Google Benchmark patch $patch failed" >&2; exit 1; }
  done <"$b/debian/patches/series"
  cmake -S "$b/src" -B "$b/out" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_SYSTEM_PROCESSOR=AMD64 \
    -DCMAKE_C_COMPILER="$t-gcc-posix" -DCMAKE_CXX_COMPILER="$t-g++-posix" -DCMAKE_RC_COMPILER="$t-windres" \
    -DGIT_VERSION="$BENCH_VER" -DBUILD_SHARED_LIBS=OFF -DBENCHMARK_ENABLE_TESTING=OFF -DBENCHMARK_ENABLE_GTEST_TESTS=OFF \
    -DBENCHMARK_ENABLE_WERROR=OFF -DBENCHMARK_ENABLE_LTO=OFF -DBENCHMARK_INSTALL_DOCS=OFF \
    -DCMAKE_INSTALL_PREFIX="$YAL_DEPS/$t" >"$b/configure.log" 2>&1 ||
    { tail -30 "$b/configure.log"; exit 1; }
  cmake --build "$b/out" --target install >"$b/build.log" 2>&1 || { tail -30 "$b/build.log"; exit 1; }
  touch "$YAL_DEPS/$t/.benchmark-$BENCH_VER"
  rm -rf "$b"
}

if [ ! -f "$YAL_DEPS/$BENCH_TRIPLE/.benchmark-$BENCH_VER" ]; then
  mkdir -p "$SRC"
  if ! ls "$SRC"/benchmark_"$BENCH_VER".orig.tar.* >/dev/null 2>&1; then
    ensure_deb_src
    (cd "$SRC" && apt-get source --download-only -q benchmark) || true
    ls "$SRC"/benchmark_"$BENCH_VER".orig.tar.* >/dev/null 2>&1 ||
      { echo "setup: Google Benchmark $BENCH_VER source did not arrive" >&2; exit 1; }
  fi
  build_benchmark
fi
# ---- end of Google Benchmark ----

# ---- the media library: FFmpeg 5.1, static, for both Windows targets and the host ----
# Only what the show formats need goes in (README, "The media library"):
# everything is disabled, then these components are enabled. LGPL only (no
# --enable-gpl, no nonfree), no external libraries but zlib, no network, no
# programs. The host build serves the library core's tests and fuzz target.
FFMPEG_VER=5.1.9
FFMPEG_DEMUXERS=avi,matroska,mov,mpegps,mpegvideo,flv,mpegts,asf,wav,w64,mp3,aac,ac3,ogg,ape,flac,amr
FFMPEG_VIDEO_DECODERS=h264,hevc,mpeg1video,mpeg2video,mpeg4,msmpeg4v1,msmpeg4v2,msmpeg4v3,wmv1,wmv2,wmv3,vc1,flv,h263,mjpeg,vp6,vp6f,vp6a,vp8,vp9,dvvideo,rawvideo,theora
FFMPEG_AUDIO_DECODERS=mp1,mp2,mp3,aac,aac_latm,ac3,eac3,alac,flac,vorbis,opus,wmav1,wmav2,amrnb,ape,adpcm_ima_wav,adpcm_ms,pcm_s16le,pcm_s16be,pcm_u8,pcm_s24le,pcm_s32le,pcm_f32le,pcm_alaw,pcm_mulaw,pcm_dvd,pcm_bluray
FFMPEG_PARSERS=h264,hevc,mpegvideo,mpeg4video,mpegaudio,aac,aac_latm,ac3,vc1,h263,mjpeg,vp8,vp9,flac,vorbis,opus
FFMPEG_COMMON=(--disable-everything --disable-autodetect --disable-programs --disable-doc --disable-network
  --disable-avdevice --disable-avfilter --disable-postproc --disable-debug --disable-iconv
  --enable-static --disable-shared --enable-zlib
  --enable-avcodec --enable-avformat --enable-swscale --enable-swresample
  --enable-demuxer="$FFMPEG_DEMUXERS" --enable-decoder="$FFMPEG_VIDEO_DECODERS,$FFMPEG_AUDIO_DECODERS"
  --enable-parser="$FFMPEG_PARSERS")
FFMPEG_HOST=x86_64-linux-gnu
# The stamp names the version and the configuration, so that a changed list
# builds anew.
FFMPEG_STAMP=".ffmpeg-$FFMPEG_VER-$(echo "${FFMPEG_COMMON[*]}" | sha1sum | cut -c1-12)"

build_ffmpeg() { # triple
  local t=$1 b="$YAL_DEPS/build/ffmpeg-$1" target=()
  [ -f "$YAL_DEPS/$t/$FFMPEG_STAMP" ] && return
  case $t in
    x86_64-w64-mingw32) target=(--cross-prefix=$t- --target-os=mingw32 --arch=x86_64 --enable-w32threads) ;;
    i686-w64-mingw32) target=(--cross-prefix=$t- --target-os=mingw32 --arch=x86 --enable-w32threads) ;;
    *) target=(--enable-pthreads --enable-pic) ;;
  esac
  log "building FFmpeg $FFMPEG_VER for $t"
  unpack "$SRC/ffmpeg_${FFMPEG_VER}.orig.tar.*" "$b/src"
  # Debian's own patches of the package, in its order.
  mkdir -p "$b/debian" && tar -xf "$(ls "$SRC"/ffmpeg_"$FFMPEG_VER"-*.debian.tar.* | head -n1)" -C "$b"
  local patch
  while read -r patch; do
    case $patch in ''|'#'*) continue ;; esac
    patch -d "$b/src" -p1 -s <"$b/debian/patches/$patch" || { echo "setup: FFmpeg patch $patch failed" >&2; exit 1; }
  done <"$b/debian/patches/series"
  rm -rf "$YAL_DEPS/$t/ffmpeg"
  (cd "$b/src" && ./configure --prefix="$YAL_DEPS/$t/ffmpeg" "${target[@]}" "${FFMPEG_COMMON[@]}" \
      >"$b/configure.log" 2>&1 && make -j"$(nproc)" >"$b/build.log" 2>&1 && make install >>"$b/build.log" 2>&1) ||
    { tail -30 "$b"/*.log; exit 1; }
  mkdir -p "$YAL_DEPS/$t" && rm -f "$YAL_DEPS/$t"/.ffmpeg-* && touch "$YAL_DEPS/$t/$FFMPEG_STAMP"
}

ffmpeg_present() {
  local t
  for t in x86_64-w64-mingw32 i686-w64-mingw32 $FFMPEG_HOST; do
    [ -f "$YAL_DEPS/$t/$FFMPEG_STAMP" ] || return 1
  done
}

if ! ffmpeg_present; then
  mkdir -p "$SRC"
  if ! ls "$SRC"/ffmpeg_"$FFMPEG_VER".orig.tar.* >/dev/null 2>&1; then
    ensure_deb_src
    (cd "$SRC" && apt-get source --download-only -q ffmpeg) || true
    ls "$SRC"/ffmpeg_"$FFMPEG_VER".orig.tar.* >/dev/null 2>&1 ||
      { echo "setup: FFmpeg $FFMPEG_VER source did not arrive" >&2; exit 1; }
  fi
  started=$SECONDS
  pids=()
  for t in x86_64-w64-mingw32 i686-w64-mingw32 $FFMPEG_HOST; do
    build_ffmpeg "$t" &
    pids+=($!)
  done
  rc=0
  for p in "${pids[@]}"; do wait "$p" || rc=1; done
  [ $rc = 0 ] || { echo "setup: an FFmpeg build failed" >&2; exit 1; }
  rm -rf "$YAL_DEPS"/build/ffmpeg-*
  log "FFmpeg $FFMPEG_VER built for both Windows targets and the host in $((SECONDS - started)) s"
fi

# ---- cross-built libjpeg-turbo and mpg123 from Debian's source packages ----
JPEG_VER=2.1.5
MPG_VER=1.31.2

need_build() {
  local t
  for t in x86_64-w64-mingw32 i686-w64-mingw32; do
    [ -f "$YAL_DEPS/$t/.jpeg-$JPEG_VER" ] || return 0
    [ -f "$YAL_DEPS/$t/.mpg123-$MPG_VER" ] || return 0
  done
  return 1
}

if ! need_build; then
  log "packages and Windows libraries present ($YAL_DEPS)"
  exit 0
fi

mkdir -p "$SRC"
fetch_sources() {
  if ls "$SRC"/libjpeg-turbo_"$JPEG_VER"*.orig.tar.* >/dev/null 2>&1 &&
     ls "$SRC"/mpg123_"$MPG_VER"*.orig.tar.* >/dev/null 2>&1; then
    return
  fi
  ensure_deb_src
  # apt reports an error for mpg123's missing signature file although the
  # tarball arrives: look for the tarballs, not the exit code.
  (cd "$SRC" && apt-get source --download-only -q libjpeg-turbo mpg123) || true
  ls "$SRC"/libjpeg-turbo_"$JPEG_VER"*.orig.tar.* >/dev/null 2>&1 ||
    { echo "setup: libjpeg-turbo $JPEG_VER source did not arrive" >&2; exit 1; }
  ls "$SRC"/mpg123_"$MPG_VER"*.orig.tar.* >/dev/null 2>&1 ||
    { echo "setup: mpg123 $MPG_VER source did not arrive" >&2; exit 1; }
}
fetch_sources

build_jpeg() { # triple processor
  local t=$1 proc=$2 b="$YAL_DEPS/build/jpeg-$1"
  [ -f "$YAL_DEPS/$t/.jpeg-$JPEG_VER" ] && return
  log "building libjpeg-turbo $JPEG_VER for $t"
  unpack "$SRC/libjpeg-turbo_${JPEG_VER}*.orig.tar.*" "$b/src"
  cmake -S "$b/src" -B "$b/out" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_SYSTEM_PROCESSOR="$proc" \
    -DCMAKE_C_COMPILER="$t-gcc-posix" -DCMAKE_RC_COMPILER="$t-windres" \
    -DCMAKE_ASM_NASM_COMPILER=nasm \
    -DENABLE_SHARED=0 -DENABLE_STATIC=1 -DWITH_SIMD=1 -DWITH_TURBOJPEG=0 \
    -DCMAKE_INSTALL_PREFIX="$YAL_DEPS/$t" >"$b/configure.log" 2>&1 ||
    { tail -30 "$b/configure.log"; exit 1; }
  grep -q "SIMD extensions: " "$b/configure.log" && grep "SIMD extensions" "$b/configure.log" | head -1
  cmake --build "$b/out" --target install >"$b/build.log" 2>&1 || { tail -30 "$b/build.log"; exit 1; }
  touch "$YAL_DEPS/$t/.jpeg-$JPEG_VER"
}

build_mpg123() { # triple
  local t=$1 b="$YAL_DEPS/build/mpg123-$1"
  [ -f "$YAL_DEPS/$t/.mpg123-$MPG_VER" ] && return
  log "building mpg123 $MPG_VER for $t"
  unpack "$SRC/mpg123_${MPG_VER}*.orig.tar.*" "$b/src"
  (cd "$b/src" && CC="$t-gcc-posix" ./configure --host="$t" --prefix="$YAL_DEPS/$t" \
      --enable-static --disable-shared --disable-components --enable-libmpg123 \
      >"$b/configure.log" 2>&1 && make -j"$(nproc)" >"$b/build.log" 2>&1 && make install >>"$b/build.log" 2>&1) ||
    { tail -30 "$b"/*.log; exit 1; }
  touch "$YAL_DEPS/$t/.mpg123-$MPG_VER"
}

build_jpeg x86_64-w64-mingw32 AMD64 &
P1=$!
build_jpeg i686-w64-mingw32 x86 &
P2=$!
build_mpg123 x86_64-w64-mingw32 &
P3=$!
build_mpg123 i686-w64-mingw32 &
P4=$!
rc=0
for p in $P1 $P2 $P3 $P4; do wait "$p" || rc=1; done
[ $rc = 0 ] || { echo "setup: a cross-build failed" >&2; exit 1; }
rm -rf "$YAL_DEPS/build"
log "Windows libraries built into $YAL_DEPS"
