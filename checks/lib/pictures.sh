# shellcheck shell=bash disable=SC2154 # quorvel_root, background_pid and exit_status are common.sh's
# Sourced after scripts/lib/common.sh by the checks that look at the
# program's picture: the frames it presents on SDL2's dummy driver, the
# window it shows on a display, and what runs a program of another
# architecture. The picture itself, its size among it, is known only to
# quorvel_check_picture, built from the program's own constants. Nothing
# here builds anything: the picture checker and the sysroots are made
# beforehand (scripts/lib/platforms.sh: picture_checker_built, cache_of).
#   picture_checker        puts the picture checker's path in `checker`
#   runner_for ARCH        what runs a program of that architecture here
#   exact_frame PROGRAM [RUNNER...]
#                          its second frame on the dummy driver, exact
#   await_lattice_window PID SECONDS
#                          its window on the display, exact
#   save_frames, saved_frames, await_frames
#                          the frames a program presents on the dummy driver
# shellcheck source=scripts/lib/platforms.sh
source "$quorvel_root/scripts/lib/platforms.sh"

# picture_checker: puts in `checker` the tool that compares a picture with
# the lattice, and in `lattice_size` the window's size as "WIDTH HEIGHT",
# before anything slow starts.
# shellcheck disable=SC2034
picture_checker() {
  checker=${QUORVEL_PICTURE_CHECKER:-$picture_checker_path}
  [ -x "$checker" ] || fail "no picture checker at $checker: build it with" \
    "cmake --preset checker && cmake --build --preset checker"
  lattice_size=$("$checker" --size)
}

# runner_for ARCH: puts in the array `runner` what runs a program of that
# Debian architecture here: nothing for this machine's own, otherwise qemu
# with the architecture's sysroot of Debian's own libraries, which must have
# been made (scripts/caches/debian-sysroot.sh).
# shellcheck disable=SC2034
runner_for() {
  local -A cache
  runner=()
  [ "$1" != "$(dpkg --print-architecture)" ] || return 0
  qemu_for "$1"
  cache_of "$1" cache
  runner=("$qemu" -L "${cache[runtime]}")
  [ -n "${cache[runtime]}" ] && [ -d "${cache[runtime]}" ] && return 0
  fail "no sysroot of Debian's $1 libraries to run it on under qemu in ${cache[runtime]:-the caches}:" \
    "${cache[builder]} makes it"
}

# save_frames DIR COMMAND...: runs the command in DIR on SDL2's dummy video
# driver with its software renderer, which saves each presented frame there
# as a BMP, with its standard output in DIR/out and its errors in DIR/err;
# puts its pid, which the EXIT trap ends, in `frames_pid`.
# shellcheck disable=SC2034
save_frames() {
  local dir=$1
  background frames_in "$@" >"$dir/out" 2>"$dir/err"
  frames_pid=$background_pid
}
frames_in() {
  cd "$1" && SDL_VIDEODRIVER=dummy SDL_RENDER_DRIVER=software SDL_VIDEO_DUMMY_SAVE_FRAMES=1 \
    exec "${@:2}"
}

# saved_frames DIR: the frames saved so far, oldest first.
saved_frames() { find "$1" -maxdepth 1 -name '*.bmp' | sort; }

# await_frames DIR COUNT SECONDS: waits until COUNT frames are saved in DIR,
# or the program of save_frames has ended; returns 1 if neither came.
await_frames() { wait_until "$3" frames_or_end "$1" "$2"; }
frames_or_end() { [ "$(saved_frames "$1" | wc -l)" -ge "$2" ] || ! kill -0 "$frames_pid" 2>/dev/null; }

# exact_frame PROGRAM [RUNNER...]: runs the program (through the runner) on
# the dummy driver until it has saved three frames, ends it with SIGTERM,
# and checks the second frame pixel for pixel (each frame is saved whole
# before the next is begun, and by the third SDL2 has long taken over
# SIGTERM). Sets `report` to what was found and counts the frame in
# `pictures_exact`; fails the script otherwise.
pictures_exact=0
exact_frame() {
  local program=$1 frames frame seconds=120
  shift
  [ -n "${checker:-}" ] || picture_checker
  frames=$(mktemp -d)
  on_exit rm -rf "$frames"
  save_frames "$frames" "$@" "$program"
  await_frames "$frames" 3 "$seconds" || fail "$program: fewer than 3 frames in $seconds s"
  kill -0 "$frames_pid" 2>/dev/null || fail "$program ended early: $(cat "$frames/out" "$frames/err")"
  kill -TERM "$frames_pid"
  await_exit "$frames_pid" "$seconds"
  [ "$exit_status" = 0 ] || fail "$program after SIGTERM: exit status $exit_status"
  [ ! -s "$frames/out" ] || fail "$program printed: $(cat "$frames/out")"
  frame=$(saved_frames "$frames" | sed -n 2p)
  convert "$frame" -depth 8 "ppm:$frames/frame.ppm"
  report=$("$checker" "$frames/frame.ppm") || fail "$program, frame $(basename "$frame"): $report"
  report="frame $(basename "$frame"): $report; SIGTERM ended it with status 0"
  pictures_exact=$((pictures_exact + 1))
}

# screen_exact PICTURE: checks a picture of the whole screen for the
# window's exact lattice somewhere in it; sets `report` to what was found,
# and counts it in `pictures_exact` when it is the lattice.
screen_exact() {
  [ -n "${checker:-}" ] || picture_checker
  report=$("$checker" "$1" --anywhere) || return 1
  pictures_exact=$((pictures_exact + 1))
}

# The window is looked up anew each time round: SDL2 replaces its first
# window when it makes an OpenGL renderer. The lattice is looked for in the
# whole screen, which shows nothing else, since some windows (Wine's under a
# window manager) sit off the place the window system reports.
lattice_shown() {
  local pid=$1 picture=$2 found WIDTH HEIGHT
  kill -0 "$pid" 2>/dev/null || return 2
  found=$(xdotool search --onlyvisible --name '^Quorvel$' 2>/dev/null | tail -n 1 || true)
  [ -n "$found" ] || { report="no window titled Quorvel"; return 1; }
  eval "$(xdotool getwindowgeometry --shell "$found" 2>/dev/null | grep -E '^(WIDTH|HEIGHT)=')"
  report="window $found is ${WIDTH:-?}x${HEIGHT:-?}"
  [ "${WIDTH:-} ${HEIGHT:-}" = "$lattice_size" ] || return 1
  import -window root -depth 8 "ppm:$picture" 2>/dev/null || return 1
  screen_exact "$picture" || return 1
  window=$found
}

# await_lattice_window PID SECONDS: waits until a visible window titled
# Quorvel, of the window's size, shows the exact lattice on the display;
# sets `window` to its id and `report` to what was last seen.
# shellcheck disable=SC2034
await_lattice_window() {
  local pid=$1 seconds=$2 picture status deadline
  picture=$(mktemp --suffix=.ppm)
  on_exit rm -f "$picture"
  [ -n "${checker:-}" ] || picture_checker
  window=
  report="no window titled Quorvel"
  deadline_in "$seconds"
  while before_deadline; do
    status=0
    lattice_shown "$pid" "$picture" || status=$?
    [ "$status" -eq 0 ] && return 0
    [ "$status" -eq 2 ] && fail "the program ended before it showed the lattice"
    sleep 0.25
  done
  fail "the window never showed the lattice in $seconds s: $report"
}
