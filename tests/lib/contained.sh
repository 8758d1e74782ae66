#!/usr/bin/env bash
# The kernel contains a run: a run of the project's (tests/lib/contained-run.sh,
# contained as scripts/test.sh and scripts/release.sh are) that has started
# an Xvfb, a child in a session of its own that ignores SIGTERM and SIGHUP,
# and a grandchild in a group of its own, leaves none of them running
# however it ends: by itself, through `fail`, killed outright with its
# process group (as a CI runner kills what it started), or given SIGTERM
# and SIGKILL a second later (as `timeout -k 1` does). Where the kernel
# gives no namespace (a container without CAP_SYS_ADMIN), the run must say
# so in its one line and still run; what it leaves is then the container's
# to end, and this ends it itself. A contained run has a /dev/shm of its
# own: it does not see what the machine keeps there. Every wait is for a
# state, with a generous bound; none is a measure.
# shellcheck source=scripts/lib/common.sh
source "$(dirname "$0")/../../scripts/lib/common.sh"
strict_script contained
needs test Xvfb:xvfb
run=$(dirname "$0")/contained-run.sh
work=$(mktemp -d)
on_exit rm -rf "$work"
limit_s=120
ways=(normal fail kill term-kill)
ended=0 uncontained=0
# What the machine keeps in /dev/shm, which no contained run may see.
machine_shm=/dev/shm/quorvel-contained-$$
: >"$machine_shm"
on_exit rm -f "$machine_shm"

# left TOKEN: the processes that still run with TOKEN in their command line.
left() { pgrep -f -- "-$1" | tr '\n' ' ' || true; }

for way in "${ways[@]}"; do
  dir=$work/$way token=quorvel-contained-$$-$way
  mkdir "$dir"
  ending=$way
  case "$way" in kill | term-kill) ending='wait' ;; esac
  # As a CI runner starts a run: leading a process group of its own.
  env -u QUORVEL_CONTAINED setsid "$run" "$ending" "$dir" "$token" </dev/null >"$dir/log" 2>&1 &
  pid=$!
  wait_until "$limit_s" test -e "$dir/ready" || fail "$way: never ready: $(cat "$dir/log")"
  case "$way" in
    kill) kill -KILL -- "-$pid" ;;
    term-kill)
      kill -TERM -- "-$pid"
      sleep 1
      kill -KILL -- "-$pid" 2>/dev/null || true
      ;;
  esac
  status=0
  # (bash's own word on a job it saw killed is no news here)
  { wait "$pid"; } 2>/dev/null || status=$?
  case "$way" in
    normal) [ "$status" -eq 0 ] || fail "$way: exit status $status: $(cat "$dir/log")" ;;
    fail) [ "$status" -eq 1 ] || fail "$way: exit status $status, not 1: $(cat "$dir/log")" ;;
  esac
  if grep -q 'no PID namespace can be had here' "$dir/log"; then
    # The script's own trap still ends what it started in the background,
    # when it ends by itself.
    if [ "$way" = normal ] || [ "$way" = fail ]; then
      # shellcheck disable=SC2016 # evaluated by wait_until, each time round
      wait_until "$limit_s" eval '! pgrep -f -- "Xvfb-$token" >/dev/null' ||
        fail "$way: its Xvfb still runs $limit_s s after it ended"
    fi
    pkill -KILL -f -- "-$token" || true
    echo "$way: uncontained here, and says so: $(grep 'no PID namespace' "$dir/log")"
    uncontained=$((uncontained + 1))
    continue
  fi
  ! grep -qx "$(basename "$machine_shm")" "$dir/shm" ||
    fail "$way: the run shares the machine's /dev/shm, where it sees $machine_shm"
  # shellcheck disable=SC2016 # evaluated by wait_until, each time round
  wait_until "$limit_s" eval '[ -z "$(left "$token")" ]' ||
    fail "$way: left running $limit_s s after it ended: $(left "$token")"
  echo "$way: exit status $status, nothing of it left"
  ended=$((ended + 1))
done
if [ "$ended" -eq 0 ]; then
  echo "=> $uncontained runs uncontained here, as each says, their Xvfbs ended by their own trap"
  exit 0
fi
echo "=> $ended runs contained by the kernel, each with a /dev/shm of its own and ended with its" \
  "Xvfb, its child in a session of its own that ignores SIGTERM, and that one's grandchild: by" \
  "itself, through fail, killed with its group, and given SIGTERM then SIGKILL"
