# shellcheck shell=bash
# The platforms' table, as the scripts read it. Its one copy is
# CMakePresets.json: each configure preset with a "quorvel.org/platform"
# vendor field is a row, and the preset itself says how the row is built,
# where its cache lies and which Debian release its libraries come from
# (the file's own vendor field names the row's fields). Everything that
# builds or checks a platform reads it here: scripts/release.sh (every row
# it ships, and --verify, which matches each file to its row by its name),
# scripts/install-deps.sh (each row's packages), scripts/test.sh (each
# row's test) and the platforms' tests. A new platform is a preset; a new
# kind of artifact also a checker in checks/artifacts. jq reads the table
# (scripts/install-deps.sh tools).
#   platform_rows                    the rows, one JSON object a line
#   platform_names [FIELD=VALUE]     the rows' names, in the table's order
#   platform_names_tested            those with a test of their own
#   platform_field NAME FIELD        one field of a row (lists words apart)
#   artifact_of FILE                 "ROW CHECKER ARGUMENT..." of its row
#   cache_dir, cache_setting, cache_runtime, cache_made NAME [CACHES]
#   sysroot_release RELEASE          the release a row's sysroot takes here
#   check_artifacts FILE...          each artifact through its checker
#   pack_row NAME BUILD_DIR ARRAY ROOT LOG [CMAKE_ARGUMENT...]

if [ -z "${quorvel_root:-}" ]; then
  # shellcheck source=scripts/lib/common.sh
  source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
fi
platform_presets=$quorvel_root/CMakePresets.json

