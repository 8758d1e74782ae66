#!/usr/bin/env bash
# Builds SDL2 for 64-bit Windows with mingw-w64, as a static library, from
# Debian's own source package of the SDL2 this system has, and installs it
# under DIR/install (Debian ships no mingw build of SDL2). A second run finds
# the finished build and does nothing.
#   scripts/platforms/windows-sdl2.sh DIR
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
dir=$(mkdir -p "$1" && cd "$1" && pwd)
version=$(dpkg-query -W -f='${Version}' libsdl2-dev)
stamp="$dir/install/.built-from-$version"
[ -f "$stamp" ] && exit 0

rm -rf "$dir/source" "$dir/build" "$dir/install"
mkdir -p "$dir/download"
(
  apt_dir="$dir/apt" apt_arch=$(dpkg --print-architecture)
  # shellcheck source=scripts/platforms/private-apt.sh
  source "$here/scripts/platforms/private-apt.sh"
  cd "$dir/download"
  apt-get source -qq --download-only "libsdl2=$version" >/dev/null
)
dpkg-source --no-check -x "$dir/download/libsdl2_${version#*:}.dsc" "$dir/source" >/dev/null
cmake -S "$dir/source" -B "$dir/build" \
  -DCMAKE_TOOLCHAIN_FILE="$here/cmake/toolchains/x86_64-w64-mingw32.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$dir/install" \
  -DSDL_SHARED=OFF -DSDL_STATIC=ON -DSDL_TEST=OFF >"$dir/configure.log" 2>&1 ||
  { cat "$dir/configure.log"; exit 1; }
cmake --build "$dir/build" --parallel "$(nproc)" >"$dir/build.log" 2>&1 ||
  { tail -n 40 "$dir/build.log"; exit 1; }
cmake --install "$dir/build" >/dev/null
touch "$stamp"
