#!/usr/bin/env bash
# Builds and runs every check, installing what they need on Debian:
# formatting, the development build with all its tests (unit, end to end under
# a private X server, memcheck, install, benchmark smoke runs), clang-tidy, the
# unit tests under AddressSanitizer and UndefinedBehaviorSanitizer, the
# hardened release build with its packages and their reproducibility, and the
# program on the other platforms: Windows under Wine, big-endian s390x under
# qemu, and a native Wayland session.
#   scripts/test.sh           everything
#   scripts/test.sh --quick   everything but the other platforms
# Each step prints one line when it passes; a failing step shows its whole
# output and stops the run. The logs stay in build/test-logs.
set -euo pipefail
cd "$(dirname "$0")/.."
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

# step NAME COMMAND...: runs the command with its output in a log. Its summary
# is the last line of the log that starts with "=> ".
step() {
  local name=$1 log="$logs/$1.log" start=$SECONDS status=0 summary
  shift
  "$@" >"$log" 2>&1 </dev/null || status=$?
  summary=$(sed -n 's/^=> //p' "$log" | tail -n 1)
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


install_deps() {
  scripts/install-deps.sh test
  [ "$quick" = true ] || scripts/install-deps.sh platforms
  echo "=> every package present"
}

formatting() {
  local sources
  sources=$(git ls-files '*.cpp' '*.h' 2>/dev/null || find src tests bench -name '*.cpp' -o -name '*.h')
  # shellcheck disable=SC2086
  clang-format --dry-run --Werror $sources
  echo "=> $(wc -w <<<"$sources") files formatted"
}

dev_build() {
  cmake --preset dev
  cmake --build --preset dev --parallel "$jobs"
  echo "=> debug build, warnings as errors"
}

tests_of() {
  local preset=$1 out status=0
  out=$(ctest --preset "$preset" --parallel "$jobs" 2>&1) || status=$?
  echo "$out"
  echo "=> $(grep -E '^[0-9]+% tests passed' <<<"$out")"
  return "$status"
}

static_analysis() {
  run-clang-tidy -p build/dev -quiet -j "$jobs" "$PWD/(src|tests|bench)/" >build/dev/clang-tidy.log 2>&1 ||
    { grep -E '(warning|error):' build/dev/clang-tidy.log; echo "clang-tidy found problems"; return 1; }
  echo "=> no warnings"
}

sanitize_build() {
  cmake --preset sanitize
  cmake --build --preset sanitize --parallel "$jobs"
  echo "=> AddressSanitizer and UndefinedBehaviorSanitizer build"
}

# In a build directory of its own, so that the user's build/release keeps the
# configuration the user gave it.
release() {
  cmake --preset release -B build/test-release -DQUORVEL_WARNINGS_AS_ERRORS=ON
  cmake --build build/test-release --parallel "$jobs"
  tests/release/check-release.sh build/test-release
}

step dependencies install_deps
step formatting formatting
step dev-build dev_build
step dev-tests tests_of dev
step clang-tidy static_analysis
step sanitize-build sanitize_build
step sanitize-tests tests_of sanitize
step release release
if [ "$quick" = false ]; then
  step windows tests/platforms/windows.sh
  step s390x tests/platforms/s390x.sh
  step wayland tests/platforms/wayland.sh
  step reproducible tests/release/reproducible.sh --windows "$PWD/build/windows-sdl2/install"
else
  step reproducible tests/release/reproducible.sh
fi
printf '%d passed, 0 failed\n' "$passed"
