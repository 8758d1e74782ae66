# Sourced by the scripts that need a real window: starts a private Xvfb on the
# first free display and exports DISPLAY. When the script exits, the program
# whose process id it left in `pid` (if any) and the server are stopped.
pid=
xvfb_displayfile=$(mktemp)
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$xvfb_displayfile" 2>/dev/null &
xvfb_pid=$!
stop_private_xvfb() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; fi
  kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -f "$xvfb_displayfile"
}
trap stop_private_xvfb EXIT
for _ in $(seq 100); do [ -s "$xvfb_displayfile" ] && break; sleep 0.1; done
[ -s "$xvfb_displayfile" ] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(cat "$xvfb_displayfile")"
