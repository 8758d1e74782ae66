#!/usr/bin/env bash
# Builds SDL2 for 64-bit Windows with mingw-w64, as a static library, from
# Debian's own source package of the SDL2 this system has, and installs it
# under DIR/install (Debian ships no mingw build of SDL2). A second run finds
# the finished build and does nothing.
#   scripts/platforms/windows-sdl2.sh DIR
# shellcheck source=scripts/lib/common.sh
source "$(dirname "$0")/../lib/common.sh"
here=$quorvel_root
dir=$(mkdir -p "$1" && cd "$1" && pwd)
version=$(dpkg-query -W -f='${Version}' libsdl2-dev)
# A change to how it is built makes it anew.
recipe=$(cat "$0" "$here/cmake/toolchains/x86_64-w64-mingw32.cmake" | sha256sum | cut -c1-12)
stamp="$dir/install/.built-from-$version-$recipe"
[ -f "$stamp" ] && exit 0

rm -rf "$dir/source" "$dir/build" "$dir/install"
mkdir -p "$dir/download"
log=$dir/build.log
: >"$log"
(
  apt_dir="$dir/apt" apt_arch=$(dpkg --print-architecture)
  # shellcheck source=scripts/platforms/private-apt.sh
  source "$here/scripts/platforms/private-apt.sh"
  cd "$dir/download"
  apt-get source -qq --download-only "libsdl2=$version" >>"$log" 2>&1 ||
    fail "Debian's source package libsdl2 $version cannot be fetched: $(tail -n 3 "$log")"
)
logged "$log" dpkg-source --no-check -x "$dir/download/libsdl2_${version#*:}.dsc" "$dir/source"
# SDL2 records its source files' names (__FILE__) in its error checks: they
# are mapped to a fixed name, so that no builder's path is in what ships.
logged "$log" cmake -S "$dir/source" -B "$dir/build" \
  -DCMAKE_TOOLCHAIN_FILE="$here/cmake/toolchains/x86_64-w64-mingw32.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$dir/install" \
  -DCMAKE_C_FLAGS="-ffile-prefix-map=$dir/source=/usr/src/libsdl2-$version" \
  -DSDL_SHARED=OFF -DSDL_STATIC=ON -DSDL_TEST=OFF
logged "$log" cmake --build "$dir/build" --parallel "$(nproc)"
logged "$log" cmake --install "$dir/build"
touch "$stamp"
