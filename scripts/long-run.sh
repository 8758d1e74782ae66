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

# shellcheck source=scripts/private-xvfb.sh
source scripts/private-xvfb.sh

rss() { awk '/^VmRSS:/ {print $2}' "/proc/$pid/status"; }

env -u SDL_VIDEODRIVER "$program" &
pid=$!
timeout 10 xdotool search --sync --onlyvisible --name '^Quorvel$' >/dev/null
sleep 1
# Looked up again: SDL2 replaces its first window when it makes the OpenGL
# renderer, so only the window still there now is the one that shows frames.
window=$(xdotool search --onlyvisible --name '^Quorvel$' | tail -n 1)
sleep 1  # past the start-up work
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
