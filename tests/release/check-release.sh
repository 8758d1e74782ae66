#!/usr/bin/env bash
# Checks a release build: the binary carries the usual hardening, and the
# packages built from it are what Debian and desktops accept: lintian finds
# nothing, the menu entry, the software-centre metadata and the manual page
# validate, the files lie where they are looked for, the package is for the
# architecture built and depends on the libraries the binary links, and the
# program it holds runs (under qemu-user for another architecture).
#   check-release.sh BUILD_DIR [ARCH]   ARCH: a cross build's Debian
#     architecture, whose sysroot is build/sysroot-ARCH/sysroot
# shellcheck source=scripts/lib/common.sh
source "$(dirname "$0")/../../scripts/lib/common.sh"
script_name="release check"
build=$1
here=$(dirname "$0")
binary="$build/quorvel"
arch=${2:-$(dpkg --print-architecture)}
tools=
runner=()
if [ "$arch" != "$(dpkg --print-architecture)" ]; then
  tools=$(dpkg-architecture -a "$arch" -q DEB_HOST_GNU_TYPE 2>/dev/null)-
  qemu_for "$arch"
  runner=("$qemu" -L "$quorvel_root/build/sysroot-$arch/sysroot")
fi
# shellcheck source=tests/support/unknown-driver.sh
source "$here/../support/unknown-driver.sh"

readelf -h "$binary" | grep -q 'Type:.*DYN' || fail "not a position-independent executable"
readelf -l "$binary" | grep -q GNU_RELRO || fail "no RELRO segment"
readelf -d "$binary" | grep -q 'FLAGS.*BIND_NOW' || fail "not linked with -z now"
"${tools}nm" -D "$binary" | grep -q __stack_chk_fail || fail "no stack protector"
"${tools}nm" -D "$binary" | grep -q __printf_chk || fail "printf is not fortified"
echo "hardening: PIE, full RELRO, stack protector, fortified printf"

rm -f "$build"/quorvel_*.deb "$build"/quorvel-*.tar.gz
(cd "$build" && cpack) >"$build/cpack.log" 2>&1 || { cat "$build/cpack.log"; fail "cpack failed"; }
deb=$(ls "$build"/quorvel_*.deb)
ls "$build"/quorvel-*.tar.gz >/dev/null || fail "no .tar.gz package"
[ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] ||
  fail "package is for '$(dpkg-deb -f "$deb" Architecture)', not $arch"
depends=$(dpkg-deb -f "$deb" Depends)
for library in libc6 libsdl2-2.0-0 libstdc++6; do
  grep -q "\b$library (>= " <<<"$depends" || fail "package does not depend on $library: '$depends'"
done
# What SDL2 loads for the accelerated renderer, which no binary links.
for library in libgl1 libegl1; do
  grep -qE "(^|, )$library(,|$| )" <<<"$depends" ||
    fail "package does not depend on $library, which the renderer loads: '$depends'"
done
recommends=$(dpkg-deb -f "$deb" Recommends)
grep -q 'libdecor-0-plugin-1-cairo' <<<"$recommends" ||
  fail "package does not recommend the decorations plugin: '$recommends'"

# lintian's own exit status ignores warnings: any E: or W: line fails.
lintian_out=$(lintian --tag-display-limit 0 "$deb" 2>&1 | grep -v '^running with root privileges' || true)
if grep -qE '^[EW]: ' <<<"$lintian_out"; then
  echo "$lintian_out"
  fail "lintian rejects the package"
fi
echo "lintian: no error and no warning"

root=$(mktemp -d)
on_exit rm -rf "$root"
dpkg-deb -x "$deb" "$root"
"$here/expected-files.sh" "$root" usr
desktop=$(desktop-file-validate "$root"/usr/share/applications/*.desktop 2>&1) || true
[ -z "$desktop" ] || { echo "$desktop"; fail "desktop-file-validate rejects the menu entry"; }
metainfo=$(appstreamcli validate --no-net --no-color "$root"/usr/share/metainfo/*.xml 2>&1) ||
  { echo "$metainfo"; fail "appstreamcli rejects the metadata"; }
grep -qE '^[EW]: ' <<<"$metainfo" && { echo "$metainfo"; fail "appstreamcli warns"; }
manual=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$root/usr/share/man/man1/quorvel.1.gz" 2>&1 >/dev/null)
[ -z "$manual" ] || { echo "$manual"; fail "man warns about the manual page"; }
echo "menu entry, metadata and manual page validate; every file where it is looked for"

expect_unknown_driver_failure "$root/usr/bin/quorvel" "${runner[@]}" || fail "the packaged program"
echo "package: $(basename "$deb"), Depends: $depends"
echo "=> $(dpkg-deb -c "$deb" | grep -vc '/$') files in $(basename "$deb"), lintian clean"
