#!/usr/bin/env bash
# Installs the build into a fresh prefix and runs the installed program on its
# failure path, where it needs no display: it must say so and exit 1.
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null
installed="$prefix/bin/quorvel"
[ -x "$installed" ] || { echo "no executable at $installed"; exit 1; }

status=0
out=$(SDL_VIDEODRIVER=nosuchdriver "$installed") || status=$?
expected="Error in CSDL::Init : nosuchdriver not available"
[ "$status" -eq 1 ] || { echo "exit status $status, expected 1"; exit 1; }
[ "$out" = "$expected" ] || { echo "printed '$out', expected '$expected'"; exit 1; }
echo "installed $installed fails as expected"
