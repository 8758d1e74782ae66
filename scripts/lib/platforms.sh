# shellcheck shell=bash disable=SC2154 # quorvel_root is common.sh's
# The platforms, one row each: how each is built, what its build needs, what
# it makes and which checker takes each artifact. Everything that builds or
# checks a platform reads it here: scripts/release.sh (every row it ships,
# and --verify, which matches each file to its row by its name),
# scripts/install-deps.sh (each row's packages), scripts/test.sh (each row's
# test) and the platforms' tests. A new platform is a row here and its preset
# in CMakePresets.json; a new kind of artifact also a checker in
# checks/artifacts. Sourced after scripts/lib/common.sh.
#
# The first line names the columns:
#   name       as release.sh --platforms and test.sh's steps call it
#   preset     the CMake preset that builds it (scripts/pack.sh PRESET)
#   cache      what its build takes from outside the tree, made once by a
#              builder in scripts/caches: `sysroot` (Debian's own libraries
#              of its architecture, which its programs also run on under
#              qemu), `sdl2` (SDL2 built from Debian's source for it), or -
#   release    the Debian release its sysroot's libraries come from, and so
#              what its package depends on: `host` for this machine's own
#   group      the scripts/install-deps.sh group of its build
#   packages   the Debian packages its build needs beyond its group's, or -
#   ships      yes when a release ships it; no for a platform that is built
#              and checked only (s390x, for its byte order)
#   test       its test in tests/platforms, given the row's name, or - when
#              the test command's packages step checks it
#   artifacts  each file it makes, as a pattern of its name, with the
#              checker that takes it (checks/artifacts/CHECKER.sh)
# The rows are in the order of the test command's steps. The native row is
# named after this machine's architecture, as dpkg names it.
platform_table='
name    preset  cache   release group   packages                   ships test           artifacts
amd64   release -       host    test    -                          yes   -              quorvel_*_amd64.deb:deb quorvel-*-Linux-amd64.tar.gz:tarball
windows windows sdl2    host    windows g++-mingw-w64-x86-64-win32 yes   windows.sh     quorvel-*-windows-x86_64.zip:windows-zip
web     web     sdl2    host    web     emscripten                 yes   web.sh         quorvel-*-web.zip:web-zip
arm64   arm64   sysroot host    cross   g++-aarch64-linux-gnu      yes   debian-arch.sh quorvel_*_arm64.deb:deb quorvel-*-Linux-arm64.tar.gz:tarball
armhf   armhf   sysroot host    cross   g++-arm-linux-gnueabihf    yes   debian-arch.sh quorvel_*_armhf.deb:deb quorvel-*-Linux-armhf.tar.gz:tarball
i386    i386    sysroot host    cross   g++-i686-linux-gnu         yes   debian-arch.sh quorvel_*_i386.deb:deb quorvel-*-Linux-i386.tar.gz:tarball
ppc64el ppc64el sysroot host    cross   g++-powerpc64le-linux-gnu  yes   debian-arch.sh quorvel_*_ppc64el.deb:deb quorvel-*-Linux-ppc64el.tar.gz:tarball
riscv64 riscv64 sysroot trixie  cross   g++-riscv64-linux-gnu      yes   debian-arch.sh quorvel_*_riscv64.deb:deb quorvel-*-Linux-riscv64.tar.gz:tarball
s390x   s390x   sysroot host    cross   g++-s390x-linux-gnu        no    debian-arch.sh quorvel_*_s390x.deb:deb quorvel-*-Linux-s390x.tar.gz:tarball
'

# The columns, as the table's first line names them; the last takes the
# rest of its row.
read -r -a platform_columns <<<"$(grep -m 1 . <<<"$platform_table")"

# platform_rows: the table's rows without its header, one a line.
platform_rows() { grep . <<<"$platform_table" | tail -n +2; }

