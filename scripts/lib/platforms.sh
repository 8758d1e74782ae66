# shellcheck shell=bash disable=SC2154 # quorvel_root is common.sh's, or install-deps.sh's
# The platforms, one row each: how each is built, what its build needs, what
# it makes and which checker takes each artifact. Everything that builds or
# checks a platform reads it here: scripts/release.sh (every row it ships,
# and --verify, which matches each file to its row by its name),
# scripts/install-deps.sh (each row's packages), scripts/test.sh (each row's
# test) and the platforms' tests. A new platform is a row here and its preset
# in CMakePresets.json; a new kind of artifact also a checker in
# tests/artifacts. Sourced; the functions below want scripts/lib/common.sh
# sourced first, the table itself nothing.
#
#   name       as release.sh --platforms and test.sh's steps call it
#   preset     the CMake preset that builds it (scripts/pack.sh PRESET)
#   cache      what its build takes from outside the tree, made once by a
#              builder in scripts/caches: `sysroot` (Debian's own libraries
#              of its architecture, which its programs also run on under
#              qemu), `sdl2` (SDL2 built from Debian's source for it), or -
#   group      the scripts/install-deps.sh group of its build
#   packages   the Debian packages its build needs beyond its group's, or -
#   ships      yes when a release ships it; no for a platform that is built
#              and checked only (s390x, for its byte order)
#   test       its test in tests/platforms, given the row's name, or - when
#              the test command's packages step checks it
#   artifacts  each file it makes, as a pattern of its name, with the
#              checker that takes it (tests/artifacts/CHECKER.sh)
# The rows are in the order of the test command's steps.
platform_table='
amd64   release -       test    -                          yes -              quorvel_*_amd64.deb:deb quorvel-*-Linux-amd64.tar.gz:tarball
windows windows sdl2    windows g++-mingw-w64-x86-64-win32 yes windows.sh     quorvel-*-windows-x86_64.zip:windows-zip
web     web     sdl2    web     emscripten                 yes web.sh         quorvel-*-web.zip:web-zip
arm64   arm64   sysroot cross   g++-aarch64-linux-gnu      yes debian-arch.sh quorvel_*_arm64.deb:deb quorvel-*-Linux-arm64.tar.gz:tarball
armhf   armhf   sysroot cross   g++-arm-linux-gnueabihf    yes debian-arch.sh quorvel_*_armhf.deb:deb quorvel-*-Linux-armhf.tar.gz:tarball
i386    i386    sysroot cross   g++-i686-linux-gnu         yes debian-arch.sh quorvel_*_i386.deb:deb quorvel-*-Linux-i386.tar.gz:tarball
s390x   s390x   sysroot cross   g++-s390x-linux-gnu        no  debian-arch.sh quorvel_*_s390x.deb:deb quorvel-*-Linux-s390x.tar.gz:tarball
'

# platform_names [COLUMN=VALUE]: the names of the rows, in the table's
# order, or of those whose column has that value (platform_names ships=yes).
# shellcheck disable=SC2120 # most callers want every row
platform_names() {
  local name preset cache group packages ships test artifacts
  while read -r name preset cache group packages ships test artifacts; do
    [ -n "$name" ] || continue
    case "${1:-}" in
      '') ;;
      cache=*) [ "$cache" = "${1#*=}" ] || continue ;;
      group=*) [ "$group" = "${1#*=}" ] || continue ;;
      ships=*) [ "$ships" = "${1#*=}" ] || continue ;;
      *) fail "platform_names: no such column test: $1" ;;
    esac
    echo "$name"
  done <<<"$platform_table"
}

# row NAME: puts the row's columns in row_preset, row_cache, row_group,
# row_packages (an array), row_ships, row_test and row_artifacts (an array
# of PATTERN:CHECKER); fails on a name the table lacks.
# shellcheck disable=SC2034
row() {
  local name preset cache group packages ships test artifacts
  while read -r name preset cache group packages ships test artifacts; do
    [ "$name" = "$1" ] || continue
    row_preset=$preset row_cache=$cache row_group=$group row_ships=$ships row_test=$test
    row_packages=()
    [ "$packages" = - ] || read -r -a row_packages <<<"$packages"
    read -r -a row_artifacts <<<"$artifacts"
    return 0
  done <<<"$platform_table"
  # shellcheck disable=SC2119 # every row
  fail "no such platform: $1 (the platforms are: $(platform_names | tr '\n' ' '))"
}

