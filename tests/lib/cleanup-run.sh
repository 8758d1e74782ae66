#!/usr/bin/env bash
# One script of the shell library for tests/lib/cleanup.sh: starts an Xvfb
# (in a process group of its own), a child that ignores SIGTERM and the
# child's grandchild of this script (both in this script's own group, where
# only a read of the process tree finds them), records each as "PID
# STARTTIME" in DIR/pids, leaves DIR/ready, and then ends as WAY says:
# normal (its last line), fail (through `fail`), or sigint or sigkill (waits
# to be interrupted, or killed). Its own pid is in DIR/pid.
#   cleanup-run.sh WAY DIR
# shellcheck source=scripts/lib/common.sh
source "$(dirname "$0")/../../scripts/lib/common.sh"
# shellcheck source=scripts/lib/x11.sh
source "$quorvel_root/scripts/lib/x11.sh"
way=$1 dir=$2
echo "$$" >"$dir/pid"

record() { echo "$1 $(start_time "$1")" >>"$dir/pids"; }

start_private_xvfb
record "$background_pid"
# shellcheck disable=SC2016 # the inner shell's own $0 and $!
bash -c 'trap "" TERM; sleep 600 & echo $! >"$0"; wait' "$dir/grandchild" &
child=$!
started "$child"
wait_until 30 test -s "$dir/grandchild" || fail "the child started no grandchild"
record "$child"
record "$(cat "$dir/grandchild")"
case "$way" in
  normal) : >"$dir/ready" ;;
  fail)
    : >"$dir/ready"
    fail "ending through fail, as asked"
    ;;
  sigint | sigkill)
    sleep 600 &
    started $!
    : >"$dir/ready"
    wait $!
    ;;
  *) fail "no such way to end: $way" ;;
esac
