#!/usr/bin/env bash
# Builds and runs every check, installing what they need on Debian:
# formatting, the development build with all its tests (unit, end to end under
# a private X server, memcheck, install, benchmark smoke runs), clang-tidy, the
# unit tests under AddressSanitizer and UndefinedBehaviorSanitizer, and the
# hardened release build with its packages.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
step() { printf '\n== %s\n' "$*"; }

step "Installing what is missing"
scripts/install-deps.sh test

sources=$(find src tests bench -name '*.cpp' -o -name '*.h' | sort)

step "Formatting (clang-format)"
# shellcheck disable=SC2086
clang-format --dry-run --Werror $sources

step "Development build and its tests"
cmake --preset dev >/dev/null
cmake --build --preset dev --parallel "$jobs"
ctest --preset dev --parallel "$jobs"

step "Static analysis (clang-tidy)"
run-clang-tidy -p build/dev -quiet -j "$jobs" "$PWD/(src|tests|bench)/" >build/dev/clang-tidy.log 2>&1 ||
  { grep -E '(warning|error):' build/dev/clang-tidy.log; echo "clang-tidy found problems"; exit 1; }
echo "clang-tidy: no warnings"

step "Unit tests under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake --preset sanitize >/dev/null
cmake --build --preset sanitize --parallel "$jobs"
ctest --preset sanitize --parallel "$jobs"

step "Release build: hardening and packages"
cmake --preset release -DQUORVEL_WARNINGS_AS_ERRORS=ON >/dev/null
cmake --build --preset release --parallel "$jobs"
tests/release/check-release.sh build/release

step "All checks passed"
