# shellcheck shell=bash
# The platforms' table, as the scripts read it. Its one copy is
# CMakePresets.json: each configure preset with a "quorvel.org/platform"
# vendor field, its own or inherited, is a row, and the preset itself says
# how the row is built, where its cache lies and which Debian release its
# libraries come from (the file's own vendor field names the row's fields).
# Everything that builds or checks a platform reads it here: scripts/release.sh
# (every row it ships, and --verify, which matches each file to its row by
# its name), scripts/install-deps.sh (each row's packages), the test
# command's steps (each row's test) and the platforms' tests. A new platform
# is a preset; a new kind of artifact also a checker in checks/artifacts.
#
# The table is resolved once per run, by jq (scripts/install-deps.sh tools),
# into one JSON file whose every reader queries it by field name: the
# functions below (through one jq a script), and tests/steps/CMakeLists.txt
# with CMake's string(JSON), through scripts/steps.sh --table.
# QUORVEL_PLATFORMS names it, for this script and every one it starts; the
# first script of a run that finds it unset makes it.
#   platform_names [FIELD=VALUE]     the rows' names, or those whose field has
#                                    the value, in the table's order
#   platform_names_tested            those with a test of their own
#   platform_field NAME FIELD        one field of a row (a list's words apart);
#                                    platform_fields names them
#   artifact_of FILE                 ROW, CHECKER and its ARGUMENTs, tab apart
#   row_artifacts NAME               a row's artifacts: PATTERN, CHECKER, ARGUMENTs
#   cache_dir, cache_setting, cache_runtime NAME; cache_made NAME [ROOT]
#   sysroot_release RELEASE          the release a row's sysroot takes here
#   check_artifact FILE ROW CHECKER ARGUMENT...   one through its checker
#   artifacts_checked DIR first|all LOG_PREFIX [RECORD]   a directory's, each
#   pack_row NAME BUILD_DIR ROOT LOG [CMAKE_ARGUMENT...]
#   row_released NAME BUILD_DIR [CMAKE_ARGUMENT...]   a row's part of the
#                                    test command's release, made and checked

if [ -z "${quorvel_root:-}" ]; then
  # shellcheck source=scripts/lib/common.sh
  source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
fi
# shellcheck source=scripts/lib/source-release.sh
source "$quorvel_root/scripts/lib/source-release.sh"
# The caches' place: build/ of the checkout, or what the release is given.
platform_caches() { echo "${QUORVEL_CACHES:-$quorvel_root/build}"; }

