#!/usr/bin/env bash
# Holds the program under Xvfb with the mouse moving over its window, and
# reports its resident memory at the start and at the end.
#   bench/long-run.sh [PROGRAM] [SECONDS]   (default: the release build, 60 s)
cd "$(dirname "$0")/.."
# shellcheck source=scripts/lib/common.sh
source scripts/lib/common.sh
# shellcheck source=checks/lib/x11.sh
source checks/lib/x11.sh
# shellcheck source=checks/lib/pictures.sh
source checks/lib/pictures.sh
program=${1:-build/release/quorvel}
seconds=${2:-60}
limit_kb=512
[ -x "$program" ] || fail "build the program first: $program"
# shellcheck source=scripts/lib/platforms.sh
source scripts/lib/platforms.sh
strict_script
picture_checker_built

start_private_xvfb
background env -u SDL_VIDEODRIVER "$program"
pid=$!
found=$(mktemp)
on_exit rm -f "$found"
await_lattice_window "$found" "$pid" 30
window=$(sed -n 1p "$found")
sed -n '2,$p' "$found"
rss() { awk '/^VmRSS:/ {print $2}' "/proc/$pid/status"; }

start_kb=$(rss)
end_time=$((SECONDS + seconds))
step=0
while [ "$SECONDS" -lt "$end_time" ]; do
  kill -0 "$pid" 2>/dev/null || fail "the program ended during the run"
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
