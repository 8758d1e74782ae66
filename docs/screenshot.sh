#!/usr/bin/env bash
# Takes the README's picture from the real window: the program on a private
# X server, its window captured once it shows the finished lattice.
#   docs/screenshot.sh [PROGRAM] [OUTPUT.png]
cd "$(dirname "$0")/.."
# shellcheck source=scripts/lib/common.sh
source scripts/lib/common.sh
# shellcheck source=scripts/lib/x11.sh
source scripts/lib/x11.sh
# shellcheck source=checks/lib/pictures.sh
source checks/lib/pictures.sh
program=${1:-build/release/quorvel}
output=${2:-docs/window.png}
[ -x "$program" ] || fail "build the program first: $program"
picture_checker_built
picture_checker

start_private_xvfb
background env -u SDL_VIDEODRIVER "$program"
await_lattice_window "$background_pid" 30
mkdir -p "$(dirname "$output")"
import -window "$window" -depth 8 "PNG24:$output"
echo "wrote $output ($(identify -format '%wx%h' "$output"))"
