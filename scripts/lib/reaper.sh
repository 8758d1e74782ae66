# shellcheck shell=bash
# The reaper of one script, started by scripts/lib/common.sh in a process
# group of its own with PR_SET_PDEATHSIG (through setpriv): when the script
# dies, even by SIGKILL, which runs no EXIT trap, the kernel sends this
# SIGTERM, and it ends what the script started in the background, as the
# trap would have. The script's trap sends SIGUSR1 instead once it has
# ended them itself.
#   bash reaper.sh LIST SCRIPT_PID
# LIST holds a "PID:START" line for each process that the script started
# and has not waited for.
list=$1 script_pid=$2
# Nowhere in the script's tree: a directory that a process stays in cannot
# be unmounted (reprotest's disorderfs, when the release is made on it).
cd /
# Signals that come while the library loads are kept for when it has.
asked=
trap 'asked=${asked:-reap}' TERM
trap 'asked=${asked:-leave}' USR1
# From here on a signal is kept: the script starts nothing in the
# background before it sees this.
: >"$list.ready"
# What the script had open (a cache's lock) is its own, not to be held here;
# 255 is bash's own hold on this file.
for fd in "/proc/$BASHPID/fd/"*; do
  fd=${fd##*/}
  [ "$fd" -le 2 ] || [ "$fd" -ge 255 ] || eval "exec $fd>&-" 2>/dev/null || true
done
unset fd
quorvel_reaper=none
# shellcheck source=scripts/lib/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

# Ending what is already gone is no failure.
reap() {
  set +e
  trap - TERM USR1
  local recorded=() entry pid start now live=() groups=() members
  [ -f "$list" ] && mapfile -t recorded <"$list"
  rm -f "$list" "$list.ready"
  for entry in "${recorded[@]}"; do
    pid=${entry%%:*} start=${entry#*:}
    if [ -n "$(still_running "$entry" --)" ]; then
      live+=("$pid")
    elif now=$(start_time "$pid") && { [ -z "$now" ] || [ "$now" = "$start" ]; }; then
      # A leader that has ended leaves its group behind; while the group has
      # a member, the kernel gives no new process its number.
      groups+=("$pid")
    fi
  done
  end_processes "${live[@]}"
  [ ${#groups[@]} -gt 0 ] || exit 0
  mapfile -t members < <(still_running -- "${groups[@]}")
  [ ${#members[@]} -gt 0 ] || exit 0
  end_processes "${members[@]}"
  exit 0
}
leave() {
  rm -f "$list" "$list.ready"
  exit 0
}
trap reap TERM
trap leave USR1
# The script may have died before the kernel was told to signal this.
[ "$PPID" = "$script_pid" ] || asked=${asked:-reap}
[ -z "$asked" ] || "$asked"
# A sleep to wait on, so that a signal is taken at once; it dies with this.
setpriv --pdeathsig KILL -- sleep infinity &
wait $!
