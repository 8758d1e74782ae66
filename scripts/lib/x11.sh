# shellcheck shell=bash
# Sourced after common.sh by the scripts that need a real window.
#   start_private_xvfb [XVFB_ARGUMENT...]
#                          a private Xvfb on the first free display, DISPLAY
#                          exported, its pid in `background_pid`
#   start_window_manager   openbox on it, once it answers
#   await_lattice_window PID SECONDS
#                          waits until a visible 602 x 402 window titled
#                          Quorvel shows the exact lattice; sets `window` to
#                          its id, `report` to what was last seen
# Everything started here is ended by the EXIT trap.

# shellcheck disable=SC2120 # most callers want no arguments
start_private_xvfb() {
  local displayfile
  displayfile=$(mktemp)
  on_exit rm -f "$displayfile"
  background Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp "$@" 3>"$displayfile" 2>/dev/null
  wait_until 10 test -s "$displayfile" || fail "Xvfb did not start"
  DISPLAY=":$(cat "$displayfile")"
  export DISPLAY
}

start_window_manager() {
  background openbox --sm-disable >/dev/null 2>&1
  wait_until 10 eval 'wmctrl -m >/dev/null 2>&1' || fail "openbox did not start"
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
  [ "${WIDTH:-}" = 602 ] && [ "${HEIGHT:-}" = 402 ] || return 1
  import -window root -depth 8 "ppm:$picture" 2>/dev/null || return 1
  report=$("$checker" "$picture" --anywhere) || return 1
  window=$found
}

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
