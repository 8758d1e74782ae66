#!/usr/bin/env bash
# The program as a native Wayland client, with no X server anywhere: a
# headless sway, the window's name and size from sway's tree, the exact
# picture from grim, and sway's close request ending it with status 0.
# sway will not run as root, so when this runs as root the compositor and the
# program run as the unprivileged user nobody.
#   tests/platforms/wayland.sh [PROGRAM]   (default: the dev build)
cd "$(dirname "$0")/../.."
# shellcheck source=scripts/lib/common.sh
source scripts/lib/common.sh
# shellcheck source=scripts/lib/platforms.sh
source scripts/lib/platforms.sh
# shellcheck source=checks/lib/pictures.sh
source checks/lib/pictures.sh
strict_script wayland
program=$(realpath "${1:-build/dev/quorvel}")
deadline_s=60
needs platforms sway:sway grim:grim jq:jq
[ -x "$program" ] || fail "build the program first: $program (cmake --preset dev && cmake --build --preset dev)"
picture_checker_built
size=$(lattice_size)
# The app_id that ties the window to its menu entry: the entry's name, as
# xdg-shell asks, which the build installs as its file's.
entry=$(find "$(dirname "$program")/packaging" -maxdepth 1 -name '*.desktop' 2>/dev/null) || true
[ -n "$entry" ] || fail "no menu entry in the build's packaging/ beside $program"
class=$(basename "$entry" .desktop)

# sway will not run as root: then the unprivileged user nobody runs it.
as_user=()
[ "$(id -u)" -ne 0 ] || as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
runtime=$(mktemp -d)
chmod 0700 "$runtime"
[ ${#as_user[@]} -eq 0 ] || chown 65534:65534 "$runtime"
cat >"$runtime/config" <<'CONFIG'
# Floating, so that sway gives the window the size it asks for.
for_window [title="^Quorvel$"] floating enable
CONFIG
on_exit rm -rf "$runtime"
session=(env -i PATH="$PATH" HOME="$runtime" XDG_RUNTIME_DIR="$runtime" WLR_BACKENDS=headless
  WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman)

background "${as_user[@]}" "${session[@]}" sway --config "$runtime/config" >"$runtime/sway.log" 2>&1
sway_pid=$!
# sway_ready DIR PID: prints the name of the Wayland display that sway PID
# made in DIR, then the path of its IPC socket, a line each, once both are
# there, and nothing if sway has ended first; returns 1 while it runs
# without them.
sway_ready() {
  local display swaysock
  display=$(find "$1" -maxdepth 1 -name 'wayland-[0-9]' -printf '%f\n' | head -n 1)
  swaysock=$(find "$1" -maxdepth 1 -name 'sway-ipc.*.sock' | head -n 1)
  if [ -n "$display" ] && [ -n "$swaysock" ]; then
    printf '%s\n%s\n' "$display" "$swaysock"
  elif kill -0 "$2" 2>/dev/null; then
    return 1
  fi
}
sway=$(wait_until "$deadline_s" sway_ready "$runtime" "$sway_pid") ||
  fail "sway did not start in ${deadline_s} s"
[ -n "$sway" ] || fail "sway did not start: $(cat "$runtime/sway.log")"
display=${sway%%$'\n'*} swaysock=${sway#*$'\n'}
client=("${as_user[@]}" "${session[@]}" WAYLAND_DISPLAY="$display" SWAYSOCK="$swaysock")
# A copy the unprivileged user can surely run, whatever the checkout's modes.
cp "$program" "$runtime/quorvel"
[ ${#as_user[@]} -eq 0 ] || chown 65534:65534 "$runtime/quorvel"
program=$runtime/quorvel

background "${client[@]}" SDL_VIDEODRIVER=wayland "$program" >"$runtime/out" 2>"$runtime/err"
pid=$!
picture="$runtime/screen.ppm"
# window_shown SEEN PID: whether the window of the program PID, titled
# Quorvel, is of the lattice's size and shows the exact lattice in grim's
# picture of the screen; what it saw is put in the file SEEN each time
# round. It fails the script, in the script's own shell, when the program
# has ended or the window's app_id is not the menu entry's name.
window_shown() {
  local seen=$1 pid=$2 node name app_id shown exact status=0
  kill -0 "$pid" 2>/dev/null || fail "the program ended early: $(cat "$runtime/out" "$runtime/err")"
  node=$("${client[@]}" swaymsg -t get_tree | jq -c '.. | objects | select(.name? == "Quorvel" and .pid?)')
  [ -n "$node" ] || return 1
  name=$(jq -r .name <<<"$node")
  app_id=$(jq -r .app_id <<<"$node")
  [ "$app_id" = "$class" ] || fail "the window's app_id is '$app_id', not its menu entry's name $class"
  shown=$(jq -r '"\(.window_rect.width)x\(.window_rect.height)"' <<<"$node")
  echo "window '$name', $shown" >"$seen"
  [ "$name" = Quorvel ] && [ "$shown" = "${size/ /x}" ] || return 1
  "${client[@]}" grim -t ppm - >"$picture" 2>/dev/null || return 1
  exact=$(screen_exact "$picture") || status=$?
  echo "window '$name', $shown: $exact" >"$seen"
  return "$status"
}
seen=$runtime/seen
echo "no window titled Quorvel" >"$seen"
wait_until "$deadline_s" window_shown "$seen" "$pid" || fail "$(cat "$seen")"
cat "$seen"

"${client[@]}" swaymsg '[title="^Quorvel$"] kill' >/dev/null
status=0
await_exit "$pid" "$deadline_s" || status=$?
[ "$status" = 0 ] || fail "after sway's close request: exit status $status"
[ ! -s "$runtime/out" ] || fail "printed: $(cat "$runtime/out")"
echo "=> 1 picture of the native Wayland window under headless sway exact, pixel" \
  "for pixel; its name, size, app_id $class (the menu entry's name) and close request"
