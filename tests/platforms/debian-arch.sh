#!/usr/bin/env bash
# The program, its unit tests and its Debian package built for another
# Debian architecture against Debian's own SDL2 for it, and run under
# qemu-user: the unit tests pass; a frame that the real SDL2 presents (its
# dummy driver with the software renderer saves each one as a BMP) is the
# exact lattice, so byte-order faults show on big-endian s390x; SIGTERM ends
# it with status 0 and nothing printed; an unknown video driver gives the
# failure line and status 1. The package passes the same checks as the
# native one, and the program it holds, unpacked into the sysroot, shows the
# same frame. Xvfb's OpenGL path is no judge of byte order: Mesa swaps the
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
deadline_s=120
jobs=$(nproc)

scripts/platforms/debian-sysroot.sh "$arch" "build/sysroot-$arch"
lap "sysroot of Debian's $arch packages"
cmake --preset "$arch"
cmake --build --preset "$arch" --parallel "$jobs"
lap "$arch build"
ctest --test-dir "$build" -L unit --parallel "$jobs" --output-on-failure --no-tests=error ||
  fail "unit tests under qemu"
lap "unit tests under qemu"

# exact_frame PROGRAM: runs it under qemu until it has saved three frames,
# ends it with SIGTERM, and checks the second frame pixel for pixel (each
# frame is saved whole before the next is begun, and by the third SDL2 has
# long taken over SIGTERM).
exact_frame() {
  local program=$1 frames frame report
  frames=$(mktemp -d)
  on_exit rm -rf "$frames"
  save_frames "$frames" "$qemu" -L "$sysroot" "$program"
  await_frames "$frames" 3 "$deadline_s" || fail "$program: fewer than 3 frames in ${deadline_s} s"
  kill -0 "$frames_pid" 2>/dev/null || fail "$program ended early: $(cat "$frames/out" "$frames/err")"
  kill -TERM "$frames_pid"
  await_exit "$frames_pid" "$deadline_s"
  [ "$exit_status" = 0 ] || fail "$program after SIGTERM: exit status $exit_status"
  [ ! -s "$frames/out" ] || fail "$program printed: $(cat "$frames/out")"
  frame=$(saved_frames "$frames" | sed -n 2p)
  convert "$frame" -depth 8 "ppm:$frames/frame.ppm"
  report=$("$checker" "$frames/frame.ppm") || fail "$program, frame $(basename "$frame"): $report"
  echo "$program, frame $(basename "$frame"): $report; SIGTERM ended it with status 0"
}

exact_frame "$PWD/$build/quorvel"
# shellcheck source=tests/support/unknown-driver.sh
source tests/support/unknown-driver.sh
expect_unknown_driver_failure "$build/quorvel" "$qemu" -L "$sysroot" ||
  fail "the failure line"
lap "the program under qemu"

tests/release/check-release.sh "$build" "$arch"
deb=$(find "$build" -maxdepth 1 -name "quorvel_*_$arch.deb")
# The packaged program where it would be installed, beside its libraries.
dpkg-deb -x "$deb" "$sysroot"
exact_frame "$sysroot/usr/bin/quorvel"
dpkg-deb -c "$deb" | awk '{print $6}' | grep -v '/$' | (cd "$sysroot" && xargs rm -f)
lap "the package"
echo "$(basename "$deb"): $(du -k "$deb" | cut -f1) kB, Depends: $(dpkg-deb -f "$deb" Depends)"
echo "=> $(ctest --test-dir "$build" -L unit -N | sed -n 's/^Total Tests: //p') unit tests, two exact frames and $(basename "$deb") on $arch under qemu"
