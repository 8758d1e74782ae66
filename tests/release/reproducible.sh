#!/usr/bin/env bash
# Builds the packages twice from the same source, in two directories of
# different names a few seconds apart, with plain cmake and cpack and nothing
# set in the environment, and compares them byte for byte. A difference is
# named by file and by the archive members that differ.
#   reproducible.sh [--windows SDL2_PREFIX]   also the Windows ZIP, against the
#     SDL2 that scripts/platforms/windows-sdl2.sh installed under that prefix
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
windows_sdl2=
[ "${1:-}" = --windows ] && windows_sdl2=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unset SOURCE_DATE_EPOCH

# A clone for the commit history, then the working tree on top of it, so that
# what is checked is the source as it stands, changes included.
copy_source() {
  git clone --quiet --no-local "$here" "$1"
  (cd "$here" && git ls-files -z --cached --others --exclude-standard |
    xargs -0 tar -c --ignore-failed-read -f -) | tar -x -C "$1"
}

build() {
  local source=$1 out=$2
  cmake -S "$source" -B "$source/build" >"$out.log" 2>&1
  cmake --build "$source/build" --parallel "$(nproc)" >>"$out.log" 2>&1
  (cd "$source/build" && cpack) >>"$out.log" 2>&1
  mkdir -p "$out"
  cp "$source"/build/quorvel_*.deb "$source"/build/quorvel-*.tar.gz "$out/"
  if [ -n "$windows_sdl2" ]; then
    cmake -S "$source" -B "$source/build-windows" \
      -DCMAKE_TOOLCHAIN_FILE="$source/cmake/toolchains/x86_64-w64-mingw32.cmake" \
      -DSDL2_DIR="$windows_sdl2/lib/cmake/SDL2" >>"$out.log" 2>&1
    cmake --build "$source/build-windows" --parallel "$(nproc)" >>"$out.log" 2>&1
    (cd "$source/build-windows" && cpack) >>"$out.log" 2>&1
    cp "$source"/build-windows/quorvel-*.zip "$out/"
  fi
}

# The members of an archive, with their sizes, modes and times, one a line.
members() {
  case "$1" in
    *.deb) for part in $(ar t "$1"); do
        echo "$part"
        case "$part" in *.tar.*) ar p "$1" "$part" | tar --full-time -tvaf - 2>/dev/null ||
          ar p "$1" "$part" | tar --full-time -tvzf - 2>/dev/null || true ;; esac
      done ;;
    *.tar.gz) tar --full-time -tvzf "$1" ;;
    *.zip) unzip -Z -l "$1" ;;
  esac
}

copy_source "$work/first"
copy_source "$work/a-second-source-tree"
build "$work/first" "$work/out1"
sleep 2
build "$work/a-second-source-tree" "$work/out2"

status=0
for made in "$work"/out1/*; do
  name=$(basename "$made")
  other="$work/out2/$name"
  if [ ! -f "$other" ]; then
    echo "$name: made by the first build only"
    status=1
  elif ! cmp -s "$made" "$other"; then
    echo "$name differs between the two builds: $(cmp "$made" "$other" | head -n 1)"
    diff <(members "$made") <(members "$other") | head -n 20 || true
    status=1
  fi
done
# Nothing of where or by whom it was built may show in what ships: not in the
# archives, nor in any file they hold. (Every package records its files as
# root's, so that name is no trace.)
traces=("$work" "$(hostname)")
[ "$(id -un)" = root ] || traces+=("$(id -un)")
for made in "$work"/out1/* "$work"/out2/*; do
  unpacked="$work/unpacked/$(basename "$(dirname "$made")")/$(basename "$made")"
  mkdir -p "$unpacked"
  case "$made" in
    *.deb) dpkg-deb -R "$made" "$unpacked" ;;
    *.tar.gz) tar -xzf "$made" -C "$unpacked" ;;
    *.zip) (cd "$unpacked" && unzip -q "$made") ;;
  esac
  for trace in "${traces[@]}"; do
    [ ${#trace} -ge 4 ] || continue
    if strings "$made" | grep -qF "$trace" || grep -rlaF "$trace" "$unpacked" >/dev/null; then
      echo "$(basename "$made") holds '$trace': $(grep -rlaF "$trace" "$unpacked" | head -n 3)"
      status=1
    fi
  done
done
[ "$status" -eq 0 ] || exit 1
(cd "$work/out1" && sha256sum -- *)
echo "=> $(find "$work/out1" -type f | wc -l) packages identical across two builds"
