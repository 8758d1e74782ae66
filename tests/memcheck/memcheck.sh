#!/usr/bin/env bash
# Runs the program under valgrind's memcheck on SDL2's dummy video driver.
#   memcheck.sh PROGRAM run      a whole run, ended by SIGTERM: must exit 0
#   memcheck.sh PROGRAM failure  CSDL::CreateRenderer fails: must exit 1
# Either way memcheck must find no invalid access, no use of uninitialised
# memory, no mismatched release and no block definitely lost.
set -euo pipefail
program=$1
mode=$2
log=$(mktemp)
out=$(mktemp)
frames=$(mktemp -d)
trap 'rm -rf "$log" "$out" "$frames"' EXIT
deadline_s=120

memcheck=(valgrind --quiet --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite
  --show-mismatched-frees=yes --track-origins=yes --num-callers=30 --log-file="$log")

status=0
case "$mode" in
  run)
    expected=0
    # The dummy driver saves each presented frame in the working directory: the
    # first one shows that SDL2 has taken over SIGTERM (before that the signal
    # would just kill the process) and that the frame loop runs.
    (cd "$frames" && SDL_VIDEODRIVER=dummy SDL_RENDER_DRIVER=software SDL_VIDEO_DUMMY_SAVE_FRAMES=1 \
      exec "${memcheck[@]}" "$program") >"$out" &
    pid=$!
    for ((i = 0; i < deadline_s * 10; i++)); do
      compgen -G "$frames/*.bmp" >/dev/null && break
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    compgen -G "$frames/*.bmp" >/dev/null ||
      { echo "no frame presented within ${deadline_s} s"; kill -KILL "$pid" 2>/dev/null; cat "$log" "$out"; exit 1; }
    kill -TERM "$pid"
    wait "$pid" || status=$?
    ;;
  failure)
    expected=1
    env -u SDL_RENDER_DRIVER SDL_VIDEODRIVER=dummy "${memcheck[@]}" "$program" >"$out" || status=$?
    ;;
  *) echo "usage: $0 PROGRAM run|failure" >&2; exit 2 ;;
esac

if [ "$status" -ne "$expected" ]; then
  echo "exit status $status, expected $expected (99: memcheck found errors)"
  cat "$log" "$out"
  exit 1
fi
if [ -s "$log" ]; then
  echo "memcheck reported:"
  cat "$log"
  exit 1
fi
echo "memcheck clean, exit status $status"
