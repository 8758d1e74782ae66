#!/usr/bin/env bash
# One step of the test command, as CTest runs it. The steps are the tests of
# tests/steps/CMakeLists.txt (the preset `steps`), each of which runs
#   scripts/steps.sh NAME LIMIT COMMAND...
# COMMAND is a function below or a script with its arguments. Its output goes
# to build/test-logs/NAME.log; it runs in a process group of its own, which
# is ended when the step outlasts LIMIT seconds. Its summary is the last line
# of the log that starts with "=> ", and must begin with a count above zero:
# a step that checked nothing has failed. A step that passes prints that
# line; one that fails prints its whole log and why; one that this machine
# cannot run, which ends through not_run (checks/lib/base.sh) with status
# $not_run_here and its reason as its summary, prints that and exits with
# it, the steps' SKIP_RETURN_CODE. Its state, running or ended and how,
# is in build/test-logs/NAME.verdict (recorded, below).
#   scripts/steps.sh --table   what the steps are made from, one fact a line
#                              (tests/steps/CMakeLists.txt reads it)
cd "$(dirname "$0")/.."
# shellcheck source=scripts/lib/common.sh
source scripts/lib/common.sh
# shellcheck source=scripts/lib/platforms.sh
source scripts/lib/platforms.sh
strict_script "steps${1:+ $1}"
private_home
logs=$quorvel_root/build/test-logs
# What a step exits with when this machine cannot run it: CTest counts it
# as skipped (the steps' SKIP_RETURN_CODE).
not_run_here=77
jobs=$(nproc 2>/dev/null || echo 2)

# --table: what the steps are made from, one JSON object, read by name:
# this machine's own row (native); where the run's release is made (made);
# the release the Linux rows ship for, and whether this machine runs it
# (shipped: release, here); each row with a test of its own, its test, its
# cache, whether its test runs here and, if not, why (rows); each shipping
# row but this machine's whose test runs here, which makes its artifacts
# (ships); and each Debian release that is not this host's own (releases:
# a testing host proves all three).
table() {
  local native release others=()
  native=$(dpkg --print-architecture)
  [ "$(platform_field "$native" native 2>/dev/null)" = true ] ||
    fail "this machine's architecture, $native, is no row of the platforms' table" \
      "(CMakePresets.json): the test command builds and checks this machine's own row natively"
  for release in $(debian_releases); do
    [ "$release" = "$(host_release)" ] || others+=("$release")
  done
  jq --arg native "$native" --arg made "$(test_release)" --arg shipped "$(shipped_release)" \
    --argjson here "$([ "$(host_release)" = "$(shipped_release)" ] && echo true || echo false)" \
    --arg releases "${others[*]}" '{native: $native, made: $made, shipped: {release: $shipped, here: $here},
      rows: [.rows[] | select((.native | not) and .test != "")
        | {name, test, cache, runs_here, why: (if .runs_here then "" else .hosts_why end)}],
      ships: [.rows[] | select(.ships and .name != $native and .runs_here) | .name],
      releases: ($releases | split(" ") | map(select(. != "")))}' "$QUORVEL_PLATFORMS"
}

# Every shell script of the repository: the tracked files ending in .sh, and
# those whose first line names bash or sh.
shell_scripts() {
  git ls-files --cached --others --exclude-standard | while read -r file; do
    case "$file" in
      *.sh) echo "$file" ;;
      *) if [ -f "$file" ] && head -n 1 "$file" | grep -qE '^#!.*\b(ba)?sh\b'; then echo "$file"; fi ;;
    esac
  done
}

shell_check() {
  local scripts
  mapfile -t scripts < <(shell_scripts)
  shellcheck --external-sources --source-path=SCRIPTDIR "${scripts[@]}"
  echo "=> ${#scripts[@]} shell scripts checked by shellcheck, no findings"
}

# The sources as clang-format has them, and no build artifact tracked: a
# tracked file that .gitignore ignores is one.
formatting() {
  local sources artifacts tracked
  mapfile -t sources < <(git ls-files --cached --others --exclude-standard '*.c' '*.cpp' '*.h')
  clang-format --dry-run --Werror "${sources[@]}"
  artifacts=$(git ls-files --cached --ignored --exclude-standard)
  [ -z "$artifacts" ] || fail "tracked, though .gitignore says they are built: ${artifacts//$'\n'/ }"
  tracked=$(git ls-files | wc -l)
  echo "=> ${#sources[@]} files checked against .clang-format; none of the $tracked tracked" \
    "files is a build artifact"
}