# platform_rows [CACHES]: each row with every field it has, resolved through
# the presets it inherits, ${sourceDir}/build in its cache's place replaced
# by CACHES (the caches' place, build/ of the checkout by default) and
# ${presetName} by its preset's name. A field a row lacks is null, for the
# table's test to name.
platform_rows() {
  command -v jq >/dev/null || fail "jq is missing, which reads the platforms' table:" \
    "install the Debian package jq (scripts/install-deps.sh tools does)"
  jq -c --arg root "$quorvel_root" --arg caches "${1:-${QUORVEL_CACHES:-$quorvel_root/build}}" \
    --arg host "$(dpkg --print-architecture)" --arg shipped "$(shipped_release)" '
    . as $all
    | def preset($n): first($all.configurePresets[] | select(.name == $n));
      def resolved: if .inherits then ((preset(.inherits) | resolved) * del(.inherits)) else . end;
      def filled($p): gsub("\\$\\{sourceDir\\}/build"; $caches) | gsub("\\$\\{sourceDir\\}"; $root)
        | gsub("\\$\\{presetName\\}"; $p);
    $all.configurePresets[] | select(.vendor."quorvel.org/platform")
    | .name as $p | resolved | .vendor."quorvel.org/platform" as $row
    | {name: ($row.name // $p), preset: $p, cache: ($row.cache // "-"),
       release: (.cacheVariables.QUORVEL_SYSROOT_RELEASE // $shipped),
       group: $row.group, packages: ($row.packages // []), ships: $row.ships,
       test: ($row.test // "-"), artifacts: $row.artifacts,
       sysroot: (.cacheVariables.CMAKE_SYSROOT // null | if . then filled($p) else . end),
       sdl2: (.cacheVariables.SDL2_DIR // null | if . then filled($p) else . end),
       arch: (.cacheVariables.QUORVEL_DEBIAN_ARCH // null | if . then filled($p) else . end),
       toolchain: (.toolchainFile // null | if . then filled($p) else . end),
       settings: [.cacheVariables // {} | to_entries[]
         | select(.value | type == "string" and startswith("${sourceDir}/build/"))
         | "-D\(.key)=\(.value | filled($p))"],
       hosts: ($row.hosts // null), hosts_why: ($row.hosts_why // null)}
    # This machine'"'"'s own architecture is built natively, by its own compiler,
    # with no cache and the test group'"'"'s packages alone (no cross compiler, no
    # qemu); a row whose test needs another kind of machine says so.
    | .native = (.name == $host and .cache == "sysroot")
    | if .native then .preset = "release" | .cache = "-" | .group = "test" | .packages = []
        | .sysroot = null else . end
    | .runs_here = (if .hosts then (.hosts | index($host)) != null else true end)' "$platform_presets"
}

# platform_names [FIELD=VALUE]: the names of the rows, in the table's order,
# or of those whose field has that value (platform_names ships=true).
platform_names() {
  local field=${1%%=*} value=${1#*=}
  if [ $# -eq 0 ]; then
    platform_rows | jq -r .name
  else
    platform_rows | jq -r --arg f "$field" --arg v "$value" 'select((.[$f] | tostring) == $v) | .name'
  fi
}

# platform_names_tested: the rows with a test of their own in
# tests/platforms, in the table's order: every one but this machine's own
# architecture, which the test command's packages step checks.
platform_names_tested() { platform_rows | jq -r 'select(.test != "-" and (.native | not)) | .name'; }

# platform_field NAME FIELD: the field of row NAME, a list's words apart (an
# artifact as PATTERN:CHECKER:ARGUMENT...); fails on a name that no row has.
platform_field() {
  local found
  found=$(platform_rows | jq -r --arg n "$1" --arg f "$2" 'select(.name == $n) | .[$f]
    | if type == "array" then map(if type == "object" then ([.pattern] + .check | join(":")) else . end)
      | join(" ") else tostring end')
  [ -n "$found" ] || fail "no such platform: $1 (the platforms are: $(platform_rows | jq -r .name | tr '\n' ' '))"
  echo "$found"
}

# name_matches FILE PATTERN: whether the file's name is one the table's
# pattern takes, the one way every reader of the table matches a name.
name_matches() {
  # shellcheck disable=SC2053 # the pattern is the table's own
  [[ $(basename "$1") == $2 ]]
}

# artifact_of FILE: prints "ROW CHECKER ARGUMENT..." for the row whose
# artifacts' patterns match the file's name; returns 1 if no row matches
# it, and fails if more than one does.
artifact_of() {
  local file=$1 name pattern check matched=()
  while IFS=$'\t' read -r name pattern check; do
    if name_matches "$file" "$pattern"; then matched+=("$name $check"); fi
  done < <(platform_rows | jq -r '.name as $n | .artifacts[]? | [$n, .pattern, (.check | join(" "))] | @tsv')
  [ ${#matched[@]} -le 1 ] || fail "$(basename "$file") is matched by more than one row: ${matched[*]}"
  [ ${#matched[@]} -eq 1 ] || return 1
  echo "${matched[0]}"
}

# The caches, each made by a builder of scripts/caches into a directory of
# its own, which the row's preset points at: a sysroot (its CMAKE_SYSROOT is
# DIR/sysroot) or SDL2 (its SDL2_DIR is DIR/install/lib/cmake/SDL2).
#   cache_dir NAME [CACHES]      the directory its builder makes, or nothing
#   cache_setting NAME [CACHES]  the -D settings that point its build there,
#                                one a line: each of its preset's cache
#                                variables that names a place in build/
#   cache_runtime NAME [CACHES]  what running its programs here needs of it
#                                (the sysroot, for qemu), or nothing
cache_dir() {
  local sysroot sdl2
  sysroot=$(platform_rows "${2:-}" | jq -r --arg n "$1" 'select(.name == $n and .cache == "sysroot") | .sysroot')
  sdl2=$(platform_rows "${2:-}" | jq -r --arg n "$1" 'select(.name == $n and .cache == "sdl2") | .sdl2')
  if [ -n "$sysroot" ]; then echo "${sysroot%/sysroot}"; fi
  if [ -n "$sdl2" ]; then echo "${sdl2%/install/lib/cmake/SDL2}"; fi
}
cache_setting() {
  platform_rows "${2:-}" | jq -r --arg n "$1" 'select(.name == $n and .cache != "-") | .settings[]'
}
cache_runtime() {
  [ "$(platform_field "$1" cache)" = sysroot ] || return 0
  echo "$(cache_dir "$@")/sysroot"
}

# sysroot_release RELEASE: the release whose packages a sysroot of a row of
# RELEASE takes here, or nothing for this machine's own sources: the row's
# own release, unless this machine's is newer. A newer release's cross
# compilers link their own C++ runtime, which an older release's sysroot
# lacks; so the test command on such a machine proves the row on its own
# release, while a release made there is made in a system of the shipped
# release (scripts/release.sh), where the row's release is the machine's.
sysroot_release() {
  local wanted=$1 host position=0 wanted_at=-1 host_at=-1 release
  host=$(host_release)
  for release in $(debian_releases); do
    [ "$release" != "$wanted" ] || wanted_at=$position
    [ "$release" != "$host" ] || host_at=$position
    position=$((position + 1))
  done
  # A release that is none of them (testing's) is newer than them all.
  [ "$host_at" -ge 0 ] || host_at=$position
  [ "$wanted_at" -ge 0 ] || fail "the sysroot's release $wanted is none of $(debian_releases)"
  if [ "$wanted_at" -gt "$host_at" ]; then echo "$wanted"; fi
}

# cache_made NAME [CACHES [ROOT]]: row NAME's cache made by the builder of
# the tree ROOT (this one by default); its output goes to stdout.
cache_made() {
  local dir release
  dir=$(cache_dir "$1" "${2:-}")
  [ -n "$dir" ] || return 0
  case "$(platform_field "$1" cache)" in
    sysroot)
      release=$(sysroot_release "$(platform_field "$1" release)")
      "${3:-$quorvel_root}/scripts/caches/debian-sysroot.sh" "$1" "$dir" ${release:+"$release"}
      ;;
    sdl2) "${3:-$quorvel_root}/scripts/caches/sdl2.sh" "$1" "$dir" ;;
    *) fail "row $1: no builder for the cache '$(platform_field "$1" cache)'" ;;
  esac
}

# runner_of NAME [CACHES]: what runs a program of row NAME here, as words:
# nothing for this machine's own architecture, otherwise qemu with the
# row's sysroot of Debian's own libraries, which must have been made. It is
# read through a command substitution, where set -e does not hold: each
# step that fails returns at once, and the caller must stop on its status.
runner_of() {
  local qemu runtime
  [ "$1" != "$(dpkg --print-architecture)" ] || return 0
  runtime=$(cache_runtime "$@") || return
  [ -n "$runtime" ] || return 0
  qemu=$("$quorvel_root/scripts/lib/qemu-of.sh" "$1") || fail "no qemu for $1 here"
  [ -d "$runtime" ] || fail "no sysroot of Debian's $1 libraries to run it on under qemu in $runtime:" \
    "scripts/caches/debian-sysroot.sh makes it"
  echo "$qemu -L $runtime"
}

# check_artifacts FILE...: each artifact checked, as a user gets it, by the
# checker that its row names, given the row's arguments and what runs its
# programs here; fails at the first that does not pass, naming it.
check_artifacts() {
  local file of_row
  [ $# -gt 0 ] || fail "no artifact to check"
  picture_checker_built
  for file in "$@"; do
    read -r -a of_row <<<"$(artifact_of "$file")"
    [ ${#of_row[@]} -gt 0 ] || fail "$(basename "$file"): no row of the platforms' table makes it"
    check_artifact "$file" "${of_row[@]}" ||
      fail "$(basename "$file") did not pass checks/artifacts/${of_row[1]}.sh (its reason is above)"
  done
}

# check_artifact FILE ROW CHECKER ARGUMENT...: the one artifact through its
# checker, with Wine's prefix among the caches; returns non-zero, the reason
# being the last line of its output, when it does not pass, and never ends
# the script, so that --verify goes on to the next artifact. Its callers
# test its status, so set -e does not hold inside it: each step that can
# fail returns on its own.
check_artifact() {
  local file=$1 name=$2 checker=$3 runner
  shift 3
  runner=$(runner_of "$name") || return
  # shellcheck disable=SC2086 # the runner's words
  WINEPREFIX=${QUORVEL_CACHES:-$quorvel_root/build}/wine-prefix \
    "$quorvel_root/checks/artifacts/$checker.sh" "$file" "$@" $runner
}

# need_row NAME: fails at once, naming the install group, unless every
# package that row NAME's build needs beyond its group's is installed.
need_row() {
  local package
  for package in $(platform_field "$1" packages); do
    package_installed "$package" ||
      fail "$package is missing: install it (scripts/install-deps.sh $(platform_field "$1" group) does)"
  done
}

# picture_checker_built: the picture checker, which the checkers compare
# what they see with, built from the program's own constants by the preset
# `checker`, with nothing but what the program itself needs (a second build
# finds it made), and put on PATH for the checkers run next.
picture_checker_built() {
  local log
  log=$(mktemp)
  (
    cd "$quorvel_root" || exit
    # Two scripts of one checkout (a test step and a release's --verify)
    # build it one at a time; the lock goes with this subshell.
    mkdir -p build
    cache_lock "$quorvel_root/build/checker"
    [ -f build/checker/CMakeCache.txt ] || logged "$log" cmake --preset checker
    logged "$log" cmake --build --preset checker
  )
  rm -f "$log"
  PATH=$quorvel_root/build/checker/checks/picture:$PATH
}

# pack_row NAME BUILD_DIR ARRAY ROOT LOG [CMAKE_ARGUMENT...]: row NAME's
# cache made (by the builders of the tree ROOT, with their output in the
# file LOG, or on standard error for -), then the platform built and packed
# through its preset in BUILD_DIR by ROOT's scripts/pack.sh; puts the paths
# of the artifacts made in the array ARRAY, and fails unless each of the
# row's artifacts is among them.
pack_row() {
  local name=$1 build=$2 into=$3 root=$4 log=$5 pattern made file start=$SECONDS
  local -a made_files setting
  shift 5
  if [ -n "$(cache_dir "$name")" ]; then
    if [ "$log" = - ]; then cache_made "$name" "" "$root" >&2; else logged "$log" cache_made "$name" "" "$root"; fi
    echo "$name: its $(platform_field "$name" cache): $((SECONDS - start)) s" >&2
  fi
  mapfile -t setting < <(cache_setting "$name")
  mkdir -p "$build"
  "$root/scripts/pack.sh" "$(platform_field "$name" preset)" "$build" "${setting[@]}" "$@" >"$build/packed"
  mapfile -t made_files <"$build/packed"
  for pattern in $(platform_rows | jq -r --arg n "$name" 'select(.name == $n) | .artifacts[].pattern'); do
    made=false
    for file in "${made_files[@]}"; do
      if name_matches "$file" "$pattern"; then made=true; fi
    done
    [ "$made" = true ] || fail "$name: no $pattern among what its preset made: ${made_files[*]:-nothing}"
  done
  mapfile -t "$into" < <(printf '%s\n' "${made_files[@]}")
  echo "$name: built and packed: $((SECONDS - start)) s" >&2
}
