#!/usr/bin/env bash
# Builds and runs every check, installing what they need on Debian.
#   scripts/test.sh           every step
#   scripts/test.sh --quick   every step but the other platforms and releases
#   scripts/test.sh --list [--quick]   the steps it would run, one a line,
#                             with what each checks
#   scripts/test.sh [--quick] --only STEP...   just those steps, and those
#                             whose work they need (a build for its tests)
# The steps are CTest's tests of tests/steps/CMakeLists.txt (the presets
# `steps` and `steps-quick`), each run by scripts/steps.sh, as many at once
# as the lock on the machine's processors lets; `dependencies`, which
# installs what they need, runs first, alone. Each step prints one line
# when it ends, saying in numbers what it checked; a step that fails,
# checks nothing or outlasts its time limit shows its whole log, and the
# steps that need what it makes are not run; one that this machine cannot
# run says NOT RUN, and why. The last line counts the steps passed, failed
# and skipped. The logs stay in build/test-logs, with CTest's
# own record of the run (ctest.log) and its JUnit report (junit.xml).
cd "$(dirname "$0")/.."
# shellcheck source=scripts/lib/common.sh
source scripts/lib/common.sh
# shellcheck source=scripts/lib/contain.sh
source scripts/lib/contain.sh
contain_run "$quorvel_root/scripts/test.sh" "$@"
strict_script test
private_home
# The platforms' table, read once for the whole run (QUORVEL_PLATFORMS, which
# every step inherits), and CTest, which runs the steps, before the steps
# are known.
# shellcheck source=scripts/lib/platforms.sh
source scripts/lib/platforms.sh
command -v ctest >/dev/null || scripts/install-deps.sh run
usage="usage: $0 [--quick] [--list] [--only STEP...]"
quick=false
list=false
only=()
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) quick=true ;;
    --list) list=true ;;
    --only)
      [ $# -gt 1 ] || { echo "$usage" >&2; exit 2; }
      while [ $# -gt 1 ] && [[ $2 != --* ]]; do only+=("$2"); shift; done
      ;;
    *) echo "$usage" >&2; exit 2 ;;
  esac
  shift
done
logs=build/test-logs
mkdir -p "$logs"
# The step before CTest's, and how long it may take: as long as any step.
dependencies_what="the Debian packages of scripts/install-deps.sh"
dependencies_limit_s=1800
groups=(test)
[ "$quick" = true ] || groups+=(platforms)
preset=steps
[ "$quick" = false ] || preset=steps-quick
# The run's record: "start NAME EPOCH" as a step starts, "end NAME VERDICT"
# as it ends, for the last line and for an interrupted run.
record=$logs/steps.record
# CTest's output of the run, which the steps' lines are read from.
ctest_log=$logs/ctest.log

# The steps, configured from the platforms' table as it is now.
configured=$logs/steps-configure.log
cmake --preset steps >"$configured" 2>&1 || { cat "$configured" >&2; fail "the steps could not be configured"; }

# steps_named ARGUMENT...: the names of the steps that `ctest -N` with those
# arguments lists, in their order, one a line.
steps_named() {
  ctest --preset "$preset" -N "$@" | sed -n 's/^ *Test *#[0-9]*: //p'
}

# The run's plan: the steps chosen, in order; whether CTest runs any, and
# its arguments that choose them.
mapfile -t every_step < <(echo dependencies; steps_named)
with_dependencies=true
with_ctest=true
chosen_arguments=()
if [ ${#only[@]} -gt 0 ]; then
  picked=()
  for name in "${only[@]}"; do
    [[ " ${every_step[*]} " == *" $name "* ]] ||
      fail "'$name' is not a step of this run; its steps: ${every_step[*]}"
    [ "$name" = dependencies ] || picked+=("$name")
  done
  [[ " ${only[*]} " == *" dependencies "* ]] || with_dependencies=false
  if [ ${#picked[@]} -eq 0 ]; then
    with_ctest=false
  else
    chosen_arguments=(-R "^($(IFS='|' && echo "${picked[*]}"))\$")
  fi
fi
plan=()
[ "$with_dependencies" = false ] || plan+=(dependencies)
[ "$with_ctest" = false ] || mapfile -t -O ${#plan[@]} plan < <(steps_named "${chosen_arguments[@]}")

# The steps' names in one column, as wide as the longest (14 at least).
width=14
for name in "${plan[@]}"; do [ ${#name} -le "$width" ] || width=${#name}; done

if [ "$list" = true ]; then
  declare -A what_of=([dependencies]=$dependencies_what)
  while IFS=$'\t' read -r name what; do what_of[$name]=$what; done <build/steps/steps.tsv
  for name in "${plan[@]}"; do printf '%-*s %s\n' $((width + 1)) "$name" "${what_of[$name]}"; done
  exit 0
fi
# The other releases' systems are made and entered as root: a run that
# cannot become root says so before it begins, not at those steps.
as_root=()
for name in $(steps_named -L root); do
  [[ " ${plan[*]} " != *" $name "* ]] || as_root+=("$name")
done
if [ "$(id -u)" -ne 0 ] && [ ${#as_root[@]} -gt 0 ] && ! sudo -n true 2>/dev/null; then
  echo "$0: the steps ${as_root[*]} need root, as root or through sudo without a password" \
    "prompt, which $(id -un) does not have here (sudo -v asks for the password ahead of a run);" \
    "scripts/test.sh --quick needs no root" >&2
  exit 1
fi

# step_line NAME VERDICT SECONDS [WHY]: the step's one line, from its log;
# a failed step's whole log first.
step_line() {
  local name=$1 verdict=$2 seconds=$3 why=${4:-} log="$logs/$1.log" summary=
  # A step that was not run has no log.
  [ ! -f "$log" ] || summary=$(sed -n 's/^=> //p' "$log" | tail -n 1)
  case "$verdict" in
    ok) printf 'ok     %-*s %4d s  %s\n' "$width" "$name" "$seconds" "$summary" ;;
    # Not run here, with the step's reason; or not run at all, for the step
    # it needed.
    skip)
      if [ -n "$why" ]; then
        printf 'skip   %-*s        %s\n' "$width" "$name" "$why"
      else
        printf 'skip   %-*s %4d s  NOT RUN: %s\n' "$width" "$name" "$seconds" "$summary"
      fi
      ;;
    *)
      [ ! -f "$log" ] || cat "$log"
      printf 'FAILED %-*s after %3d s (%s; log: %s)\n' "$width" "$name" "$seconds" "$why" "$log"
      ;;
  esac
}

# why_failed NAME: why the step failed, as its runner wrote it at the end
# of its log.
why_failed() {
  [ ! -f "$logs/$1.log" ] || sed -n 's/^FAILED: \(.*\) (log: .*)$/\1/p' "$logs/$1.log" | tail -n 1
}

# progress NAME LOG: while the step runs, each stage it finishes (the
# "STAGE: N s" lines of the scripts' lap timer) shows on the terminal, so
# that a long step is seen to move.
progress() {
  tail -n +1 -F "$2" 2>/dev/null | sed -un "s/^\([^ =][^:]*: [0-9][0-9]* s\)$/  ..   $1: \1/p" || true
}

# report CTEST_PID: each step's line as CTest ends it, read from CTest's
# output while it runs, and each step's start and end in the record.
report() {
  local line name status seconds needs='' verdict why
  local -A follower=()
  local started='^ *Start +[0-9]+: ([^ ]+)$'
  local ended='^ *[0-9]+/[0-9]+ +Test +#[0-9]+: ([^ ]+) \.*(\*\*\*)? *(.*[^ ]) +([0-9]+)(\.[0-9]*)? sec$'
  local unmet='^Failed test dependencies: (.*)$'
  while IFS= read -r line; do
    if [[ $line =~ $started ]]; then
      name=${BASH_REMATCH[1]}
      echo "start $name $EPOCHSECONDS" >>"$record"
      background progress "$name" "$logs/$name.log"
      follower[$name]=$!
    elif [[ $line =~ $unmet ]]; then
      needs=${BASH_REMATCH[1]}
    elif [[ $line =~ $ended ]]; then
      name=${BASH_REMATCH[1]} status=${BASH_REMATCH[3]} seconds=${BASH_REMATCH[4]} why=
      if [ -n "${follower[$name]:-}" ]; then
        end_group "${follower[$name]}"
        unset "follower[$name]"
      fi
      case "$status" in
        Passed) verdict=ok ;;
        Skipped) verdict=skip ;;
        "Not Run")
          if [ -n "$needs" ]; then
            verdict=skip why="not run: it needs $needs, which did not pass"
          else
            verdict=FAILED why="not run by CTest (ctest.log says why)"
          fi
          ;;
        Timeout) verdict=FAILED why="ended by CTest past the step's limit" ;;
        *) verdict=FAILED why=$(why_failed "$name") why=${why:-$status} ;;
      esac
      needs=
      echo "end $name $verdict" >>"$record"
      step_line "$name" "$verdict" "$seconds" "$why"
    fi
  done < <(tail -n +1 -f --pid="$1" "$ctest_log")
}

# closing_line: "N passed, N failed", and ", N skipped" when a step was not
# run, from the record.
closing_line() {
  local passed failed skipped
  passed=$(grep -c '^end [^ ]* ok$' "$record" || true)
  failed=$(grep -c '^end [^ ]* FAILED$' "$record" || true)
  skipped=$(grep -c '^end [^ ]* skip$' "$record" || true)
  printf '%d passed, %d failed' "$passed" "$failed"
  [ "$skipped" -eq 0 ] || printf ', %d skipped' "$skipped"
  echo
}

# An interrupted run says where it was, from the record; the EXIT trap then
# ends the steps, and the end of the run's namespace everything they started.
interrupted() {
  local name epoch running=() passed
  trap - ERR
  while read -r _ name epoch; do
    grep -q "^end $name " "$record" || running+=("$name $epoch")
  done < <(grep '^start ' "$record" 2>/dev/null || true)
  passed=$(grep -c '^end [^ ]* ok$' "$record" 2>/dev/null || true)
  if [ ! -s "$record" ]; then
    printf 'INTERRUPTED by SIG%s before the first step\n' "$1"
  elif [ ${#running[@]} -eq 0 ]; then
    printf 'INTERRUPTED by SIG%s between steps; %d passed before it\n' "$1" "$passed"
  fi
  for name in "${running[@]}"; do
    read -r name epoch <<<"$name"
    printf 'INTERRUPTED by SIG%s in step %s after %d s (log: %s); %d passed before it\n' "$1" \
      "$name" $((EPOCHSECONDS - epoch)) "$logs/$name.log" "$passed"
  done
  exit $((128 + $(kill -l "$1")))
}
# The first process of its namespace takes only the signals it has a
# handler for, HUP (a closed terminal, a sudo that is gone) among them.
trap 'interrupted INT' INT
trap 'interrupted TERM' TERM
trap 'interrupted HUP' HUP

: >"$record"
for name in "${plan[@]}"; do rm -f "$logs/$name.log"; done
rm -f "$logs/junit.xml"
if [ "$with_dependencies" = true ]; then
  echo "start dependencies $EPOCHSECONDS" >>"$record"
  start=$SECONDS status=0
  background scripts/steps.sh dependencies "$dependencies_limit_s" \
    scripts/install-deps.sh "${groups[@]}" >/dev/null
  wait "$!" || status=$?
  if [ "$status" -eq 0 ]; then verdict=ok; else verdict=FAILED; fi
  echo "end dependencies $verdict" >>"$record"
  step_line dependencies "$verdict" $((SECONDS - start)) "$(why_failed dependencies)"
  # Every other step needs what it installs.
  if [ "$verdict" != ok ]; then
    closing_line
    exit 1
  fi
fi
ctest_status=0
if [ "$with_ctest" = true ]; then
  # There before the report follows it.
  : >"$ctest_log"
  background ctest --preset "$preset" "${chosen_arguments[@]}" \
    --output-junit "$quorvel_root/$logs/junit.xml" >"$ctest_log" 2>&1 </dev/null
  ctest_pid=$!
  background report "$ctest_pid"
  report_pid=$!
  wait "$ctest_pid" || ctest_status=$?
  wait "$report_pid" || true
fi
# CTest failing with no step failed is CTest's own failure, told as such.
if [ "$ctest_status" -ne 0 ] && ! grep -q '^end [^ ]* FAILED$' "$record"; then
  cat "$ctest_log"
  echo "end ctest FAILED" >>"$record"
  echo "FAILED ctest (exit status $ctest_status; log: $ctest_log)"
fi
closing_line
! grep -q '^end [^ ]* FAILED$' "$record"
