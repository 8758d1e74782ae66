#!/usr/bin/env bash
# The program started with standard input, output and error closed, on an X
# server without GLX and with a renderer named that no SDL has: creating the
# renderer fails there once the X connection is open, on a descriptor that
# would otherwise have been 0, 1 or 2 (SDL2 finds no accelerated renderer
# without GLX; SDL3 would make a software one, but fails on the name). The
# one error line must go to /dev/null, into no other descriptor, and the
# program must end with status 1.
#   closed-descriptors.sh PROGRAM
# shellcheck source=checks/lib/base.sh
source "$(dirname "$0")/../../checks/lib/base.sh"
# shellcheck source=checks/lib/x11.sh
source "$(dirname "$0")/../../checks/lib/x11.sh"
strict_script closed-descriptors
program=$1
needs test strace:strace Xvfb:xvfb
# strace needs ptrace, which qemu-user (a foreign Debian system run on
# another processor) does not give: the test is then named as not run.
if ! said=$(strace -o /dev/null true 2>&1); then
  echo "not run here: strace cannot trace a program: ${said%%$'\n'*}"
  exit 77
fi
unset SDL_VIDEODRIVER WAYLAND_DISPLAY
start_private_xvfb -extension GLX
trace=$(mktemp)
on_exit rm -f "$trace"

# strace -y names the file behind each descriptor written to. The shell it
# starts closes the three and becomes the program, which strace's own
# descriptors never reach.
# How long the program may take to fail before the test calls it stuck.
limit_s=60
status=0
# shellcheck disable=SC2016 # $0 is the inner shell's, the program's path
SDL_RENDER_DRIVER=nosuchrenderer timeout "$limit_s" strace -f -qq -y -e trace=write,writev,pwrite64,pwritev,send,sendto,sendmsg -o "$trace" \
  sh -c 'exec 0<&- 1>&- 2>&- && exec "$0"' "$program" || status=$?
[ "$status" -ne 124 ] || fail "the program did not fail within $limit_s s"
[ "$status" -eq 1 ] || fail "exit status $status, not 1: $(grep -F 'Error in' "$trace" || true)"
lines=$(grep -F '"Error in ' "$trace" || true)
[ -n "$lines" ] || fail "no error line was written at all"
[ "$(wc -l <<<"$lines")" -eq 1 ] || fail "the error line was written more than once: $lines"
[[ $lines == *'write(1</dev/null>, "Error in CSDL::CreateRenderer : '* ]] ||
  fail "the error line did not go to standard output on /dev/null: $lines"
writes=$(grep -cE '^[0-9]+ +(write|writev|send|sendto|sendmsg)\(' "$trace" || true)
echo "=> 1 error line, to /dev/null on descriptor 1, among $writes writes; status 1"
