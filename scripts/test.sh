#!/usr/bin/env bash
# Builds and runs every check, installing what they need on Debian: every
# shell script through shellcheck, clang-format, the development build with
# all its tests (unit, end to end under a private X server, memcheck,
# install, benchmark smoke runs), clang-tidy, the unit tests under AddressSanitizer and
# UndefinedBehaviorSanitizer, the hardened release build with its packages and
# their reproducibility, and the program on the other platforms: Windows under
# Wine, the browser build in Chromium and Firefox, the other Debian
# architectures (arm64, armhf, i386 and big-endian s390x) under qemu with
# their packages, and a native Wayland session.
#   scripts/test.sh           everything
#   scripts/test.sh --quick   everything but the other platforms
# Each step prints one line when it passes, saying in numbers what it checked;
# a step that fails, or checks nothing, shows its whole output and stops the
# run. The logs stay in build/test-logs.
cd "$(dirname "$0")/.."
# shellcheck source=scripts/lib/common.sh
source scripts/lib/common.sh
quick=false
case "${1:-}" in
  "") ;;
  --quick) quick=true ;;
  *) echo "usage: $0 [--quick]" >&2; exit 2 ;;
esac
jobs=$(nproc 2>/dev/null || echo 2)
logs=build/test-logs
mkdir -p "$logs"
passed=0

# step NAME COMMAND...: runs the command with its output in a log. It runs in
# the background so that set -e holds inside it (bash ignores -e in a function
# called on the left of || or &&). Its summary is the last line of the log
# that starts with "=> ", and must begin with a count above zero: a step that
# checked nothing has failed.
step() {
  local name=$1 log="$logs/$1.log" start=$SECONDS status=0 summary pid shown
  shift
  current_step=$name step_start=$SECONDS
  "$@" >"$log" 2>&1 </dev/null &
  pid=$!
  started "$pid"
  progress "$name" "$log" "$pid" &
  shown=$!
  started "$shown"
  wait "$pid" || status=$?
  wait "$shown" || true
  forget "$pid"
  forget "$shown"
  summary=$(sed -n 's/^=> //p' "$log" | tail -n 1)
  if [ "$status" -eq 0 ] && ! [[ $summary =~ ^[1-9][0-9]*\  ]]; then
    echo "=> no count of what was checked: '$summary'" >>"$log"
    status=1
  fi
  if [ "$status" -ne 0 ]; then
    cat "$log"
    printf 'FAILED %-14s after %3d s (exit status %d; log: %s)\n' "$name" $((SECONDS - start)) \
      "$status" "$log"
    printf '%d passed, 1 failed\n' "$passed"
    exit 1
  fi
  passed=$((passed + 1))
  printf 'ok     %-14s %4d s  %s\n' "$name" $((SECONDS - start)) "$summary"
}

# An interrupted run says where it was; the EXIT trap then ends the step and
# everything it started.
current_step=
interrupted() {
  trap - ERR
  if [ -n "$current_step" ]; then
    printf 'INTERRUPTED by SIG%s in step %s after %d s (log: %s); %d passed before it\n' "$1" \
      "$current_step" $((SECONDS - step_start)) "$logs/$current_step.log" "$passed"
  else
    printf 'INTERRUPTED by SIG%s before the first step\n' "$1"
  fi
  exit $((128 + $(kill -l "$1")))
}
trap 'interrupted INT' INT
trap 'interrupted TERM' TERM

# progress NAME LOG PID: while the step runs, each stage it finishes (the
# "STAGE: N s" lines of the scripts' lap timer) shows on the terminal, so
# that a long step is seen to move.
progress() {
  tail -n +1 -s 0.5 --pid="$3" -f "$2" 2>/dev/null |
    sed -un "s/^\([^ =][^:]*: [0-9][0-9]* s\)$/  ..   $1: \1/p" || true
}

# The other architectures' sysroots and the other releases' systems come
# from Debian's mirrors, so the network, not the processor, bounds them: they
# are fetched in the background while the native steps run. Their steps wait
# for them, and one that failed here is made again there, where its failure
# is reported.
prefetch() {
  local arch release
  trap 'kill $(jobs -p) 2>/dev/null' TERM
  for arch in "${architectures[@]}"; do
    scripts/platforms/debian-sysroot.sh "$arch" "build/sysroot-$arch" \
      >"$logs/sysroot-$arch.log" 2>&1 </dev/null &
  done
  if [ "$(id -u)" -eq 0 ]; then
    for release in "${releases[@]}"; do
      scripts/platforms/debian-chroot.sh "$release" "build/debian-$release" \
        >"$logs/chroot-$release.log" 2>&1 </dev/null &
    done
  fi
  wait
}

install_deps() {
  if [ "$quick" = true ]; then scripts/install-deps.sh test; else scripts/install-deps.sh test platforms; fi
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
  mapfile -t sources < <(git ls-files --cached --others --exclude-standard '*.cpp' '*.h')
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

tests_of() {
  local preset=$1 out status=0
  out=$(ctest --preset "$preset" --parallel "$jobs" 2>&1) || status=$?
  echo "$out"
  [ "$status" -eq 0 ] || return "$status"
  echo "=> $(sed -n 's/^100% tests passed, 0 tests failed out of \([0-9]*\)$/\1/p' <<<"$out") tests passed"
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
  printf '%s\0' "${files[@]}" | xargs -0 -n 1 -P "$jobs" clang-tidy -p build/dev --quiet
  echo "=> ${#files[@]} files read by clang-tidy, no warnings"
}

sanitize_build() {
  cmake --preset sanitize
  cmake --build --preset sanitize --parallel "$jobs"
  echo "=> $(built build/sanitize) programs built with AddressSanitizer and UndefinedBehaviorSanitizer"
}

# In a build directory of its own, so that the user's build/release keeps the
# configuration the user gave it.
packages() {
  local artifacts
  artifacts=$(scripts/pack.sh release build/test-release -DQUORVEL_WARNINGS_AS_ERRORS=ON)
  tests/release/check-tarball.sh "$(grep '\.tar\.gz$' <<<"$artifacts")"
  tests/release/check-deb.sh "$(grep '\.deb$' <<<"$artifacts")"
  tests/release/release-facts.sh build/test-release
}

step dependencies install_deps
architectures=("${checked_architectures[@]}")
# The Debian releases besides this one, each proven in a system of its own.
releases=(trixie sid)
if [ "$quick" = false ]; then
  prefetch &
  prefetch=$!
  started "$prefetch"
fi
step shellcheck shell_check
step formatting formatting
step dev-build dev_build
step dev-tests tests_of dev
step clang-tidy static_analysis
step sanitize-build sanitize_build
step sanitize-tests tests_of sanitize
step packages packages
if [ "$quick" = false ]; then
  step windows tests/platforms/windows.sh
  step web tests/platforms/web.sh
  wait "$prefetch" || true
  forget "$prefetch"
  for arch in "${architectures[@]}"; do step "$arch" tests/platforms/debian-arch.sh "$arch"; done
  step wayland tests/platforms/wayland.sh
  step reproducible tests/release/reproducible.sh
  this_release=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  grep -q '/sid$' /etc/debian_version 2>/dev/null && this_release=sid
  for release in "${releases[@]}"; do
    [ "$release" = "$this_release" ] || step "$release" tests/platforms/debian-release.sh "$release"
  done
else
  step reproducible tests/release/reproducible.sh --platforms amd64
fi
printf '%d passed, 0 failed\n' "$passed"
