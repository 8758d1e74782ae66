#!/usr/bin/env bash
# Makes a release of the commit checked out: builds every artifact the project
# ships from a clean copy of it (the Debian package, the Linux tarball and the
# Windows ZIP) into one directory, with SHA256SUMS beside them. Refuses a tree
# with uncommitted changes, since a release is of a commit.
#   scripts/release.sh [--allow-dirty] [OUTPUT_DIR]   (default: dist)
set -euo pipefail
cd "$(dirname "$0")/.."
allow_dirty=false
if [ "${1:-}" = --allow-dirty ]; then allow_dirty=true; shift; fi
output=$(mkdir -p "${1:-dist}" && cd "${1:-dist}" && pwd)

if [ -n "$(git status --porcelain)" ] && [ "$allow_dirty" = false ]; then
  echo "the tree has uncommitted changes; commit them, or pass --allow-dirty for a local try" >&2
  exit 1
fi
scripts/install-deps.sh test
scripts/install-deps.sh platforms
scripts/platforms/windows-sdl2.sh build/windows-sdl2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A clean copy: the commit, plus (with --allow-dirty) the changes on top.
git clone --quiet --no-local . "$work/source"
if [ "$allow_dirty" = true ]; then
  git ls-files -z --cached --others --exclude-standard | xargs -0 tar -c --ignore-failed-read -f - |
    tar -x -C "$work/source"
fi
cmake -S "$work/source" -B "$work/linux" >"$work/linux.log" 2>&1
cmake --build "$work/linux" --parallel "$(nproc)" >>"$work/linux.log" 2>&1
(cd "$work/linux" && cpack) >>"$work/linux.log" 2>&1 || { cat "$work/linux.log"; exit 1; }
cmake -S "$work/source" -B "$work/windows" \
  -DCMAKE_TOOLCHAIN_FILE="$work/source/cmake/toolchains/x86_64-w64-mingw32.cmake" \
  -DSDL2_DIR="$PWD/build/windows-sdl2/install/lib/cmake/SDL2" >"$work/windows.log" 2>&1
cmake --build "$work/windows" --parallel "$(nproc)" >>"$work/windows.log" 2>&1
(cd "$work/windows" && cpack) >>"$work/windows.log" 2>&1 || { cat "$work/windows.log"; exit 1; }

rm -f "$output"/quorvel[-_]* "$output/SHA256SUMS"
cp "$work"/linux/quorvel_*.deb "$work"/linux/quorvel-*.tar.gz "$work"/windows/quorvel-*.zip "$output/"
(cd "$output" && sha256sum -- quorvel[-_]* >SHA256SUMS)
echo "release of $(git rev-parse --short HEAD)$([ -n "$(git status --porcelain)" ] && echo ' with uncommitted changes') in $output:"
(cd "$output" && cat SHA256SUMS)