# built DIR: how many of the project's programs DIR holds.
built() {
  find "$1" -path '*/CMakeFiles' -prune -o -type f -perm -u+x -name 'quorvel*' -print | wc -l
}

dev_build() {
  cmake --preset dev
  cmake --build --preset dev --parallel "$jobs"
  echo "=> $(built build/dev) programs built, debug, warnings as errors"
}

# LeakSanitizer stops the process's threads through ptrace, which qemu-user
# (a foreign Debian system run on another processor) does not give: there
# the sanitizers run without it, and the steps say so.
# leaks_unseen: where ptrace is not there, prints what a step's count adds
# to say so; nothing where leaks are detected.
leaks_unseen() {
  strace -o /dev/null true >/dev/null 2>&1 && return 0
  echo "; leak detection not run on this machine, which gives no ptrace"
}

# leaks_off NOTE: the sanitizers' leak detection turned off for the rest of
# the step, where leaks_unseen gave NOTE.
leaks_off() {
  [ -z "$1" ] || export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0
}

# A test that cannot run on this machine is named in the count, not hidden;
# so is leak detection, for the sanitizers' preset, where it cannot run.
tests_of() {
  local preset=$1 out status=0 skipped note=
  [ "$preset" != sanitize ] || note=$(leaks_unseen)
  leaks_off "$note"
  out=$(ctest --preset "$preset" --parallel "$jobs" 2>&1) || status=$?
  echo "$out"
  [ "$status" -eq 0 ] || return "$status"
  skipped=$(sed -n 's/^[[:space:]]*[0-9]* - \(.*\) (Skipped)$/\1/p' <<<"$out" | tr '\n' ' ')
  echo "=> $(sed -n 's/^100% tests passed, 0 tests failed out of \([0-9]*\)$/\1/p' <<<"$out") tests" \
    "passed${skipped:+; not run on this machine: $skipped}$note"
}