# row_of_artifact FILE: loads the row whose artifacts' patterns match the
# file's name (row NAME), and puts its name in `artifact_row` and the checker
# that takes the file in `artifact_checker`; returns 1 if no row matches.
# shellcheck disable=SC2034
row_of_artifact() {
  local file name pair
  file=$(basename "$1")
  # shellcheck disable=SC2119 # every row
  for name in $(platform_names); do
    row "$name"
    for pair in "${row_artifacts[@]}"; do
      # shellcheck disable=SC2053 # the pattern is the table's own
      if [[ $file == ${pair%:*} ]]; then
        artifact_row=$name artifact_checker=${pair##*:}
        return 0
      fi
    done
  done
  return 1
}

# check_packed: each artifact in `packed` checked by the checker that its
# row names, as a user gets it.
check_packed() {
  local file
  for file in "${packed[@]}"; do
    row_of_artifact "$file" || fail "$(basename "$file"): no row of the platforms' table makes it"
    "$(checker_script "$artifact_checker")" "$file"
  done
}

# The picture checker, which the checkers compare what they see with: built
# from the program's own constants, the picture's size and colours, by the
# preset `checker`, with nothing but what the program itself needs.
picture_checker_path=$quorvel_root/build/checker/tests/support/quorvel_check_picture

# picture_checker_built: builds it (a second build finds it made) and
# exports its path as QUORVEL_PICTURE_CHECKER for the checkers run next.
picture_checker_built() {
  local log
  log=$(mktemp)
  on_exit rm -f "$log"
  (
    cd "$quorvel_root" || exit
    [ -f build/checker/CMakeCache.txt ] || logged "$log" cmake --preset checker
    logged "$log" cmake --build --preset checker
  )
  export QUORVEL_PICTURE_CHECKER=$picture_checker_path
}

# checker_script CHECKER: the path of the checker of that name.
checker_script() { echo "$quorvel_root/tests/artifacts/$1.sh"; }

# Where the caches are made and found: build/ of the checkout, or the
# directory QUORVEL_CACHES names (release.sh --caches gives it to what it runs).
quorvel_caches=${QUORVEL_CACHES:-$quorvel_root/build}

# cache_of NAME [CACHES]: puts in `cache_builder` the command that makes row
# NAME's cache (empty for none), in `cache_settings` the CMake settings that
# point its preset at it, and in `cache_runtime` what running its programs
# needs of it here (the sysroot, for qemu), or nothing.
# shellcheck disable=SC2034
cache_of() {
  local name=$1 caches=${2:-$quorvel_caches}
  row "$name"
  cache_builder=() cache_settings=() cache_runtime=
  case "$row_cache" in
    -) ;;
    sysroot)
      cache_builder=(scripts/caches/debian-sysroot.sh "$name" "$caches/sysroot-$name")
      cache_settings=(-DCMAKE_SYSROOT="$caches/sysroot-$name/sysroot")
      cache_runtime=$caches/sysroot-$name/sysroot
      ;;
    sdl2)
      cache_builder=(scripts/caches/sdl2.sh "$name" "$caches/$name-sdl2")
      cache_settings=(-DSDL2_DIR="$caches/$name-sdl2/install/lib/cmake/SDL2")
      ;;
    *) fail "row $name: no builder for the cache '$row_cache'" ;;
  esac
}

# pack_row NAME BUILD_DIR [CMAKE_ARGUMENT...]: row NAME's cache made (by the
# builders of the tree in $pack_root, this one by default), then the
# platform built and packed through its preset in BUILD_DIR; puts the paths
# of the artifacts made in the array `packed`, and fails unless each of the
# row's artifacts is among them. The row and cache_of's settings stay loaded
# for the caller's own builds. The cache builder's output goes to the file
# pack_log when it is set.
# shellcheck disable=SC2034
pack_row() {
  local name=$1 build=$2 root=${pack_root:-$quorvel_root} pair made file list
  shift 2
  lap_start=$SECONDS
  cache_of "$name"
  if [ ${#cache_builder[@]} -gt 0 ]; then
    if [ -n "${pack_log:-}" ]; then
      logged "$pack_log" "$root/${cache_builder[0]}" "${cache_builder[@]:1}"
    else
      "$root/${cache_builder[0]}" "${cache_builder[@]:1}"
    fi
    lap "$name: its $row_cache"
  fi
  list=$("$root/scripts/pack.sh" "$row_preset" "$build" "${cache_settings[@]}" "$@")
  mapfile -t packed <<<"$list"
  for pair in "${row_artifacts[@]}"; do
    made=false
    for file in "${packed[@]}"; do
      # shellcheck disable=SC2053 # the pattern is the table's own
      [[ $(basename "$file") != ${pair%:*} ]] || made=true
    done
    [ "$made" = true ] || fail "$name: no ${pair%:*} among what $row_preset made: ${packed[*]:-nothing}"
  done
  lap "$name: built and packed"
}
