#!/usr/bin/env bash
# Checks a release build: the binary carries the usual hardening, and the
# Debian package built from it holds /usr/bin/quorvel, depends on the SDL2
# library it links, and the program it holds runs.
#   check-release.sh BUILD_DIR
set -euo pipefail
build=$1
binary="$build/quorvel"
fail() { echo "release check: $*"; exit 1; }

readelf -h "$binary" | grep -q 'Type:.*DYN' || fail "not a position-independent executable"
readelf -l "$binary" | grep -q GNU_RELRO || fail "no RELRO segment"
readelf -d "$binary" | grep -q 'FLAGS.*BIND_NOW' || fail "not linked with -z now"
nm -D "$binary" | grep -q __stack_chk_fail || fail "no stack protector"
nm -D "$binary" | grep -q __printf_chk || fail "printf is not fortified"
echo "hardening: PIE, full RELRO, stack protector, fortified printf"

rm -f "$build"/quorvel_*.deb "$build"/quorvel-*.tar.gz
(cd "$build" && cpack) >"$build/cpack.log" 2>&1 || { cat "$build/cpack.log"; fail "cpack failed"; }
deb=$(ls "$build"/quorvel_*.deb)
ls "$build"/quorvel-*.tar.gz >/dev/null || fail "no .tar.gz package"
depends=$(dpkg-deb -f "$deb" Depends)
grep -q 'libsdl2-2.0-0' <<<"$depends" || fail "package does not depend on SDL2: '$depends'"

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"
[ -x "$root/usr/bin/quorvel" ] || fail "package does not install /usr/bin/quorvel"
status=0
out=$(SDL_VIDEODRIVER=nosuchdriver "$root/usr/bin/quorvel") || status=$?
[ "$status" -eq 1 ] && [ "$out" = "Error in CSDL::Init : nosuchdriver not available" ] ||
  fail "packaged program: status $status, printed '$out'"
echo "package: $(basename "$deb"), Depends: $depends"
