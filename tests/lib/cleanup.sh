#!/usr/bin/env bash
# The shell library ends everything a script started, however the script
# ends, and fast, even while processes come and go beside it (a process that
# ends while /proc is read must not stop the read). With short-lived
# processes churning on every core, ROUNDS times over (50 by default) a
# script of the library (cleanup-run.sh) starts an Xvfb, a child that
# ignores SIGTERM and a grandchild, and ends each of four ways: normally,
# through `fail`, on SIGINT, and killed outright with its process group, as
# a CI runner or `timeout -k` kills what it started, when no trap runs and
# only the script's reaper is left to end its Xvfb. Each must come to its
# end with none of its processes left; how long the slowest took is
# reported, and bounded only by a limit that a machine running several test
# commands at once stays far inside.
#   cleanup.sh [ROUNDS]
# shellcheck source=scripts/lib/common.sh
source "$(dirname "$0")/../../scripts/lib/common.sh"
rounds=${1:-50}
need Xvfb xvfb
run=$(dirname "$0")/cleanup-run.sh
work=$(mktemp -d)
on_exit rm -rf "$work"
# A liveness bound, never a measure: a ready script is over in a few
# seconds, its one grace period (5 s) for what ignores SIGTERM included,
# and under heavy load in some more.
limit_s=120
# Rounds run side by side, a batch at a time, each batch's Xvfbs together.
batch=10
ways=(normal fail sigint sigkill)

churn() { while :; do /bin/true; done; }
cores=$(nproc)
for ((i = 0; i < cores; i++)); do background churn </dev/null >/dev/null 2>&1; done

# left_over DIR: the recorded processes that still run (the same pid with the
# same start time, and no zombie).
left_over() {
  local pid start stat
  while read -r pid start; do
    stat=$(cat "/proc/$pid/stat" 2>/dev/null) || continue
    stat=${stat##*) }
    read -r -a fields <<<"$stat"
    [ "${fields[0]}" != Z ] && [ "${fields[19]}" = "$start" ] && echo "$pid"
  done <"$1/pids"
  return 0
}

# run_and_record WAY DIR: the script, in the foreground (where SIGINT is not
# ignored), and its exit status in DIR/status once it is over. A status
# file, not `wait`, tells when: on a machine this busy a pid is soon reused,
# and a status that bash kept for a pid may be dropped.
run_and_record() {
  local status=0
  "$run" "$1" "$2" </dev/null >"$2/log" 2>&1 || status=$?
  echo "$status" >"$2/status"
}

ended=0 slowest=0
for ((first = 0; first < rounds; first += batch)); do
  wrappers=() dirs=() kinds=()
  for ((round = first; round < first + batch && round < rounds; round++)); do
    for way in "${ways[@]}"; do
      dir=$work/$round-$way
      mkdir "$dir"
      background run_and_record "$way" "$dir"
      wrappers+=("$background_pid") dirs+=("$dir") kinds+=("$way")
    done
  done
  for dir in "${dirs[@]}"; do
    wait_until "$limit_s" test -e "$dir/ready" || fail "${dir##*/}: never ready: $(cat "$dir/log")"
  done
  for i in "${!dirs[@]}"; do
    case "${kinds[i]}" in
      sigint) kill -INT "$(cat "${dirs[i]}/pid")" ;;
      # The wrapper leads the group that the script runs in.
      sigkill) kill -KILL -- "-${wrappers[i]}" ;;
    esac
  done
  ended_at=${EPOCHREALTIME//[!0-9]/}
  deadline_in "$limit_s"
  for i in "${!dirs[@]}"; do
    dir=${dirs[i]}
    if [ "${kinds[i]}" != sigkill ]; then
      while [ ! -e "$dir/status" ] && before_deadline; do sleep 0.1; done
      [ -e "$dir/status" ] ||
        fail "${dir##*/}: the script still runs $limit_s s after it ended ${kinds[i]}ly"
    fi
    wait "${wrappers[i]}" 2>/dev/null || true
    forget "${wrappers[i]}"
    # A script killed with its group writes no status.
    status=$(cat "$dir/status" 2>/dev/null || echo none)
    case "${kinds[i]}" in
      normal) [ "$status" -eq 0 ] || fail "${dir##*/}: exit status $status: $(cat "$dir/log")" ;;
      fail) [ "$status" -eq 1 ] || fail "${dir##*/}: exit status $status, not 1" ;;
      sigint) [ "$status" -ne 0 ] || fail "${dir##*/}: exit status 0 after SIGINT" ;;
    esac
    while [ -n "$(left_over "$dir")" ] && before_deadline; do sleep 0.1; done
    survivors=$(left_over "$dir")
    [ -z "$survivors" ] || fail "${dir##*/}: left running $limit_s s after it ended:" \
      "${survivors//$'\n'/ } of $(tr '\n' ' ' <"$dir/pids")"
    ended=$((ended + 1))
  done
  took=$((${EPOCHREALTIME//[!0-9]/} - ended_at))
  [ "$took" -le "$slowest" ] || slowest=$took
done
echo "=> $ended ends of a script of the shell library ($rounds each normally, through fail," \
  "on SIGINT and killed with its group) beside $cores churning loops, each batch of" \
  "$((batch * ${#ways[@]})) over with every Xvfb, child that ignores SIGTERM and grandchild" \
  "ended, the slowest in $((slowest / 1000000)).$((slowest / 100000 % 10)) s"
