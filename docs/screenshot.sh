#!/usr/bin/env bash
# Takes the README's picture from the real window: the program on a private
# X server, its window captured once it shows the finished lattice.
#   docs/screenshot.sh [PROGRAM] [OUTPUT.png]
cd "$(dirname "$0")/.."
# shellcheck source=scripts/lib/common.sh
source scripts/lib/common.sh
# shellcheck source=checks/lib/x11.sh
source checks/lib/x11.sh
# shellcheck source=checks/lib/pictures.sh
source checks/lib/pictures.sh
program=${1:-build/release/quorvel}
output=${2:-docs/window.png}
[ -x "$program" ] || fail "build the program first: $program"
# shellcheck source=scripts/lib/platforms.sh
source scripts/lib/platforms.sh
strict_script
picture_checker_built

start_private_xvfb
background env -u SDL_VIDEODRIVER "$program"
found=$(mktemp)
on_exit rm -f "$found"
await_lattice_window "$found" "$!" 30
window=$(sed -n 1p "$found")
sed -n '2,$p' "$found"
mkdir -p "$(dirname "$output")"
import -window "$window" -depth 8 "PNG24:$output"
echo "wrote $output ($(identify -format '%wx%h' "$output"))"
