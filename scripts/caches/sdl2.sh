#!/usr/bin/env bash
# Builds SDL2 as a static library for a platform Debian ships no SDL2 for,
# from one pinned source package of Debian's SDL2 (libsdl2), whatever
# release this machine runs, and installs it under DIR/install with its
# CMake files. The source package is fetched once into DIR's parent
# (sdl2-source-VERSION-PIN) for every platform. A second run finds the finished
# build and does nothing.
# It is built with the toolchain of the row's preset, the one the program's
# own build then uses.
#   scripts/caches/sdl2.sh ROW DIR   (a row of the platforms' table whose
#                                     cache is sdl2: windows, web)
# shellcheck source=scripts/lib/common.sh
source "$(dirname "$0")/../lib/common.sh"
# shellcheck source=scripts/lib/platforms.sh
source "$quorvel_root/scripts/lib/platforms.sh"
strict_script "sdl2 ${1:-}"
[ $# -eq 2 ] || { echo "usage: $0 ROW DIR" >&2; exit 2; }
platform=$1
[ "$(platform_field "$platform" cache)" = sdl2 ] || fail "the row $platform takes no SDL2 of its own"
toolchain=$(platform_field "$platform" toolchain)
[ -n "$toolchain" ] || fail "the preset of $platform names no toolchain file"
toolchain=$quorvel_root/$toolchain
dir=$(mkdir -p "$2" && cd "$2" && pwd)
needs "$(platform_field "$platform" group)" curl:curl

# The one SDL2 that the Windows and web rows ship, the same from any
# builder: Debian 12's libsdl2, 2.26.5. It is linked into the download, so
# its users get it whatever they run, and it is of the release the Linux
# rows ship for, so that every download carries one SDL2. It is the source
# the web row's patches (scripts/caches/sdl2-web) are cut for and the test
# command proves; 2.32 would add nothing that Quorvel uses (a window,
# SDL2's software renderer and its events) and would need the patches cut
# again. It is fetched by its path in Debian's archive, which the mirror
# serves whatever release this machine runs, and checked against the
# SHA-256 of its .dsc pinned here, whose own checksums then vouch for the
# files it lists, as the Closure compiler below is checked against its
# registry's.
sdl2_version=2.26.5+dfsg-1
sdl2_dsc=libsdl2_$sdl2_version.dsc
sdl2_dsc_sha256=95b9a18130d98164e7856eca8ac1a2eb65d822ac4872ef8862ceed2cb1662136
sdl2_pool=pool/main/libs/libsdl2
# The pinned source keys the build, as does a change to how it is built.
patches=("$quorvel_root/scripts/caches/sdl2-$platform"/*.patch)
[ -e "${patches[0]}" ] || patches=()
recipe=$(cat "$0" "$toolchain" "${patches[@]}" | sha256sum | cut -c1-12)
stamp="$dir/install/.built-for-$sdl2_version-$recipe"
cache_lock "$dir"
[ -f "$stamp" ] && exit 0

# fetch_source DIR: the pinned source package's files in DIR, each checked.
fetch_source() {
  local into=$1 url file
  url=$(debian_mirror)/$sdl2_pool
  curl -fsSL --retry 3 -o "$into/$sdl2_dsc" "$url/$sdl2_dsc" >>"$log" 2>&1 ||
    fail "Debian's source package libsdl2 $sdl2_version cannot be fetched from $url/$sdl2_dsc"
  [ "$(sha256sum <"$into/$sdl2_dsc" | cut -d ' ' -f 1)" = "$sdl2_dsc_sha256" ] ||
    fail "$url/$sdl2_dsc is not the source package it was pinned as (its SHA-256 differs)"
  sed -n '/^Checksums-Sha256:/,/^[^ ]/s/^ \([0-9a-f]\{64\}\) [0-9]* \([^ ]*\)$/\1  \2/p' \
    "$into/$sdl2_dsc" >"$into/SHA256SUMS"
  [ -s "$into/SHA256SUMS" ] || fail "$sdl2_dsc lists no files with their SHA-256"
  while read -r _ file; do
    curl -fsSL --retry 3 -o "$into/$file" "$url/$file" >>"$log" 2>&1 ||
      fail "$file of libsdl2 $sdl2_version cannot be fetched from $url/$file"
  done <"$into/SHA256SUMS"
  (cd "$into" && sha256sum --check --strict --quiet SHA256SUMS) >>"$log" 2>&1 ||
    fail "the files of $sdl2_dsc are not those it lists: $(tail -n 3 "$log")"
}

# Unpacked once, with Debian's own patches, for every platform, under a name
# that the pin keys.
source_dir=$(dirname "$dir")/sdl2-source-$sdl2_version-${sdl2_dsc_sha256:0:12}
cache_lock "$source_dir"
if [ ! -f "$source_dir/.unpacked" ]; then
  rm -rf "$source_dir"
  mkdir -p "$source_dir/download"
  log=$source_dir/fetch.log
  : >"$log"
  fetch_source "$source_dir/download"
  # Its files are checked above, against the pin rather than a keyring.
  logged "$log" dpkg-source --no-check -x "$source_dir/download/$sdl2_dsc" "$source_dir/tree"
  touch "$source_dir/.unpacked"
fi
version=$sdl2_version
source=$source_dir/tree

rm -rf "$dir/build" "$dir/install"
mkdir -p "$dir/build"
log=$dir/build.log
: >"$log"
# SDL2 records its source files' names (__FILE__) in its error checks: they
# are mapped to a fixed name, so that no builder's path is in what ships.
#   prefix_map DIR: the flag that maps DIR, the tree compiled, to it
prefix_map() { echo "-ffile-prefix-map=$1=/usr/src/libsdl2-${version#*:}"; }

# SDL2's own CMake build, as mingw-w64 takes it. SDL2 2.26 asks for CMake
# 3.0's ways, which CMake 4 (sid's) no longer has: it is given 3.5's, the
# oldest that CMake 4 keeps, which the CMake of Debian 12 and 13 ignores as
# a setting it does not know.
build_windows() {
  logged "$log" cmake -S "$source" -B "$dir/build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_POLICY_VERSION_MINIMUM=3.5 -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$dir/install" \
    -DCMAKE_C_FLAGS="$(prefix_map "$source")" -DSDL_SHARED=OFF -DSDL_STATIC=ON -DSDL_TEST=OFF
  logged "$log" cmake --build "$dir/build" --parallel "$(nproc)"
  logged "$log" cmake --install "$dir/build"
}

# For the browser, SDL2's configure would spend minutes linking one probe
# after another to learn what emscripten already states in SDL2's own
# SDL_config_emscripten.h. So the sources are compiled against that header
# directly: SDL2's core, and the back ends that header selects (emscripten's
# video, audio, joystick, power, filesystem and locale; the software
# renderer; the generic threads, as it disables threads; the dummy ones for
# the rest). Whatever a file is not configured for compiles to nothing, as
# in SDL2's own builds.
web_sources() {
  local core=(. atomic audio cpuinfo dynapi events file haptic joystick locale misc power render
    sensor stdlib thread timer video)
  local backends=(audio/disk audio/dummy audio/emscripten filesystem/emscripten haptic/dummy
    joystick/emscripten loadso/dlopen locale/emscripten main/dummy misc/dummy power/emscripten
    render/software sensor/dummy thread/generic timer/unix video/dummy
    video/emscripten video/yuv2rgb)
  local d
  for d in "${core[@]}" "${backends[@]}"; do
    find "$source/src/$d" -maxdepth 1 -name '*.c' -printf "$d/%f\n"
  done | sed 's|^\./||' | LC_ALL=C sort
}

# The page's script is minified by the Closure compiler, from npm: a pinned
# version, which emscripten 3.1.6 takes (Debian's closure-compiler is older
# than it needs), as its Java build, which runs on any architecture. The
# package is checked against its registry's SHA-512 before it is unpacked.
closure_package=google-closure-compiler-java-20220104.0.0.tgz
closure_url=https://registry.npmjs.org/google-closure-compiler-java/-/$closure_package
closure_sha512=cnxEfms548+whhdtIT5MLNVfHcXasYmsUGpyrdLDX+0xR4t+oJBT7RI/O7qOusoqXdW6lwAIT2jbFI8Irk6eVQ==
fetch_closure() {
  local download=$dir/build/$closure_package
  curl -fsSL --retry 3 -o "$download" "$closure_url" >>"$log" 2>&1 ||
    fail "the Closure compiler cannot be fetched from $closure_url"
  [ "$(openssl dgst -sha512 -binary "$download" | base64 -w 0)" = "$closure_sha512" ] ||
    fail "$closure_url is not the package it was pinned as (its SHA-512 differs)"
  mkdir -p "$dir/install/closure" "$dir/install/bin"
  tar -xzf "$download" -C "$dir/install/closure" --strip-components=1 package/compiler.jar \
    package/LICENSE
  cat >"$dir/install/bin/closure-compiler" <<'CLOSURE'
#!/bin/sh
exec java -jar "$(dirname "$0")/../closure/compiler.jar" "$@"
CLOSURE
  chmod 755 "$dir/install/bin/closure-compiler"
}

# A page is downloaded before it runs, so SDL2 is configured with its own
# switches for what Quorvel uses: video, the software renderer, textures and
# events. The renderer draws into the window's framebuffer, which SDL2's
# emscripten driver puts on a 2D canvas, so the page needs no WebGL and
# carries no OpenGL ES 2 renderer. Audio, joysticks and sensors are off, and
# SDL2 is lean and mean (no RLE, YUV or hand-written blitters) but for the
# generated blitters, one of which converts the texture to the framebuffer's
# format in the copy. SDL2's own scanf, string-to-number and (without
# iconv) UTF-8 functions replace libc's, which are larger; its printf stays
# libc's, which the program's own error line brings anyway. What nothing
# calls is left out at link time.
lean_config() {
  cat <<'HEADER'
#ifndef SDL_config_h_
#define SDL_config_h_
#include "SDL_platform.h"
#include "SDL_config_emscripten.h"
#undef SDL_AUDIO_DRIVER_DISK
#undef SDL_AUDIO_DRIVER_DUMMY
#undef SDL_AUDIO_DRIVER_EMSCRIPTEN
#define SDL_AUDIO_DISABLED 1
#undef SDL_JOYSTICK_EMSCRIPTEN
#define SDL_JOYSTICK_DISABLED 1
#undef SDL_SENSOR_DUMMY
#define SDL_SENSOR_DISABLED 1
#undef SDL_VIDEO_RENDER_OGL_ES2
#undef SDL_VIDEO_OPENGL_ES2
#undef SDL_VIDEO_OPENGL_EGL
#define SDL_LEAN_AND_MEAN 1
#define SDL_VIDEO_RENDER_SW 1
#define SDL_HAVE_BLIT_AUTO 1
#undef HAVE_SSCANF
#undef HAVE_VSSCANF
#undef HAVE_ATOF
#undef HAVE_STRTOD
#undef HAVE_ICONV
#undef HAVE_ICONV_H
#endif
HEADER
}

build_web() {
  local sources objects patch tree=$dir/build/tree
  # SDL2's sources, copied so that the patches stay this build's own (each
  # patch says why it is there).
  mkdir -p "$tree" "$dir/install/lib/cmake/SDL2" "$dir/install/include"
  cp -r "$source/src" "$source/include" "$tree"
  cp -r "$source/include" "$dir/install/include/SDL2"
  for patch in "${patches[@]}"; do
    logged "$log" patch -d "$tree" -p1 --no-backup-if-mismatch -i "$patch"
  done
  lean_config >"$dir/install/include/SDL2/SDL_config.h"
  mapfile -t sources < <(source=$tree web_sources)
  printf '%s\n' "${sources[@]}" >"$dir/build/sources"
  (cd "$dir/build" && xargs -d '\n' -n 1 dirname <sources | sort -u | xargs -d '\n' mkdir -p)
  # Built for size, as bitcode, so that the program's link optimises SDL2
  # and Quorvel as one; with bulk memory, SDL2's fills and copies are the
  # browser's own memset and memcpy, not loops.
  (cd "$tree/src" && logged "$log" xargs -a "$dir/build/sources" -d '\n' -P "$(nproc)" -I{} \
    emcc -c -Oz -flto -mbulk-memory -w "$(prefix_map "$tree")" \
    -I"$dir/install/include/SDL2" {} -o "$dir/build/{}.o")
  objects=("${sources[@]/#/$dir/build/}")
  logged "$log" emar rcsD "$dir/install/lib/libSDL2.a" "${objects[@]/%/.o}"
  # What find_package(SDL2 CONFIG) expects of SDL2's own CMake files: the
  # static library as SDL2::SDL2, its headers both as <SDL.h> and <SDL2/SDL.h>.
  cat >"$dir/install/lib/cmake/SDL2/SDL2Config.cmake" <<CMAKE
set(SDL2_VERSION "${version%%+*}")
get_filename_component(_sdl2_prefix "\${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
if(NOT TARGET SDL2::SDL2)
  add_library(SDL2::SDL2 STATIC IMPORTED)
  set_target_properties(SDL2::SDL2 PROPERTIES
    IMPORTED_LOCATION "\${_sdl2_prefix}/lib/libSDL2.a"
    INTERFACE_INCLUDE_DIRECTORIES "\${_sdl2_prefix}/include;\${_sdl2_prefix}/include/SDL2")
endif()
set(SDL2_FOUND TRUE)
CMAKE
  echo "${#sources[@]} SDL2 sources compiled for the web" >>"$log"
  fetch_closure
}

declare -F "build_$platform" >/dev/null || fail "no recipe here builds SDL2 for the row $platform"
"build_$platform"
touch "$stamp"
