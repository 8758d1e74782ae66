#!/usr/bin/env bash
# A run as the test command and the release start theirs, for
# tests/lib/contained.sh: contained by scripts/lib/contain.sh, it starts an
# Xvfb (in a process group of its own), a child in a session of its own that
# ignores SIGTERM and SIGHUP, and a grandchild of that one in a group of its
# own, each with TOKEN in its command line; leaves DIR/ready; and then ends
# as WAY says: normal (its last line), fail (through `fail`), or wait (until
# it is killed).
#   contained-run.sh WAY DIR TOKEN
# shellcheck source=scripts/lib/common.sh
source "$(dirname "$0")/../../scripts/lib/common.sh"
# shellcheck source=scripts/lib/contain.sh
source "$quorvel_root/scripts/lib/contain.sh"
# shellcheck source=checks/lib/x11.sh
source "$quorvel_root/checks/lib/x11.sh"
contain_run "$quorvel_root/tests/lib/contained-run.sh" "$@"
strict_script contained-run
way=$1 dir=$2 token=$3

# shellcheck disable=SC2016 # the inner shell's own words
background bash -c 'exec -a "Xvfb-$0" Xvfb -displayfd 3 -nolisten tcp 3>"$1" 2>/dev/null' "$token" "$dir/display"
wait_until 60 test -s "$dir/display" || fail "Xvfb did not start"
# shellcheck disable=SC2016 # the inner shells' own words
setsid bash -c 'trap "" TERM HUP
  setsid bash -c "exec -a \"grandchild-\$0\" sleep 600" "$0" &
  exec -a "child-$0" sleep 600' "$token" </dev/null >/dev/null 2>&1 &
# shellcheck disable=SC2016 # evaluated by wait_until, each time round
wait_until 60 eval '[ "$(pgrep -c -f -- "-$token")" -ge 3 ]' || fail "the child and grandchild did not start"
# What it sees in /dev/shm, which must be its own.
ls -A /dev/shm >"$dir/shm"
: >"$dir/ready"
case "$way" in
  normal) ;;
  fail) fail "ending through fail, as asked" ;;
  wait) sleep 600 ;;
  *) fail "no such way to end: $way" ;;
esac
