#!/usr/bin/env bash
# Makes a release of the commit checked out: builds every artifact the project
# ships from a clean copy of it into one directory, with SHA256SUMS beside
# them. Refuses a tree with uncommitted changes, since a release is of a
# commit. What it takes from outside the copy is made by the copy's own
# scripts from Debian's packages and kept in build/ for the next release:
# SDL2 for mingw-w64 and for emscripten (scripts/platforms/sdl2.sh, from
# Debian's source package) and each other architecture's sysroot
# (scripts/platforms/debian-sysroot.sh, Debian's own binary packages).
#   scripts/release.sh [--allow-dirty] [--platforms LIST] [OUTPUT_DIR]
#     LIST: any of amd64 arm64 armhf i386 windows web (default: all of them);
#     OUTPUT_DIR: dist by default
cd "$(dirname "$0")/.."
# shellcheck source=scripts/lib/common.sh
source scripts/lib/common.sh
allow_dirty=false
platforms="amd64 arm64 armhf i386 windows web"
while [ $# -gt 0 ]; do
  case "$1" in
    --allow-dirty) allow_dirty=true; shift ;;
    --platforms) platforms=$2; shift 2 ;;
    -*) echo "usage: $0 [--allow-dirty] [--platforms LIST] [OUTPUT_DIR]" >&2; exit 2 ;;
    *) break ;;
  esac
done
output=$(mkdir -p "${1:-dist}" && cd "${1:-dist}" && pwd)
jobs=$(nproc)
# Files and folders get the same modes whatever the builder's umask.
umask 022

if [ -n "$(git status --porcelain)" ] && [ "$allow_dirty" = false ]; then
  fail "the tree has uncommitted changes; commit them, or pass --allow-dirty for a local try"
fi
# Only what the platforms asked for need: amd64 is built with the test
# group's tools (fakeroot, dpkg-dev, git), the others with their own.
groups=(test)
for platform in $platforms; do
  case "$platform" in
    windows | web) groups+=("$platform") ;;
    arm64 | armhf | i386) groups+=(cross) ;;
  esac
done
scripts/install-deps.sh "${groups[@]}"

work=$(mktemp -d)
on_exit rm -rf "$work"
# A clean copy: the commit, plus (with --allow-dirty) the changes on top.
source=$work/source
git clone --quiet --no-local . "$source"
if [ "$allow_dirty" = true ]; then
  git ls-files -z --cached --others --exclude-standard | xargs -0 tar -c --ignore-failed-read -f - |
    tar -x -C "$source"
fi
rm -f "$output"/quorvel[-_]* "$output/SHA256SUMS"

# packages NAME CMAKE_ARGUMENTS...: configures, builds and packs the copy in
# a build directory of that name, and puts what CPack made in the output.
packages() {
  local name=$1 log=$work/$1.log
  shift
  logged "$log" cmake -S "$source" -B "$work/$name" "$@"
  logged "$log" cmake --build "$work/$name" --parallel "$jobs"
  # Under fakeroot the archives record every file as root's, as the Debian
  # package does, whoever builds them.
  (cd "$work/$name" && logged "$log" fakeroot cpack)
  find "$work/$name" -maxdepth 1 -type f \( -name '*.deb' -o -name '*.tar.gz' -o -name '*.zip' \) \
    -exec cp {} "$output/" \;
  lap "$name"
}

for platform in $platforms; do
  case "$platform" in
    amd64) packages amd64 ;;
    windows)
      logged "$work/windows.log" "$source/scripts/platforms/sdl2.sh" windows build/windows-sdl2
      packages windows -DCMAKE_TOOLCHAIN_FILE="$source/cmake/toolchains/x86_64-w64-mingw32.cmake" \
        -DSDL2_DIR="$PWD/build/windows-sdl2/install/lib/cmake/SDL2"
      ;;
    web)
      logged "$work/web.log" "$source/scripts/platforms/sdl2.sh" web build/web-sdl2
      packages web -DCMAKE_TOOLCHAIN_FILE="$source/cmake/toolchains/emscripten.cmake" \
        -DSDL2_DIR="$PWD/build/web-sdl2/install/lib/cmake/SDL2"
      ;;
    arm64 | armhf | i386)
      logged "$work/$platform.log" "$source/scripts/platforms/debian-sysroot.sh" "$platform" \
        "build/sysroot-$platform"
      packages "$platform" -DCMAKE_TOOLCHAIN_FILE="$source/cmake/toolchains/debian-cross.cmake" \
        -DQUORVEL_DEBIAN_ARCH="$platform" -DCMAKE_SYSROOT="$PWD/build/sysroot-$platform/sysroot"
      ;;
    *) fail "no such platform: $platform (amd64, arm64, armhf, i386, windows, web)" ;;
  esac
done

(cd "$output" && sha256sum -- quorvel[-_]* >SHA256SUMS)
echo "release of $(git rev-parse --short HEAD)$([ -n "$(git status --porcelain)" ] && echo ' with uncommitted changes') in $output:"
cat "$output/SHA256SUMS"
echo "=> $(wc -l <"$output/SHA256SUMS") artifacts with SHA256SUMS in $output"
