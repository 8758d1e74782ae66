#!/usr/bin/env bash
# The program and its unit tests built for big-endian s390x against Debian's
# own s390x SDL2, and run under qemu-user: the unit tests pass, and a frame
# the real SDL2 presents (its dummy driver with the software renderer saves
# each one as a BMP) is the exact lattice, so byte-order faults show. Xvfb's
# OpenGL path is no judge here: Mesa swaps the bytes again on the way to a
# little-endian X server, which hides a wrong texture format.
#   tests/platforms/s390x.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
checker=${QUORVEL_CHECK_PICTURE:-build/dev/tests/quorvel_check_picture}
sysroot=build/s390x-sysroot/sysroot
deadline_s=120
# shellcheck source=tests/support/exit-status.sh
source tests/support/exit-status.sh
fail() { echo "s390x: $*"; exit 1; }
start=$SECONDS
lap() { echo "$1: $((SECONDS - start)) s"; start=$SECONDS; }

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
out=$(mktemp)
pid=
stop() {
  if [ -n "$pid" ]; then kill -KILL "$pid" 2>/dev/null || true; fi
  rm -rf "$frames" "$out"
}
trap stop EXIT
program=$PWD/build/s390x/quorvel
root=$PWD/$sysroot
(cd "$frames" && SDL_VIDEODRIVER=dummy SDL_RENDER_DRIVER=software SDL_VIDEO_DUMMY_SAVE_FRAMES=1 \
  exec qemu-s390x-static -L "$root" "$program") >"$out" &
pid=$!
# Each frame is saved whole before the next is begun: once the third shows,
# the second is complete (and SDL2 has long taken over SIGTERM).
saved() { find "$frames" -name '*.bmp' | sort; }
for ((i = 0; i < deadline_s * 10; i++)); do
  [ "$(saved | wc -l)" -ge 3 ] && break
  kill -0 "$pid" 2>/dev/null || fail "the program ended early: $(cat "$out")"
  sleep 0.1
done
[ "$(saved | wc -l)" -ge 3 ] || fail "fewer than 3 frames in ${deadline_s} s"
kill -TERM "$pid"
await_exit "$pid" "$deadline_s"
status=$exit_status
pid=
[ "$status" = 0 ] || fail "after SIGTERM: exit status $status"
[ ! -s "$out" ] || fail "printed: $(cat "$out")"
frame=$(saved | sed -n 2p)
convert "$frame" -depth 8 "ppm:$frames/frame.ppm"
report=$("$checker" "$frames/frame.ppm") || fail "the frame $(basename "$frame"): $report"
echo "frame $(basename "$frame"): $report; SIGTERM ended it with status 0"
lap "frames under qemu"
echo "=> s390x under qemu: $(ctest --test-dir build/s390x -L unit -N | sed -n 's/^Total Tests: //p') unit tests, an exact frame"