# Every source file of the compile database that is the project's own, each
# read by clang-tidy; the database must hold every tracked source.
static_analysis() {
  local database=build/dev/compile_commands.json files tracked missing=()
  mapfile -t files < <(jq -r '.[].file' "$database" | grep -F "$PWD/" | sort -u)
  mapfile -t tracked < <(git ls-files --cached --others --exclude-standard 'src/*.cpp' 'tests/*.cpp' 'bench/*.cpp')
  for file in "${tracked[@]}"; do
    printf '%s\n' "${files[@]}" | grep -qxF "$PWD/$file" || missing+=("$file")
  done
  [ ${#missing[@]} -eq 0 ] || fail "not in the compile database, so not analysed: ${missing[*]}"
  # The database is GCC's: a flag that clang has no use for on this processor
  # (-fstack-clash-protection on 64-bit ARM) is no finding of the sources'.
  printf '%s\0' "${files[@]}" | xargs -0 -n 1 -P "$jobs" clang-tidy -p build/dev --quiet \
    --extra-arg=-Wno-unused-command-line-argument
  echo "=> ${#files[@]} files read by clang-tidy, no warnings"
}

sanitize_build() {
  local note
  note=$(leaks_unseen)
  leaks_off "$note"
  cmake --preset sanitize
  cmake --build --preset sanitize --parallel "$jobs"
  echo "=> $(built build/sanitize) programs built with AddressSanitizer and UndefinedBehaviorSanitizer$note"
}

# The run's source, as a release makes it: the archive of a clean copy of
# this tree, the Debian source package of it and their SHA256SUMS, in the
# part `source` of the test command's release, each checked there as a
# user gets it; and the archive unpacked (test_source), which every row's
# step builds from.
source_part() {
  local part work archive
  part=$(test_release)/source
  work=$(mktemp -d)
  on_exit rm -rf "$work"
  rm -rf "$part"
  umask 022
  clone_copy "$work/clone"
  archive=$(source_released "$work/clone" "$part")
  sums_written "$part"
  source_unpacked "$archive" "$(dirname "$(test_source)")" >/dev/null
  scripts/release.sh --verify "$part" >"$work/verify.log" 2>&1 ||
    { cat "$work/verify.log"; fail "the run's source did not pass scripts/release.sh --verify"; }
  grep '^ok ' "$work/verify.log"
  echo "=> $(sed -n 's/^=> \([0-9]*\) artifacts verified.*/\1/p' "$work/verify.log") artifacts of the source" \
    "verified by --verify from their own bytes ($(awk '{ print $2 }' "$part/SHA256SUMS" | paste -sd ' '))," \
    "and the archive unpacked for the rows"
}

# The source archive unpacked on a tmpfs, where git cannot run, configured,
# built and packed as its README says: its .deb and tarball are the run's
# own of this machine's row, byte for byte.
source_build() {
  local scratch tree native file built=0
  native=$(dpkg --print-architecture)
  [ "$(stat -f -c %T /dev/shm 2>/dev/null)" = tmpfs ] ||
    not_run "no tmpfs at /dev/shm to unpack the source archive on"
  scratch=$(mktemp -d -p /dev/shm)
  on_exit rm -rf "$scratch"
  tree=$(source_unpacked "$(source_archive_in "$(test_release)/source")" "$scratch")
  # A git that fails whatever it is asked: nothing of the build may need it.
  mkdir "$scratch/no-git"
  printf '#!/bin/sh
echo "git: not to be run in a build of the source archive" >&2
exit 1
' \
    >"$scratch/no-git/git"
  chmod 755 "$scratch/no-git/git"
  (
    cd "$tree" && export PATH=$scratch/no-git:$PATH
    cmake --preset release
    cmake --build --preset release --parallel "$jobs"
    scripts/pack.sh release build/release
  )
  for file in "$(test_release)/$native"/quorvel[-_]*; do
    cmp "$file" "$tree/build/release/$(basename "$file")" ||
      fail "$(basename "$file") made from the source archive on a tmpfs is not the run's own"
    built=$((built + 1))
  done
  [ "$built" -gt 0 ] || fail "no artifact of $native in $(test_release)/$native to compare with"
  echo "=> $built artifacts of $native made from the source archive on a tmpfs, with no git," \
    "byte for byte the run's own"
}

# row_runs_here NAME: ends the step as not run where row NAME's test needs
# another kind of machine, naming why.
row_runs_here() {
  [ "$(platform_field "$1" runs_here)" = true ] ||
    not_run "$(platform_field "$1" hosts_why) (this machine: $(dpkg --print-architecture))"
}

# platform_row NAME: the row's own test, which makes its part of the test
# command's release afresh, or, where this machine cannot run it, why not:
# named, not passed over, and no part of an earlier run left for the steps
# that read the release.
platform_row() {
  rm -rf "$(test_release)/${1:?}"
  row_runs_here "$1"
  # A sysroot that this machine's mirror cannot give (its step not run)
  # leaves nothing to build the row with: the row is not run either, and
  # says why.
  if [ "$(platform_field "$1" cache)" = sysroot ] && [ "$(step_verdict "sysroot-$1")" = skip ]; then
    not_run "its sysroot was not made here: $(step_summary "sysroot-$1")"
  fi
  "tests/platforms/$(platform_field "$1" test)" "$1"
}

# The Debian packages of the groups the run needs: the test presets'
# QUORVEL_PACKAGE_GROUPS, and every group of a run where none is given.
dependencies() {
  # shellcheck disable=SC2086 # a list of group names
  scripts/install-deps.sh ${QUORVEL_PACKAGE_GROUPS:-test platforms}
}

# row_in_shipped_release NAME: on a machine of another Debian release than
# the one the Linux rows ship for, row NAME made as a release makes it: in
# a system of that release (scripts/lib/in-debian.sh), from the run's
# source, by its own step there (its sysroot's first), and its part copied
# into the run's release. So the run checks the bytes a release ships,
# whatever this machine runs; a row not run there is not run here.
row_in_shipped_release() {
  local part
  part=$(test_release)/${1:?}
  rm -rf "$part"
  row_runs_here "$1"
  mkdir -p "$part"
  # shellcheck disable=SC2016 # expanded by the shell in that system
  scripts/lib/in-debian.sh --copy "build/test-dist/$1" "$part" "$(shipped_release)" /bin/bash -ec '
    limit=$1 row=$2 cache=$3 group=$4
    scripts/install-deps.sh test "$group"
    scripts/steps.sh source "$limit" source_part
    if [ "$cache" = sysroot ]; then
      scripts/steps.sh "sysroot-$row" "$limit" sysroot "$row" || [ $? -eq 77 ]
    fi
    exec scripts/steps.sh "$row" "$limit" platform_row "$row"' sh "$limit" "$1" \
    "$(platform_field "$1" cache)" "$(platform_field "$1" group)"
}

# reproducible_in_shipped_release LIST: on such a machine, the rows of LIST
# made again by reprotest and compared in that system, with the parts their
# steps made there.
reproducible_in_shipped_release() {
  local row groups=(test)
  for row in $1; do groups+=("$(platform_field "$row" group)"); done
  # shellcheck disable=SC2016 # expanded by the shell in that system
  scripts/lib/in-debian.sh "$(shipped_release)" /bin/bash -ec '
    rows=$1
    shift
    scripts/install-deps.sh "$@"
    exec tests/release/reproducible.sh --platforms "$rows" --made build/test-dist' sh "$1" "${groups[@]}"
}

# sysroot NAME: row NAME's sysroot of Debian's libraries, fetched from the
# mirror (the network, not the processor, bounds it), made once for every
# step that builds or runs the row.
sysroot() {
  cache_made "$1"
  echo "=> 1 sysroot of Debian's $1 libraries in $(cache_dir "$1")"
}

# debian_system RELEASE: the minimal system of another Debian release, made
# as root (through sudo for a user) once for its step.
debian_system() {
  local dir as_root=()
  dir=$(debian_systems)/debian-$1
  [ "$(id -u)" -eq 0 ] || as_root=(sudo -n)
  with_sbin
  "${as_root[@]}" scripts/caches/debian-chroot.sh "$1" "$dir"
  echo "=> 1 minimal system of Debian $1 in $dir"
}


# recorded VERDICT [SECONDS [WHY]]: the step's state in its verdict file,
# build/test-logs/NAME.verdict, which scripts/test.sh reads: "running
# EPOCH" while it runs, then "ok", "skip" or "FAILED" with its seconds and,
# for a failure, why. Replaced whole, so that no reader sees half of one.
recorded() {
  printf '%s\n' "$*" >"$logs/$name.verdict.new"
  mv "$logs/$name.verdict.new" "$logs/$name.verdict"
}

# verdict LIMIT STATUS SECONDS: the step's verdict from its exit status and
# its log, printed and recorded; returns what the runner exits with.
verdict() {
  local limit=$1 status=$2 seconds=$3 log="$logs/$name.log" summary why
  why="exit status $status"
  [ "$status" -ne 124 ] || why="timed out after its limit of $limit s"
  summary=$(sed -n 's/^=> //p' "$log" | tail -n 1)
  if [ "$status" -eq "$not_run_here" ] && [ -n "$summary" ]; then
    recorded skip "$seconds"
    echo "=> $summary"
    return "$not_run_here"
  fi
  if [ "$status" -eq 0 ] && ! [[ $summary =~ ^[1-9][0-9]*\  ]]; then
    echo "=> no count of what was checked: '$summary'" >>"$log"
    why="exit status 0, but no count"
    status=1
  fi
  if [ "$status" -ne 0 ]; then
    echo "FAILED: $why (log: ${log#"$quorvel_root/"})" >>"$log"
    recorded FAILED "$seconds" "$why"
    cat "$log"
    return 1
  fi
  recorded ok "$seconds"
  echo "=> $summary"
}

if [ "${1:-}" = --table ]; then
  table
else
  [ $# -ge 3 ] || fail "usage: $0 NAME LIMIT COMMAND... | --table"
  name=$1 limit=$2
  shift 2
  # A row of the steps that names neither a function here nor a script is
  # broken, and said to be.
  declare -F "$1" >/dev/null || [ -x "$1" ] ||
    fail "the step $name runs '$1', which is no function of scripts/steps.sh and no script"
  mkdir -p "$logs"
  # The step's own limit, for a step that runs steps of its own.
  export QUORVEL_STEP_LIMIT_S=$limit
  started=$EPOCHSECONDS
  recorded running "$started"
  # In the background, so that set -e holds inside the step (bash ignores -e
  # in a function called on the left of || or &&, or in an if test).
  background "$@" >"$logs/$name.log" 2>&1 </dev/null
  status=0
  await_exit "$!" "$limit" || status=$?
  # The verdict is the runner's exit status, and says itself why.
  trap - ERR
  verdict "$limit" "$status" $((EPOCHSECONDS - started))
fi
