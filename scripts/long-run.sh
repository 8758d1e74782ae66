#!/usr/bin/env bash
# Holds the program under Xvfb with the mouse moving over its window, and
# reports its resident memory at the start and at the end.
#   scripts/long-run.sh [PROGRAM] [SECONDS]   (default: the release build, 60 s)
set -euo pipefail
cd "$(dirname "$0")/.."
program=${1:-build/release/quorvel}
seconds=${2:-60}
limit_kb=512
[ -x "$program" ] || { echo "build the program first: $program" >&2; exit 1; }

displayfile=$(mktemp)
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$displayfile" 2>/dev/null &
xvfb=$!
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
  rm -f "$displayfile"
}
trap cleanup EXIT
for _ in $(seq 100); do [ -s "$displayfile" ] && break; sleep 0.1; done
export DISPLAY=":$(cat "$displayfile")"

rss() { awk '/^VmRSS:/ {print $2}' "/proc/$pid/status"; }

env -u SDL_VIDEODRIVER "$program" &
pid=$!
window=$(timeout 10 xdotool search --sync --onlyvisible --name '^Quorvel$' | head -n 1)
sleep 2  # past the start-up work
start_kb=$(rss)
end_time=$((SECONDS + seconds))
step=0
while [ "$SECONDS" -lt "$end_time" ]; do
  kill -0 "$pid" 2>/dev/null || { echo "the program ended during the run" >&2; exit 1; }
  # Ten moves a second along a loop through the window.
  xdotool mousemove --window "$window" $((50 + (step * 37) % 500)) $((40 + (step * 23) % 320))
  step=$((step + 1))
  sleep 0.1
done
end_kb=$(rss)
growth=$((end_kb - start_kb))
echo "resident memory: ${start_kb} kB at the start, ${end_kb} kB after ${seconds} s" \
  "and $step mouse moves: growth ${growth} kB (limit ${limit_kb} kB)"
[ "$growth" -le "$limit_kb" ]
