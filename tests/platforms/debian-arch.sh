#!/usr/bin/env bash
# The program, its unit tests and its Debian package built for another
# Debian architecture against Debian's own SDL2 for it, and run under
# qemu-user: the unit tests pass; a frame that the real SDL2 presents (its
# dummy driver with the software renderer saves each one as a BMP) is the
# exact lattice, so byte-order faults show on big-endian s390x; SIGTERM ends
# it with status 0 and nothing printed; an unknown video driver gives the
# failure line and status 1. Its package and tarball then pass the checks
# that every release's artifacts pass (tests/release/check-deb.sh and
# check-tarball.sh), their programs run from their own bytes. Xvfb's OpenGL path is no judge of byte order: Mesa swaps the
# bytes again on the way to a little-endian X server.
#   tests/platforms/debian-arch.sh ARCH   (arm64, armhf, i386, s390x)
cd "$(dirname "$0")/../.."
arch=${1:?usage: $0 ARCH}
script_name=$arch
# shellcheck source=scripts/lib/common.sh
source scripts/lib/common.sh
triplet=$(dpkg-architecture -a "$arch" -q DEB_HOST_GNU_TYPE 2>/dev/null) ||
  fail "'$arch' is not a Debian architecture (dpkg-architecture -L lists them)"
grep -q "\"name\": \"$arch\"" CMakePresets.json || fail "no build preset for $arch in CMakePresets.json"
need "$triplet-g++" "g++-$triplet" platforms
qemu_for "$arch"
need convert imagemagick
picture_checker
sysroot=$PWD/build/sysroot-$arch/sysroot
build=build/$arch
jobs=$(nproc)

scripts/platforms/debian-sysroot.sh "$arch" "build/sysroot-$arch"
lap "sysroot of Debian's $arch packages"
artifacts=$(scripts/pack.sh "$arch" "$build")
lap "$arch build and its packages"
ctest --test-dir "$build" -L unit --parallel "$jobs" --output-on-failure --no-tests=error ||
  fail "unit tests under qemu"
lap "unit tests under qemu"

exact_frame "$PWD/$build/quorvel" "$qemu" -L "$sysroot"
echo "$build/quorvel: $report"
# shellcheck source=tests/support/unknown-driver.sh
source tests/support/unknown-driver.sh
expect_unknown_driver_failure "$build/quorvel" "$qemu" -L "$sysroot" ||
  fail "the failure line"
lap "the program under qemu"

deb=$(grep "/quorvel_.*_$arch\.deb$" <<<"$artifacts") || fail "no .deb made"
tarball=$(grep "/quorvel-.*-Linux-$arch\.tar\.gz$" <<<"$artifacts") || fail "no tarball made"
tests/release/check-deb.sh "$deb"
tests/release/check-tarball.sh "$tarball"
lap "the package and the tarball"
unit_tests=$(ctest --test-dir "$build" -L unit -N | sed -n 's/^Total Tests: //p')
echo "=> $unit_tests unit tests, three exact frames, $(basename "$deb") and $(basename "$tarball")" \
  "on $arch under qemu"
