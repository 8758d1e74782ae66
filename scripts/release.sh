#!/usr/bin/env bash
# Makes a release of the commit checked out: builds every artifact the project
# ships from a clean copy of it, each platform through its preset and packed
# the one way the checks pack it (scripts/pack.sh), into one directory with
# SHA256SUMS beside them, then verifies that directory as a user gets it.
# Refuses a tree with uncommitted changes, since a release is of a commit.
# What it takes from outside the copy is made by the copy's own scripts from
# Debian's packages and kept in build/ for the next release: SDL2 for
# mingw-w64 and for emscripten (scripts/platforms/sdl2.sh, from Debian's
# source package) and each other architecture's sysroot
# (scripts/platforms/debian-sysroot.sh, Debian's own binary packages).
#   scripts/release.sh [--allow-dirty] [--no-verify] [--platforms LIST]
#                      [--caches DIR] [OUTPUT_DIR]
#     LIST: any of amd64 arm64 armhf i386 windows web (default: all of them);
#     DIR: where the caches are kept and found (build by default);
#     OUTPUT_DIR: dist by default
#   scripts/release.sh --verify DIR
#     checks a release directory, such as a downloaded dist/: SHA256SUMS
#     holds and lists every artifact, and each artifact passes its platform's
#     checks from its own bytes (tests/release/check-deb.sh and
#     check-tarball.sh, tests/platforms/windows.sh ZIP and web.sh ZIP); one
#     line per artifact, and a failure names the artifact and what is wrong.
cd "$(dirname "$0")/.."
# shellcheck source=scripts/lib/common.sh
source scripts/lib/common.sh
usage="usage: $0 [--allow-dirty] [--no-verify] [--platforms LIST] [--caches DIR] [OUTPUT_DIR] | --verify DIR"
allow_dirty=false
verify_output=true
verify_only=
platforms="${release_platforms[*]}"
caches=build
while [ $# -gt 0 ]; do
  case "$1" in
    --allow-dirty) allow_dirty=true; shift ;;
    --no-verify) verify_output=false; shift ;;
    --platforms) platforms=$2; shift 2 ;;
    --caches) caches=${2:?$usage}; shift 2 ;;
    --verify) verify_only=${2:?$usage}; shift 2 ;;
    -*) echo "$usage" >&2; exit 2 ;;
    *) break ;;
  esac
done
work=$(mktemp -d)
on_exit rm -rf "$work"

# verify DIR: every artifact in DIR checked from its own bytes, one line
# each; fails naming every artifact that did not pass, with its log kept
# beside DIR.
verify() {
  local dir=$1 listed present file check log passed=0 failed=() groups=(test)
  [ -f "$dir/SHA256SUMS" ] || fail "$dir has no SHA256SUMS"
  (cd "$dir" && sha256sum --check --strict --quiet SHA256SUMS) >"$work/sums.log" 2>&1 ||
    fail "SHA256SUMS does not hold in $dir: $(tr '\n' ' ' <"$work/sums.log")"
  listed=$(awk '{print $2}' "$dir/SHA256SUMS" | LC_ALL=C sort)
  present=$(find "$dir" -maxdepth 1 -type f ! -name SHA256SUMS -printf '%f\n' | LC_ALL=C sort)
  [ "$listed" = "$present" ] || fail "SHA256SUMS does not list exactly the files in $dir:" \
    "$(diff <(echo "$listed") <(echo "$present") | sed -n 's/^</listed, missing:/p; s/^>/unlisted:/p' |
      tr '\n' ' ')"
  for file in $listed; do
    case "$file" in
      *-windows-*.zip) groups+=(windows) ;;
      *-web.zip) groups+=(web) ;;
      *_amd64.deb | *-Linux-amd64.tar.gz) ;;
      *) groups+=(cross) ;;
    esac
  done
  logged "$work/deps.log" scripts/install-deps.sh "${groups[@]}"
  for file in $listed; do
    case "$file" in
      quorvel_*.deb) check=tests/release/check-deb.sh ;;
      quorvel-*-Linux-*.tar.gz) check=tests/release/check-tarball.sh ;;
      quorvel-*-windows-*.zip) check=tests/platforms/windows.sh ;;
      quorvel-*-web.zip) check=tests/platforms/web.sh ;;
      *) fail "$file: no check for this kind of artifact" ;;
    esac
    log=$work/verify-$file.log
    if "$check" "$dir/$file" >"$log" 2>&1 </dev/null; then
      echo "ok     $file: $(sed -n 's/^=> //p' "$log" | tail -n 1)"
      passed=$((passed + 1))
    else
      cp "$log" "$dir.verify-$file.log"
      echo "FAILED $file: $(grep -v '^---' "$log" | tail -n 1) (log: $dir.verify-$file.log)"
      failed+=("$file")
    fi
  done
  [ ${#failed[@]} -eq 0 ] ||
    fail "${#failed[@]} of $((passed + ${#failed[@]})) artifacts failed their checks: ${failed[*]}"
  echo "=> $passed artifacts verified from their own bytes in $dir; SHA256SUMS holds"
}

if [ -n "$verify_only" ]; then
  [ -d "$verify_only" ] || fail "no such directory: $verify_only"
  verify "$(cd "$verify_only" && pwd)"
  exit 0
fi

output=$(mkdir -p "${1:-dist}" && cd "${1:-dist}" && pwd)
caches=$(mkdir -p "$caches" && cd "$caches" && pwd)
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

# A clean copy: the commit, plus (with --allow-dirty) the changes on top;
# without it there are none.
source=$work/source
clone_copy "$source"
rm -f "$output"/quorvel[-_]* "$output/SHA256SUMS"

# packages PLATFORM PRESET CMAKE_ARGUMENT...: the copy's platform built and
# packed through its preset, with the caches' places given on top, and what
# it made put in the output.
packages() {
  local platform=$1 preset=$2 artifacts
  shift 2
  artifacts=$("$source/scripts/pack.sh" "$preset" "$work/$platform" "$@")
  [ -n "$artifacts" ] || fail "$platform: nothing was made"
  xargs -d '\n' cp -t "$output/" <<<"$artifacts"
  lap "$platform"
}

for platform in $platforms; do
  case "$platform" in
    amd64) packages amd64 release ;;
    windows | web)
      logged "$work/$platform.log" "$source/scripts/platforms/sdl2.sh" "$platform" \
        "$caches/$platform-sdl2"
      packages "$platform" "$platform" \
        -DSDL2_DIR="$caches/$platform-sdl2/install/lib/cmake/SDL2"
      ;;
    arm64 | armhf | i386)
      logged "$work/$platform.log" "$source/scripts/platforms/debian-sysroot.sh" "$platform" \
        "$caches/sysroot-$platform"
      packages "$platform" "$platform" -DCMAKE_SYSROOT="$caches/sysroot-$platform/sysroot"
      ;;
    *) fail "no such platform: $platform (${release_platforms[*]})" ;;
  esac
done

# Listed in one order whatever the locale's collation.
(cd "$output" && export LC_ALL=C && sha256sum -- quorvel[-_]* >SHA256SUMS)
echo "release of $(git rev-parse --short HEAD)$([ -n "$(git status --porcelain)" ] && echo ' with uncommitted changes') in $output:"
cat "$output/SHA256SUMS"
if [ "$verify_output" = true ]; then
  verify "$output"
else
  echo "=> $(wc -l <"$output/SHA256SUMS") artifacts with SHA256SUMS in $output, not verified"
fi