# row NAME ARRAY: fills the associative array ARRAY (declared by the caller,
# `local -A` or `declare -A`) with row NAME's columns, keyed by the header's
# names; fails on a name the table lacks. The lists (packages, artifacts)
# stay as the table writes them, words apart.
# shellcheck disable=SC2004,SC2034 # row_out is the caller's associative array
row() {
  local row_name=$1 row_line row_column
  local -a row_words
  local -n row_out=$2
  while read -r row_line; do
    read -r -a row_words <<<"$row_line"
    [ "${row_words[0]}" = "$row_name" ] || continue
    row_out=()
    for row_column in "${!platform_columns[@]}"; do
      if [ "$row_column" -eq $((${#platform_columns[@]} - 1)) ]; then
        row_out[${platform_columns[row_column]}]="${row_words[*]:row_column}"
      else
        row_out[${platform_columns[row_column]}]=${row_words[row_column]}
      fi
    done
    return 0
  done < <(platform_rows)
  fail "no such platform: $row_name (the platforms are: $(platform_names | tr '\n' ' '))"
}

# platform_names [COLUMN=VALUE]: the names of the rows, in the table's
# order, or of those whose column has that value (platform_names ships=yes).
# shellcheck disable=SC2120 # most callers want every row
platform_names() {
  local name column='' value='' i
  local -a words
  if [ $# -gt 0 ]; then
    column=${1%%=*} value=${1#*=}
    for i in "${!platform_columns[@]}"; do [ "${platform_columns[i]}" != "$column" ] || break; done
    [ "${platform_columns[i]}" = "$column" ] || fail "platform_names: no such column: $column"
  fi
  while read -r name; do
    read -r -a words <<<"$name"
    [ -z "$column" ] || [ "${words[i]}" = "$value" ] || continue
    echo "${words[0]}"
  done < <(platform_rows)
}

# name_matches FILE PATTERN: whether the file's name is one the table's
# pattern takes, the one way every reader of the table matches a name.
name_matches() {
  # shellcheck disable=SC2053 # the pattern is the table's own
  [[ $(basename "$1") == ${2%:*} ]]
}

# artifact_of FILE: prints the name of the row whose artifacts' patterns
# match the file's name, and the checker that takes it, as "ROW CHECKER";
# returns 1 if no row matches it, and fails if more than one does.
artifact_of() {
  local file=$1 name pair found=() pairs
  local -A each_row
  # shellcheck disable=SC2119 # every row
  for name in $(platform_names); do
    row "$name" each_row
    read -r -a pairs <<<"${each_row[artifacts]}"
    for pair in "${pairs[@]}"; do
      if name_matches "$file" "$pair"; then found+=("$name ${pair##*:}"); fi
    done
  done
  [ ${#found[@]} -le 1 ] || fail "$(basename "$file") is matched by more than one row: ${found[*]}"
  [ ${#found[@]} -eq 1 ] || return 1
  echo "${found[0]}"
}

# check_artifacts FILE...: each artifact checked by the checker that its row
# names, as a user gets it.
check_artifacts() {
  local file found
  for file in "$@"; do
    found=$(artifact_of "$file") || fail "$(basename "$file"): no row of the platforms' table makes it"
    "$(checker_script "${found#* }")" "$file"
  done
}

# need_row NAME: fails at once, naming the install group, unless every
# package that row NAME's build needs beyond its group's is installed.
need_row() {
  local package packages
  local -A needed_row
  row "$1" needed_row
  [ "${needed_row[packages]}" = - ] && return 0
  read -r -a packages <<<"${needed_row[packages]}"
  for package in "${packages[@]}"; do
    package_installed "$package" ||
      fail "$package is missing: install it (scripts/install-deps.sh ${needed_row[group]} does)"
  done
}

# The picture checker, which the checkers compare what they see with: built
# from the program's own constants, the picture's size and colours, by the
# preset `checker`, with nothing but what the program itself needs.
picture_checker_path=$quorvel_root/build/checker/checks/picture/quorvel_check_picture

# picture_checker_built: builds it (a second build finds it made) and
# exports its path as QUORVEL_PICTURE_CHECKER for the checkers run next.
picture_checker_built() {
  local log
  log=$(mktemp)
  on_exit rm -f "$log"
  (
    cd "$quorvel_root" || exit
    # Two scripts of one checkout (a test step and a release's --verify)
    # build it one at a time; the lock goes with this subshell.
    mkdir -p build
    cache_lock "$quorvel_root/build/checker"
    [ -f build/checker/CMakeCache.txt ] || logged "$log" cmake --preset checker
    logged "$log" cmake --build --preset checker
  )
  export QUORVEL_PICTURE_CHECKER=$picture_checker_path
}

# checker_script CHECKER: the path of the checker of that name.
checker_script() { echo "$quorvel_root/checks/artifacts/$1.sh"; }

# Where the caches are made and found: build/ of the checkout, or the
# directory QUORVEL_CACHES names (release.sh --caches gives it to what it runs).
quorvel_caches=${QUORVEL_CACHES:-$quorvel_root/build}

# cache_of NAME ARRAY [CACHES]: fills the associative array ARRAY with what
# row NAME's cache is: `builder` (the command
# that makes it, as words, empty for none), `setting` (the CMake setting
# that points the row's preset at it), and `runtime` (what running its
# programs needs of it here: the sysroot, for qemu), each empty for none.
# The presets' own defaults are these paths under build/, which the
# platforms' table test holds them to.
# shellcheck disable=SC2034 # cache_out is the caller's array
cache_of() {
  local name=$1 caches=${3:-$quorvel_caches} release
  local -A cached_row
  local -n cache_out=$2
  row "$name" cached_row
  cache_out=([builder]="" [setting]="" [runtime]="")
  release=${cached_row[release]}
  [ "$release" != host ] || release=
  case "${cached_row[cache]}" in
    -) ;;
    sysroot)
      cache_out[builder]="scripts/caches/debian-sysroot.sh $name $caches/sysroot-$name $release"
      cache_out[setting]=-DCMAKE_SYSROOT=$caches/sysroot-$name/sysroot
      cache_out[runtime]=$caches/sysroot-$name/sysroot
      ;;
    sdl2)
      cache_out[builder]="scripts/caches/sdl2.sh $name $caches/$name-sdl2"
      cache_out[setting]=-DSDL2_DIR=$caches/$name-sdl2/install/lib/cmake/SDL2
      ;;
    *) fail "row $name: no builder for the cache '${cached_row[cache]}'" ;;
  esac
}

# cache_made NAME [ROOT]: row NAME's cache made by the builder of the tree
# ROOT (this one by default); its output goes to stdout.
cache_made() {
  local -A made_cache
  local -a builder
  cache_of "$1" made_cache
  [ -n "${made_cache[builder]}" ] || return 0
  read -r -a builder <<<"${made_cache[builder]}"
  "${2:-$quorvel_root}/${builder[0]}" "${builder[@]:1}"
}

# pack_row NAME BUILD_DIR ARRAY [CMAKE_ARGUMENT...]: row NAME's cache made
# (by the builders of the tree in $pack_root, this one by default), then the
# platform built and packed through its preset in BUILD_DIR; puts the paths
# of the artifacts made in the array ARRAY, and fails unless each of the
# row's artifacts is among them. The cache builder's output goes to the file
# pack_log when it is set.
# shellcheck disable=SC2034 # lap_start is common.sh's lap timer
pack_row() {
  local name=$1 build=$2 root=${pack_root:-$quorvel_root} pair made file list pairs
  local -A packed_row packed_cache
  local -n packed_out=$3
  shift 3
  row "$name" packed_row
  cache_of "$name" packed_cache
  lap_start=$SECONDS
  if [ -n "${packed_cache[builder]}" ]; then
    if [ -n "${pack_log:-}" ]; then
      logged "$pack_log" cache_made "$name" "$root"
    else
      cache_made "$name" "$root"
    fi
    lap "$name: its ${packed_row[cache]}"
  fi
  list=$("$root/scripts/pack.sh" "${packed_row[preset]}" "$build" ${packed_cache[setting]:+"${packed_cache[setting]}"} "$@")
  mapfile -t packed_out <<<"$list"
  read -r -a pairs <<<"${packed_row[artifacts]}"
  for pair in "${pairs[@]}"; do
    made=false
    for file in "${packed_out[@]}"; do
      if name_matches "$file" "$pair"; then made=true; fi
    done
    [ "$made" = true ] || fail "$name: no ${pair%:*} among what ${packed_row[preset]} made: ${packed_out[*]:-nothing}"
  done
  lap "$name: built and packed"
}
