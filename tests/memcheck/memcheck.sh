#!/usr/bin/env bash
# Runs the program under valgrind's memcheck on SDL2's dummy video driver.
#   memcheck.sh PROGRAM run      several idle frames (polls of an empty
#                                queue), then SIGTERM: must exit 0
#   memcheck.sh PROGRAM failure  CSDL::CreateRenderer fails: must exit 1
# Either way memcheck must find no invalid access, no use of uninitialised
# memory, no mismatched release and no block definitely lost.
# shellcheck source=checks/lib/base.sh
source "$(dirname "$0")/../../checks/lib/base.sh"
# shellcheck source=checks/lib/pictures.sh
source "$(dirname "$0")/../../checks/lib/pictures.sh"
strict_script memcheck
program=$1
mode=$2
work=$(mktemp -d)
on_exit rm -rf "$work"
log=$work/memcheck.log
frames=$work/frames
mkdir "$frames"
out=$work/out
deadline_s=120
# Idle frames to wait for: each is one poll that finds nothing pending.
idle_frames=5

# No gdbserver: valgrind names its pipes for one in /tmp by the process's
# id, which two test runs, each in a PID namespace of its own, share.
memcheck=(valgrind --quiet --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite
  --show-mismatched-frees=yes --track-origins=yes --num-callers=30 --vgdb=no --log-file="$log")

report() {
  echo "$*"
  # What the run left of them: it may have ended before it wrote some.
  cat "$log" "$out" "$frames/out" "$frames/err" 2>/dev/null || true
  exit 1
}

status=0
case "$mode" in
  run)
    expected=0
    # The dummy driver saves each presented frame in the working directory:
    # the first shows that SDL2 has taken over SIGTERM (before that the signal
    # would just kill the process); the later ones, that the loop runs on idle.
    save_frames "$frames" "${memcheck[@]}" "$program"
    pid=$!
    await_frames "$frames" "$idle_frames" "$deadline_s" "$pid" ||
      report "fewer than $idle_frames frames in ${deadline_s} s"
    if ! kill -0 "$pid" 2>/dev/null; then
      await_exit "$pid" 1 || status=$?
      report "the program ended by itself after $(saved_frames "$frames" | wc -l) frames," \
        "with exit status $status"
    fi
    kill -TERM "$pid"
    await_exit "$pid" "$deadline_s" || status=$?
    [ "$status" != 124 ] || report "still running ${deadline_s} s after SIGTERM"
    ;;
  failure)
    expected=1
    # No SDL has a renderer of that name, and dummy has no accelerated one.
    SDL_VIDEODRIVER=dummy SDL_RENDER_DRIVER=nosuchrenderer "${memcheck[@]}" "$program" >"$out" ||
      status=$?
    ;;
  *) echo "usage: $0 PROGRAM run|failure" >&2; exit 2 ;;
esac

[ "$status" -eq "$expected" ] || report "exit status $status, expected $expected (99: memcheck found errors)"
[ ! -s "$log" ] || report "memcheck reported:"
echo "memcheck clean, exit status $status$([ "$mode" = run ] && echo ", after $idle_frames idle frames")"
