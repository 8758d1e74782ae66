#!/usr/bin/env bash
# The program and its unit tests built for big-endian s390x against Debian's
# own s390x SDL2, and run under qemu-user: the unit tests pass, and a frame
# the real SDL2 presents (its dummy driver with the software renderer saves
# each one as a BMP) is the exact lattice, so byte-order faults show. Xvfb's
# OpenGL path is no judge here: Mesa swaps the bytes again on the way to a
# little-endian X server, which hides a wrong texture format.
#   tests/platforms/s390x.sh
cd "$(dirname "$0")/../.."
script_name=s390x
# shellcheck source=scripts/lib/common.sh
source scripts/lib/common.sh
sysroot=build/s390x-sysroot/sysroot
deadline_s=120
need s390x-linux-gnu-g++ g++-s390x-linux-gnu platforms
need qemu-s390x-static qemu-user-static platforms
need convert imagemagick
picture_checker

scripts/platforms/s390x-sysroot.sh build/s390x-sysroot
lap "sysroot of Debian's s390x packages"
cmake --preset s390x >/dev/null
cmake --build --preset s390x
file build/s390x/quorvel | grep -q 'IBM S/390' || fail "not an s390x executable: $(file build/s390x/quorvel)"
lap "s390x build"

ctest --test-dir build/s390x -L unit --parallel "$(nproc)" --output-on-failure ||
  fail "unit tests under qemu"
lap "unit tests under qemu"

frames=$(mktemp -d)
on_exit rm -rf "$frames"
out=$frames/out
program=$PWD/build/s390x/quorvel
root=$PWD/$sysroot
(cd "$frames" && SDL_VIDEODRIVER=dummy SDL_RENDER_DRIVER=software SDL_VIDEO_DUMMY_SAVE_FRAMES=1 \
  exec qemu-s390x-static -L "$root" "$program") >"$out" &
pid=$!
started "$pid"
# Each frame is saved whole before the next is begun: once the third shows,
# the second is complete (and SDL2 has long taken over SIGTERM).
saved() { find "$frames" -name '*.bmp' | sort; }
three_saved() { [ "$(saved | wc -l)" -ge 3 ] || ! kill -0 "$pid" 2>/dev/null; }
wait_until "$deadline_s" three_saved || fail "fewer than 3 frames in ${deadline_s} s"
kill -0 "$pid" 2>/dev/null || fail "the program ended early: $(cat "$out")"
kill -TERM "$pid"
await_exit "$pid" "$deadline_s"
status=$exit_status
[ "$status" = 0 ] || fail "after SIGTERM: exit status $status"
[ ! -s "$out" ] || fail "printed: $(cat "$out")"
frame=$(saved | sed -n 2p)
convert "$frame" -depth 8 "ppm:$frames/frame.ppm"
report=$("$checker" "$frames/frame.ppm") || fail "the frame $(basename "$frame"): $report"
echo "frame $(basename "$frame"): $report; SIGTERM ended it with status 0"
lap "frames under qemu"
echo "=> $(ctest --test-dir build/s390x -L unit -N | sed -n 's/^Total Tests: //p') unit tests and an exact frame on s390x under qemu"