# platforms_resolved FILE: the table resolved into FILE, JSON: {"rows": [ROW,
# ...]}, in the table's order, each ROW an object with every field a row
# has, by name (platform_fields lists them), through the presets it
# inherits, and its artifacts, each a pattern of its name, its checker and
# the checker's arguments, ${presetName} and ${landings} replaced by its
# name and its landings. This machine's own architecture is built natively,
# by its own compiler, with no cache and the test group's packages alone
# (no cross compiler, no qemu); another architecture takes its cross
# compiler, g++ for its GNU triplet; a row whose test needs another kind of
# machine says so.
platforms_resolved() {
  local host arch triplets='{}' triplet
  host=$(dpkg --print-architecture)
  jq --arg host "$host" --arg shipped "$(shipped_release)" '
    . as $all
    | def preset($n): first($all.configurePresets[] | select(.name == $n));
      # "inherits" names one preset or a list of them, as CMake reads it: an
      # earlier name over a later one, and the own fields of the preset over
      # them all. A name that no preset has stops the table: no row is lost.
      def resolved: . as $own
        | (.inherits // [] | if type == "string" then [.] elif type == "array" then .
            else error("preset \($own.name): inherits is neither the name of a preset nor a list of them") end)
        | reduce reverse[] as $n ({};
            . * (preset($n) // error("preset \($own.name) inherits \($n), which no preset has") | resolved))
        | . * ($own | del(.inherits));
      def in_build: if type == "string" and startswith("${sourceDir}/build/")
        then ltrimstr("${sourceDir}/build/") else null end;
    {rows: [$all.configurePresets[] | select(.hidden | not) | .name as $p | resolved
    | select(.vendor."quorvel.org/platform") | .vendor."quorvel.org/platform" as $row
    | def named: gsub("\\$\\{presetName\\}"; $p) | gsub("\\$\\{landings\\}"; $row.landings // "none");
    (.cacheVariables // {}) as $variables
    | {name: $p, preset: $p, cache: ($row.cache // ""),
       cache_dir: (if $row.cache == "sysroot" then $variables.CMAKE_SYSROOT
         elif $row.cache == "sdl2" then $variables.SDL2_DIR else null end | in_build
         | if . then named | rtrimstr("/sysroot") | rtrimstr("/install/lib/cmake/SDL2") else "" end),
       release: ($variables.QUORVEL_SYSROOT_RELEASE // $shipped), group: $row.group,
       packages: ($row.packages // []), ships: $row.ships, test: ($row.test // ""),
       hosts: ($row.hosts // []), hosts_why: ($row.hosts_why // ""),
       toolchain: (.toolchainFile // "" | ltrimstr("${sourceDir}/")),
       settings: [$variables | to_entries[] | (.value | in_build) as $dir | select($dir)
         | "\(.key)=\($dir | named)"],
       arch: ($variables.QUORVEL_DEBIAN_ARCH // "" | named),
       artifacts: [$row.artifacts[] | {pattern: (.pattern | named), checker: (.check[0] | named),
         arguments: [.check[1:][] | named]}]}
    | .native = (.name == $host and .cache == "sysroot")
    | if .native then .preset = "release" | .cache = "" | .cache_dir = "" | .group = "test"
        | .settings = [] | .toolchain = "" else . end
    | .runs_here = (.hosts == [] or (.hosts | index($host)) != null)]}
  ' "$quorvel_root/CMakePresets.json" >"$1.unresolved" ||
    fail "jq could not read the platforms' table, $quorvel_root/CMakePresets.json"
  # Each other architecture's cross compiler, named after its GNU triplet.
  for arch in $(jq -r '.rows[] | select(.arch != "" and (.native | not)) | .arch' "$1.unresolved" | sort -u); do
    triplet=$(dpkg-architecture -a "$arch" -q DEB_HOST_GNU_TYPE 2>/dev/null) ||
      fail "row $(jq -r --arg a "$arch" 'first(.rows[] | select(.arch == $a)) | .name' "$1.unresolved"):" \
        "'$arch' is not a Debian architecture (dpkg-architecture -L lists them)"
    triplets=$(jq -c --arg a "$arch" --arg c "g++-${triplet//_/-}" '. + {($a): $c}' <<<"$triplets")
  done
  jq --argjson compilers "$triplets" \
    '.rows |= map(if .arch != "" and (.native | not) then .packages += [$compilers[.arch]] else . end)' \
    "$1.unresolved" >"$1"
  rm -f "$1.unresolved"
}

if [ -z "${QUORVEL_PLATFORMS:-}" ] || [ ! -r "$QUORVEL_PLATFORMS" ]; then
  command -v jq >/dev/null || "$quorvel_root/scripts/install-deps.sh" tools >&2
  command -v dpkg-architecture >/dev/null || "$quorvel_root/scripts/install-deps.sh" tools >&2
  QUORVEL_PLATFORMS=$(mktemp -t quorvel-platforms.XXXXXX)
  on_exit rm -f "$QUORVEL_PLATFORMS" "$QUORVEL_PLATFORMS.unresolved"
  platforms_resolved "$QUORVEL_PLATFORMS"
  export QUORVEL_PLATFORMS
fi

# The resolved table as this script reads it, by name, through one jq: each
# row's fields in platform_facts["NAME/FIELD"] (a list's words apart), the
# rows in platform_rows, the field names in platform_fields, and each
# artifact, "ROW<tab>PATTERN<tab>CHECKER<tab>ARGUMENT...", in
# platform_artifacts.
declare -A platform_facts=()
platform_rows=() platform_fields=() platform_artifacts=()
while IFS=$'\t' read -r platform_kind platform_row platform_rest; do
  case "$platform_kind" in
    row) platform_rows+=("$platform_row") ;;
    field)
      # read leaves no tab after a field whose value is empty.
      platform_value=
      [[ $platform_rest != *$'\t'* ]] || platform_value=${platform_rest#*$'\t'}
      platform_facts[$platform_row/${platform_rest%%$'\t'*}]=$platform_value
      [ "$platform_row" != "${platform_rows[0]}" ] || platform_fields+=("${platform_rest%%$'\t'*}")
      ;;
    artifact) platform_artifacts+=("$platform_row"$'\t'"$platform_rest") ;;
  esac
done < <(jq -r '.rows[] | .name as $n
  | (["row", $n] | join("\t")),
    (to_entries[] | select(.key != "artifacts")
      | ["field", $n, .key, (.value | if type == "array" then join(" ") else tostring end)] | join("\t")),
    (.artifacts[] | ["artifact", $n, .pattern, .checker] + .arguments | join("\t"))' "$QUORVEL_PLATFORMS")
unset platform_kind platform_row platform_rest platform_value

# platform_names [FIELD=VALUE]: the names of the rows, in the table's order,
# or of those whose field has that value (platform_names ships=true).
platform_names() {
  local name
  for name in "${platform_rows[@]}"; do
    if [ $# -eq 0 ] || [ "$(platform_field "$name" "${1%%=*}")" = "${1#*=}" ]; then echo "$name"; fi
  done
}

# platform_names_tested: the rows with a test of their own in
# tests/platforms, in the table's order: every one but this machine's own
# architecture, whose step is one of the quick run's.
platform_names_tested() {
  local name
  for name in $(platform_names native=false); do
    [ -z "$(platform_field "$name" test)" ] || echo "$name"
  done
}

# platform_field NAME FIELD: the field of row NAME (one of platform_fields),
# nothing for one the row lacks; fails on a name that no row has.
platform_field() {
  [[ " ${platform_rows[*]} " == *" $1 "* ]] ||
    fail "no such platform: $1 (the platforms are: ${platform_rows[*]})"
  [[ -v "platform_facts[$1/$2]" ]] ||
    fail "no such field of the platforms' table: $2 (its fields: ${platform_fields[*]})"
  [ -z "${platform_facts[$1/$2]}" ] || echo "${platform_facts[$1/$2]}"
}

# row_artifacts NAME: row NAME's artifacts, one a line: the pattern of its
# name, its checker and the checker's arguments, tab-separated.
row_artifacts() {
  local artifact
  for artifact in "${platform_artifacts[@]}"; do
    [ "${artifact%%$'\t'*}" != "$1" ] || echo "${artifact#*$'\t'}"
  done
}

# name_matches FILE PATTERN: whether the file's name is one the table's
# pattern takes, the one way every reader of the table matches a name.
name_matches() {
  # shellcheck disable=SC2053 # the pattern is the table's own
  [[ $(basename "$1") == $2 ]]
}

# artifact_of FILE: prints the row whose artifacts' patterns match the
# file's name, its checker and the checker's arguments, tab-separated;
# returns 1 if no row matches it, and fails if more than one does.
artifact_of() {
  local artifact row pattern rest matched=()
  for artifact in "${platform_artifacts[@]}"; do
    IFS=$'\t' read -r row pattern rest <<<"$artifact"
    if name_matches "$1" "$pattern"; then matched+=("$row"$'\t'"$rest"); fi
  done
  [ ${#matched[@]} -le 1 ] || fail "$(basename "$1") is matched by more than one row: ${matched[*]}"
  [ ${#matched[@]} -eq 1 ] || return 1
  echo "${matched[0]}"
}

# The caches, each made by a builder of scripts/caches into a directory of
# its own under the caches' place, which the row's preset points at: a
# sysroot (its CMAKE_SYSROOT is DIR/sysroot) or SDL2 (its SDL2_DIR is
# DIR/install/lib/cmake/SDL2).
#   cache_dir NAME      the directory its builder makes, or nothing
#   cache_setting NAME  the -D settings that point its build there, one a
#                       line: each of its preset's cache variables that
#                       names a place in build/
#   cache_runtime NAME  what running its programs here needs of it (the
#                       sysroot, for qemu), or nothing
cache_dir() {
  local dir
  dir=$(platform_field "$1" cache_dir)
  [ -z "$dir" ] || echo "$(platform_caches)/$dir"
}
cache_setting() {
  local setting
  for setting in $(platform_field "$1" settings); do
    echo "-D${setting%%=*}=$(platform_caches)/${setting#*=}"
  done
}
cache_runtime() {
  [ "$(platform_field "$1" cache)" = sysroot ] || return 0
  echo "$(cache_dir "$1")/sysroot"
}

# sysroot_release RELEASE: the release whose packages a sysroot of a row of
# RELEASE takes here: the row's own, or nothing where that is this
# machine's, whose own sources then serve. The rows are built on the
# release they ship for, where a release is made (scripts/release.sh) and
# where the test command builds them on any machine, so the sysroot is
# always the row's own release.
sysroot_release() {
  [ "$1" = "$(host_release)" ] || echo "$1"
}

# cache_made NAME [ROOT]: row NAME's cache made by the builder of the tree
# ROOT (this one by default); its output goes to stdout.
cache_made() {
  local dir release
  dir=$(cache_dir "$1")
  [ -n "$dir" ] || return 0
  case "$(platform_field "$1" cache)" in
    sysroot)
      release=$(sysroot_release "$(platform_field "$1" release)")
      "${2:-$quorvel_root}/scripts/caches/debian-sysroot.sh" "$1" "$dir" ${release:+"$release"}
      ;;
    sdl2) "${2:-$quorvel_root}/scripts/caches/sdl2.sh" "$1" "$dir" ;;
    *) fail "row $1: no builder for the cache '$(platform_field "$1" cache)'" ;;
  esac
}

# runner_of NAME: what runs a program of row NAME here, as words: nothing
# for this machine's own architecture, otherwise qemu with the row's sysroot
# of Debian's own libraries, which must have been made. It is read through a
# command substitution, where set -e does not hold: each step that fails
# returns at once, and the caller must stop on its status.
runner_of() {
  local qemu runtime
  [ "$(platform_field "$1" native)" = false ] || return 0
  runtime=$(cache_runtime "$1") || return
  [ -n "$runtime" ] || return 0
  qemu=$("$quorvel_root/scripts/lib/qemu-of.sh" "$1") || fail "no qemu for $1 here"
  [ -d "$runtime" ] || fail "no sysroot of Debian's $1 libraries to run it on under qemu in $runtime:" \
    "scripts/caches/debian-sysroot.sh makes it"
  echo "$qemu -L $runtime"
}

# check_artifact FILE ROW CHECKER ARGUMENT...: the one artifact through its
# checker, given its row's arguments, what runs its programs here and Wine's
# prefix among the caches; returns non-zero, the reason being the last line
# of its output, when it does not pass, and never ends the script, so that
# --verify goes on to the next artifact. Its callers test its status, so
# set -e does not hold inside it: each step that can fail returns on its own.
check_artifact() {
  local file=$1 name=$2 checker=$3 runner
  shift 3
  runner=$(runner_of "$name") || return
  # shellcheck disable=SC2086 # the runner's words
  WINEPREFIX=$(platform_caches)/wine-prefix "$quorvel_root/checks/artifacts/$checker.sh" "$file" "$@" $runner
}

# source_checker_of FILE DIR: as artifact_of does for a row's, for the
# source's artifacts (source_artifact_of): "source", the checker and its
# arguments, tab-separated; the .orig and the Debian tarball are parts of
# the .dsc, whose checker checks them. Returns 1 for any other file.
source_checker_of() {
  case "$(source_artifact_of "$1")" in
    archive) printf 'source\tsource-archive\n' ;;
    dsc) printf 'source\tdebian-source\n' ;;
    part)
      printf 'source\tpart\tpart of %s, checked with it\n' \
        "$(find "$2" -maxdepth 1 -name 'quorvel_*.dsc' -printf '%f\n' | head -n 1)"
      ;;
    *) return 1 ;;
  esac
}

# artifacts_checked DIR first|all LOG_PREFIX [RECORD]: each artifact that
# DIR's SHA256SUMS lists, through its checker, found by its name (a row's,
# artifact_of, or the source's, source_checker_of), with what runs its
# programs here: one line "ok FILE: ITS COUNT" each, kept in RECORD too.
# first, as a row's step checks its own part: each checker's whole output
# shown and kept in LOG_PREFIXFILE.log, and the first that fails ends it.
# all, as --verify checks a release: each that fails named with its reason,
# its log kept in LOG_PREFIXFILE.log (and an earlier one of a file that now
# passes removed), then it fails naming them all. Sets artifacts_passed.
artifacts_checked() {
  local dir=$1 mode=$2 prefix=$3 record=${4:-/dev/null} file found reason log refused=()
  local -a of_row checking files
  log=$(mktemp)
  artifacts_passed=0
  mapfile -t files < <(awk '{print $2}' "$dir/SHA256SUMS" | LC_ALL=C sort)
  for file in "${files[@]}"; do
    found=$(source_checker_of "$file" "$dir" || artifact_of "$file") ||
      fail "$file: no row of the platforms' table makes such a file, and it is none of the source's"
    IFS=$'\t' read -r -a of_row <<<"$found"
    if [ "${of_row[1]}" = part ]; then
      # Checked as a part of the source package, by its checker.
      echo "ok     $file: ${of_row[2]}" | tee -a "$record"
      artifacts_passed=$((artifacts_passed + 1))
      continue
    fi
    checking=(check_artifact "$dir/$file" "${of_row[@]}")
    # The source's artifacts are of no row: nothing runs their programs.
    [ "${of_row[0]}" != source ] || checking=("$quorvel_root/checks/artifacts/${of_row[1]}.sh" "$dir/$file")
    if "${checking[@]}" >"$log" 2>&1 </dev/null; then
      if [ "$mode" = first ]; then cat "$log"; cp "$log" "$prefix$file.log"; else rm -f "$prefix$file.log"; fi
      echo "ok     $file: $(sed -n 's/^=> //p' "$log" | tail -n 1)" | tee -a "$record"
      artifacts_passed=$((artifacts_passed + 1))
      continue
    fi
    cp "$log" "$prefix$file.log"
    # The checker's last word, which its own name for the file begins.
    reason=$(grep -v '^---' "$log" | tail -n 1)
    reason=${reason#"$file: "}
    if [ "$mode" = first ]; then
      cat "$log"
      rm -f "$log"
      fail "$file did not pass checks/artifacts/${of_row[1]}.sh: $reason"
    fi
    echo "FAILED $file: $reason (log: $prefix$file.log)"
    refused+=("$file")
  done
  rm -f "$log"
  [ ${#refused[@]} -eq 0 ] ||
    fail "${#refused[@]} of $((artifacts_passed + ${#refused[@]})) artifacts failed their checks: ${refused[*]}"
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

# pack_row NAME BUILD_DIR ROOT LOG [CMAKE_ARGUMENT...]: row NAME's cache
# made (by the builders of the tree ROOT, with their output in the file LOG,
# or on standard error for -), then the platform built and packed through
# its preset in BUILD_DIR by ROOT's scripts/pack.sh; the paths of the
# artifacts made, one a line, are in BUILD_DIR/packed, and it fails unless
# each of the row's artifacts is among them.
pack_row() {
  local name=$1 build=$2 root=$3 log=$4 pattern made file start=$SECONDS
  local -a made_files setting
  shift 4
  if [ -n "$(cache_dir "$name")" ]; then
    if [ "$log" = - ]; then cache_made "$name" "$root" >&2; else logged "$log" cache_made "$name" "$root"; fi
    echo "$name: its $(platform_field "$name" cache): $((SECONDS - start)) s" >&2
  fi
  mapfile -t setting < <(cache_setting "$name")
  mkdir -p "$build"
  "$root/scripts/pack.sh" "$(platform_field "$name" preset)" "$build" "${setting[@]}" "$@" >"$build/packed"
  mapfile -t made_files <"$build/packed"
  while IFS=$'\t' read -r pattern _; do
    made=false
    for file in "${made_files[@]}"; do
      if name_matches "$file" "$pattern"; then made=true; fi
    done
    [ "$made" = true ] || fail "$name: no $pattern among what its preset made: ${made_files[*]:-nothing}"
  done < <(row_artifacts "$name")
  echo "$name: built and packed: $((SECONDS - start)) s" >&2
}

# The test command's release: its source, made first by the source step in
# test_release/source, and each row's artifacts, made once in a run by the
# row's own step from that source archive unpacked (test_source), in
# test_release/NAME, each part with its SHA256SUMS. The steps that follow
# check that: the reproducible steps compare a second, varied build with
# it, and piuparts installs its package.
test_release() { echo "$quorvel_root/build/test-dist"; }
test_source() { echo "$quorvel_root/build/test-source/quorvel-$(project_version "$quorvel_root")"; }

# row_released NAME BUILD_DIR [CMAKE_ARGUMENT...]: row NAME built and packed
# in BUILD_DIR (pack_row) from the run's source archive unpacked, its
# artifacts put in its part of the test
# command's release with their SHA256SUMS, and each checked there as a user
# gets it, by the checker and with the arguments its row gives it; one line
# "ok FILE: ITS COUNT" each, after the checker's own output, kept in
# BUILD_DIR/checked too (artifacts_checked first), and a last "=> N
# artifacts verified" line; fails at the first that does not pass.
row_released() {
  local name=$1 build part
  local -a made
  # The row is built by the unpacked archive's own scripts, from its tree.
  build=$(mkdir -p "$2" && cd "$2" && pwd)
  shift 2
  # A build directory that another tree configured (a checkout's own) cannot
  # be configured from the archive's: it is made anew.
  if [ -f "$build/CMakeCache.txt" ] &&
    ! grep -qxF "CMAKE_HOME_DIRECTORY:INTERNAL=$(test_source)" "$build/CMakeCache.txt"; then
    rm -rf "$build"
    mkdir -p "$build"
  fi
  part=$(test_release)/$name
  rm -rf "$part"
  [ -f "$(test_source)/CMakeLists.txt" ] ||
    fail "no source archive unpacked in $(test_source): the source step of the test command makes it"
  pack_row "$name" "$build" "$(test_source)" - "$@"
  mapfile -t made <"$build/packed"
  mkdir -p "$part"
  cp -t "$part" -- "${made[@]}"
  sums_written "$part"
  picture_checker_built
  : >"$build/checked"
  artifacts_checked "$part" first "$build/check-" "$build/checked"
  echo "=> $artifacts_passed artifacts verified from their own bytes in $part"
}

# verified_artifacts BUILD_DIR: "N artifacts verified, each from its own
# bytes (NAME...)", from what row_released kept there, for a step's count.
verified_artifacts() {
  local count
  count=$(grep -c '^ok ' "$1/checked")
  echo "$count artifact$([ "$count" = 1 ] || echo s) verified, each from its own bytes" \
    "($(sed -n 's/^ok  *\([^:]*\):.*/\1/p' "$1/checked" | paste -sd ' '))"
}
