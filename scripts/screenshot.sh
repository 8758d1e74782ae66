#!/usr/bin/env bash
# Takes the README's picture from the real window: the program on a private
# X server, its window captured once the first frame is shown.
#   scripts/screenshot.sh [PROGRAM] [OUTPUT.png]
set -euo pipefail
cd "$(dirname "$0")/.."
program=${1:-build/release/quorvel}
output=${2:-docs/window.png}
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

env -u SDL_VIDEODRIVER "$program" &
pid=$!
window=$(timeout 10 xdotool search --sync --onlyvisible --name '^Quorvel$' | head -n 1)
sleep 1  # several frames: the first one has surely been presented
mkdir -p "$(dirname "$output")"
import -window "$window" -depth 8 "PNG24:$output"
echo "wrote $output ($(identify -format '%wx%h' "$output"))"
