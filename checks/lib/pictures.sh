# shellcheck shell=bash
# Sourced after checks/lib/base.sh by the checks that look at the program's
# picture: the frames it presents on SDL2's dummy driver and the window it
# shows on a display. The picture itself, its size among it, is known only
# to quorvel_check_picture, built from the program's own constants
# (cmake --preset checker && cmake --build --preset checker), which these
# find on PATH: the caller puts it there.
#   exact_frame FOUND PROGRAM [RUNNER...]
#                          its second frame on the dummy driver, exact
#   await_lattice_window FOUND PID SECONDS
#                          its window on the display, exact
#   save_frames, saved_frames, await_frames
#                          the frames a program presents on the dummy driver
# exact_frame and await_lattice_window run in the script's own shell,
# never in $(...): they start or wait for the program, queue the removal of
# their scratch files with on_exit, and fail the script. So each writes
# what it found in the file FOUND that the caller gives.

# picture_checker: fails at once, before anything slow starts, unless the
# picture checker is on PATH.
picture_checker() {
  command -v quorvel_check_picture >/dev/null 2>&1 ||
    fail "quorvel_check_picture is missing: it is quorvel's own picture checker: build it with" \
      "cmake --preset checker && cmake --build --preset checker, and put build/checker/checks/picture on PATH"
}

# lattice_size: the window's size, as "WIDTH HEIGHT".
lattice_size() { quorvel_check_picture --size; }

# save_frames DIR COMMAND...: runs the command in DIR on SDL2's dummy video
# driver with its software renderer, which saves each presented frame there
# as a BMP, with its standard output in DIR/out and its errors in DIR/err;
# its pid is in $!, and the EXIT trap ends it.
save_frames() {
  local dir=$1
  background frames_in "$@" >"$dir/out" 2>"$dir/err"
}
frames_in() {
  cd "$1" && SDL_VIDEODRIVER=dummy SDL_RENDER_DRIVER=software SDL_VIDEO_DUMMY_SAVE_FRAMES=1 \
    exec "${@:2}"
}

# saved_frames DIR: the frames saved so far, oldest first.
saved_frames() { find "$1" -maxdepth 1 -name '*.bmp' | sort; }

# await_frames DIR COUNT SECONDS PID: waits until COUNT frames are saved in
# DIR, or the program PID has ended; returns 1 if neither came.
await_frames() { wait_until "$3" frames_or_end "$1" "$2" "$4"; }
frames_or_end() { [ "$(saved_frames "$1" | wc -l)" -ge "$2" ] || ! kill -0 "$3" 2>/dev/null; }

# exact_frame FOUND PROGRAM [RUNNER...]: runs the program (through the
# runner) on the dummy driver until it has saved three frames, ends it with
# SIGTERM, and checks the second frame pixel for pixel (each frame is saved
# whole before the next is begun, and by the third SDL2 has long taken over
# SIGTERM). Writes what was found in the file FOUND; fails the script
# otherwise.
exact_frame() {
  local into=$1 program=$2 frames frame pid found status=0 seconds=120
  shift 2
  frames=$(mktemp -d)
  on_exit rm -rf "$frames"
  save_frames "$frames" "$@" "$program"
  pid=$!
  await_frames "$frames" 3 "$seconds" "$pid" || fail "$program: fewer than 3 frames in $seconds s"
  kill -0 "$pid" 2>/dev/null || fail "$program ended early: $(cat "$frames/out" "$frames/err")"
  kill -TERM "$pid"
  await_exit "$pid" "$seconds" || status=$?
  [ "$status" = 0 ] || fail "$program after SIGTERM: exit status $status"
  [ ! -s "$frames/out" ] || fail "$program printed: $(cat "$frames/out")"
  frame=$(saved_frames "$frames" | sed -n 2p)
  convert "$frame" -depth 8 "ppm:$frames/frame.ppm"
  found=$(quorvel_check_picture "$frames/frame.ppm") || fail "$program, frame $(basename "$frame"): $found"
  echo "frame $(basename "$frame"): $found; SIGTERM ended it with status 0" >"$into"
}

# screen_exact PICTURE: checks a picture of the whole screen for the
# window's exact lattice somewhere in it; prints what was found, and
# returns 1 unless it is the lattice.
screen_exact() { quorvel_check_picture "$1" --anywhere; }

# The window is looked up anew each time round: SDL2 replaces its first
# window when it makes an OpenGL renderer. The lattice is looked for in the
# whole screen, which shows nothing else, since some windows (Wine's under a
# window manager) sit off the place the window system reports.
#   lattice_shown PID PICTURE SIZE: prints the window's id on its first
#   line, what was seen on its second; returns 1 while it is not the
#   lattice, 2 once the program has ended.
lattice_shown() {
  local pid=$1 picture=$2 size=$3 found WIDTH HEIGHT said
  kill -0 "$pid" 2>/dev/null || return 2
  found=$(xdotool search --onlyvisible --name '^Quorvel$' 2>/dev/null | tail -n 1 || true)
  [ -n "$found" ] || { printf '\nno window titled Quorvel\n'; return 1; }
  eval "$(xdotool getwindowgeometry --shell "$found" 2>/dev/null | grep -E '^(WIDTH|HEIGHT)=')"
  printf '%s\n' "$found"
  said="window $found is ${WIDTH:-?}x${HEIGHT:-?}"
  [ "${WIDTH:-} ${HEIGHT:-}" = "$size" ] || { echo "$said"; return 1; }
  import -window root -depth 8 "ppm:$picture" 2>/dev/null || { echo "$said"; return 1; }
  screen_exact "$picture"
}

# await_lattice_window FOUND PID SECONDS: waits until a visible window
# titled Quorvel, of the lattice's size, shows the exact lattice on the
# display; writes its id on the first line of the file FOUND and what was
# seen on the second.
await_lattice_window() {
  local found=$1 pid=$2 seconds=$3 picture size deadline seen status
  picture=$(mktemp --suffix=.ppm)
  on_exit rm -f "$picture"
  size=$(lattice_size)
  seen=$'\nno window titled Quorvel'
  deadline=$(deadline_in "$seconds")
  while before_deadline "$deadline"; do
    status=0
    seen=$(lattice_shown "$pid" "$picture" "$size") || status=$?
    if [ "$status" -eq 0 ]; then
      printf '%s\n' "$seen" >"$found"
      return 0
    fi
    [ "$status" -eq 2 ] && fail "the program ended before it showed the lattice"
    sleep 0.25
  done
  fail "the window never showed the lattice in $seconds s: ${seen#*$'\n'}"
}
