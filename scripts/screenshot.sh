#!/usr/bin/env bash
# Takes the README's picture from the real window: the program on a private
# X server, its window captured once the first frame is shown.
#   scripts/screenshot.sh [PROGRAM] [OUTPUT.png]
set -euo pipefail
cd "$(dirname "$0")/.."
program=${1:-build/release/quorvel}
output=${2:-docs/window.png}
[ -x "$program" ] || { echo "build the program first: $program" >&2; exit 1; }

# shellcheck source=scripts/private-xvfb.sh
source scripts/private-xvfb.sh

env -u SDL_VIDEODRIVER "$program" &
pid=$!
timeout 10 xdotool search --sync --onlyvisible --name '^Quorvel$' >/dev/null
sleep 1
# Looked up again: SDL2 replaces its first window when it makes the OpenGL
# renderer, so only the window still there now is the one that shows frames.
window=$(xdotool search --onlyvisible --name '^Quorvel$' | tail -n 1)
mkdir -p "$(dirname "$output")"
import -window "$window" -depth 8 "PNG24:$output"
echo "wrote $output ($(identify -format '%wx%h' "$output"))"
