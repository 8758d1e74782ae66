# shellcheck shell=bash
# Sourced after checks/lib/base.sh by the scripts that need a real window.
#   start_private_xvfb [XVFB_ARGUMENT...]
#                          a private Xvfb on the first free display, DISPLAY
#                          exported with no session bus, its pid in $!
#   start_window_manager   openbox on it, once it answers
# Everything started here is ended by the EXIT trap. The program's window
# on it is found by checks/lib/pictures.sh.

# shellcheck disable=SC2120 # most callers want no arguments
start_private_xvfb() {
  local displayfile
  displayfile=$(mktemp)
  on_exit rm -f "$displayfile"
  # -noreset: by default Xvfb starts over whenever its last client leaves,
  # as a checker's xwininfo does while the program under check connects, and
  # about one connection in a hundred made meanwhile is refused (SDL2 then
  # says "x11 not available").
  background Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset "$@" \
    3>"$displayfile" 2>/dev/null
  wait_until 10 test -s "$displayfile" || fail "Xvfb did not start"
  DISPLAY=":$(cat "$displayfile")"
  # The private display is a session of its own, and it has no session bus:
  # without an address libdbus starts dbus-launch where dbus-x11 is installed
  # (any GNOME machine), and the bus daemon it leaves outlives the program,
  # holding up whatever waits for the program's processes (strace -f).
  DBUS_SESSION_BUS_ADDRESS=disabled:
  export DISPLAY DBUS_SESSION_BUS_ADDRESS
}

start_window_manager() {
  background openbox --sm-disable >/dev/null 2>&1
  wait_until 10 eval 'wmctrl -m >/dev/null 2>&1' || fail "openbox did not start"
}
