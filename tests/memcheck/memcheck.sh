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
trap 'rm -f "$log" "$out"' EXIT

memcheck=(valgrind --quiet --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite
  --show-mismatched-frees=yes --track-origins=yes --num-callers=30 --log-file="$log")

status=0
case "$mode" in
  run)
    expected=0
    SDL_VIDEODRIVER=dummy SDL_RENDER_DRIVER=software "${memcheck[@]}" "$program" >"$out" &
    pid=$!
    # Long enough, even on a slow machine under valgrind, for SDL2 to be
    # initialised (before that SIGTERM would just kill the process) and for
    # many frames to pass.
    sleep 8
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
