#!/usr/bin/env bash
# The program as a native Wayland client, with no X server anywhere: a
# headless sway, the window's name and size from sway's tree, the exact
# picture from grim, and sway's close request ending it with status 0.
# sway will not run as root, so when this runs as root the compositor and the
# program run as the unprivileged user nobody.
#   tests/platforms/wayland.sh [PROGRAM]   (default: the dev build)
set -euo pipefail
cd "$(dirname "$0")/../.."
program=$(realpath "${1:-build/dev/quorvel}")
checker=$(realpath "${QUORVEL_CHECK_PICTURE:-build/dev/tests/quorvel_check_picture}")
deadline_s=60
# shellcheck source=tests/support/exit-status.sh
source tests/support/exit-status.sh
fail() { echo "wayland: $*"; exit 1; }

as_user=()
[ "$(id -u)" -eq 0 ] && as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
runtime=$(mktemp -d)
chmod 0700 "$runtime"
[ ${#as_user[@]} -eq 0 ] || chown 65534:65534 "$runtime"
cat >"$runtime/config" <<'CONFIG'
# Floating, so that sway gives the window the size it asks for.
for_window [app_id="quorvel"] floating enable
CONFIG
sway_pid=
pid=
stop() {
  if [ -n "$pid" ]; then kill -KILL "$pid" 2>/dev/null || true; fi
  if [ -n "$sway_pid" ]; then kill "$sway_pid" 2>/dev/null && wait "$sway_pid" 2>/dev/null || true; fi
  rm -rf "$runtime"
}
trap stop EXIT
session=(env -i PATH="$PATH" HOME="$runtime" XDG_RUNTIME_DIR="$runtime" WLR_BACKENDS=headless
  WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman)

"${as_user[@]}" "${session[@]}" sway --config "$runtime/config" >"$runtime/sway.log" 2>&1 &
sway_pid=$!
for ((i = 0; i < deadline_s * 10; i++)); do
  display=$(cd "$runtime" && ls wayland-[0-9] 2>/dev/null | head -n 1 || true)
  swaysock=$(ls "$runtime"/sway-ipc.*.sock 2>/dev/null | head -n 1 || true)
  [ -n "$display" ] && [ -n "$swaysock" ] && break
  kill -0 "$sway_pid" 2>/dev/null || fail "sway did not start: $(cat "$runtime/sway.log")"
  sleep 0.1
done
[ -n "$display" ] && [ -n "$swaysock" ] || fail "sway did not start in ${deadline_s} s"
client=("${as_user[@]}" "${session[@]}" WAYLAND_DISPLAY="$display" SWAYSOCK="$swaysock")
# A copy the unprivileged user can surely run, whatever the checkout's modes.
cp "$program" "$runtime/quorvel"
[ ${#as_user[@]} -eq 0 ] || chown 65534:65534 "$runtime/quorvel"
program=$runtime/quorvel

"${client[@]}" SDL_VIDEODRIVER=wayland "$program" >"$runtime/out" 2>"$runtime/err" &
pid=$!
picture="$runtime/screen.ppm"
report="no window with app_id quorvel"
shown=false
for ((i = 0; i < deadline_s * 4; i++)); do
  kill -0 "$pid" 2>/dev/null || fail "the program ended early: $(cat "$runtime/out" "$runtime/err")"
  node=$("${client[@]}" swaymsg -t get_tree | jq -c '.. | objects | select(.app_id? == "quorvel")')
  if [ -n "$node" ]; then
    name=$(jq -r .name <<<"$node")
    size=$(jq -r '"\(.window_rect.width)x\(.window_rect.height)"' <<<"$node")
    report="window '$name', $size"
    if [ "$name" = Quorvel ] && [ "$size" = 602x402 ]; then
      "${client[@]}" grim -t ppm - >"$picture" 2>/dev/null &&
        report="$report: $("$checker" "$picture" --anywhere)" && { shown=true; break; }
    fi
  fi
  sleep 0.25
done
[ "$shown" = true ] || fail "$report"
echo "$report"

"${client[@]}" swaymsg '[app_id="quorvel"] kill' >/dev/null
await_exit "$pid" "$deadline_s"
status=$exit_status
pid=
[ "$status" = 0 ] || fail "after sway's close request: exit status $status"
[ ! -s "$runtime/out" ] || fail "printed: $(cat "$runtime/out")"
echo "=> native Wayland under headless sway: name, size, every pixel, the close request"
