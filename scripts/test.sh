#!/usr/bin/env bash
# Builds and runs every check, installing what they need on Debian.
#   scripts/test.sh           every step
#   scripts/test.sh --quick   every step but the other platforms and releases
#   scripts/test.sh --list [--quick]   the steps it would run, one a line,
#                             with what each checks
#   scripts/test.sh [--quick] --only STEP...   just those steps, and those
#                             whose work they need (a build for its tests)
# It runs what `cmake --workflow --preset test` (or `test-quick`) runs: the
# steps of tests/steps/CMakeLists.txt, CTest's tests, `dependencies` first;
# --only is CTest's -R, --list its -N. What it adds is what only it can do:
# CMake installed where it is missing, the run contained (scripts/lib/
# contain.sh), and one line a step as the step ends, read from the step's
# own verdict file (scripts/steps.sh), saying in numbers what it checked. A
# step that fails, checks nothing or outlasts its time limit shows its whole
# log, and the steps that need what it makes are not run (CTest's JUnit
# report says which); one that this machine cannot run says NOT RUN, and
# why. The last line counts the steps passed, failed and skipped. The logs
# stay in build/test-logs, with CTest's own output (ctest.log) and its
# JUnit report (junit.xml).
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
preset=steps
[ "$quick" = false ] || preset=steps-quick
ctest_log=$logs/ctest.log
# Where the test presets have CTest write its JUnit report.
junit=$logs/junit.xml

# The steps, configured from the platforms' table as it is now.
configured=$logs/steps-configure.log
cmake --preset steps >"$configured" 2>&1 || { cat "$configured" >&2; fail "the steps could not be configured"; }

# planned ARGUMENT...: the steps CTest would run with those arguments, the
# fixtures they need among them, in CTest's order: "NAME LABEL;LABEL..." a
# line.
planned() {
  ctest --preset "$preset" -N --show-only=json-v1 "$@" |
    jq -r '.tests[] | [.name, ([.properties[]? | select(.name == "LABELS") | .value[]] | join(";"))] | join(" ")'
}

# plan_made: the run's plan from CTest itself: CTest's arguments that choose
# the steps (chosen: for --only, -R over the names given; the packages are
# installed only where `dependencies` is named, since a step run again
# needs what the run before installed), the steps in CTest's order (plan),
# those run as root (root_steps), and the width of their names' column (14
# at least).
plan_made() {
  local every_step name labels
  chosen=() plan=() root_steps=() width=14
  if [ ${#only[@]} -gt 0 ]; then
    every_step=$(planned | cut -d ' ' -f 1 | paste -sd ' ')
    for name in "${only[@]}"; do
      [[ " $every_step " == *" $name "* ]] ||
        fail "'$name' is not a step of this run; its steps: $every_step"
    done
    chosen=(-R "^($(IFS='|' && echo "${only[*]}"))\$")
    [[ " ${only[*]} " == *" dependencies "* ]] || chosen+=(--fixture-exclude-setup '^dependencies$')
  fi
  while read -r name labels; do
    plan+=("$name")
    [[ ";$labels;" != *";root;"* ]] || root_steps+=("$name")
    [ ${#name} -le "$width" ] || width=${#name}
  done < <(planned "${chosen[@]}")
}

# plan_listed: each step of the plan with what it checks, as the steps'
# configuration wrote it.
plan_listed() {
  local name what
  local -A what_of=()
  while IFS=$'\t' read -r name what; do what_of[$name]=$what; done <build/steps/steps.tsv
  for name in "${plan[@]}"; do printf '%-*s %s\n' $((width + 1)) "$name" "${what_of[$name]}"; done
}

# root_checked: the other suites' systems are made and entered as root: a
# run that cannot become root says so before it begins, not at those steps.
root_checked() {
  if [ "$(id -u)" -ne 0 ] && [ ${#root_steps[@]} -gt 0 ] && ! sudo -n true 2>/dev/null; then
    echo "$0: the steps ${root_steps[*]} need root, as root or through sudo without a password" \
      "prompt, which $(id -un) does not have here (sudo -v asks for the password ahead of a run);" \
      "scripts/test.sh --quick needs no root" >&2
    exit 1
  fi
}

# The run's tally, and the steps whose line is printed.
passed=0 failed=0 skipped=0
declare -A told=() follower=()

# step_line NAME VERDICT SECONDS [WHY]: the step's one line, from its log,
# a failed step's whole log first; counted in the tally.
step_line() {
  local name=$1 verdict=$2 seconds=$3 why=${4:-} log="$logs/$1.log" summary=
  told[$name]=$verdict
  # A step that was not run has no log.
  [ ! -f "$log" ] || summary=$(sed -n 's/^=> //p' "$log" | tail -n 1)
  case "$verdict" in
    ok)
      passed=$((passed + 1))
      printf 'ok     %-*s %4d s  %s\n' "$width" "$name" "$seconds" "$summary"
      ;;
    # Not run here, with the step's reason; or not run at all, for the step
    # it needed.
    skip)
      skipped=$((skipped + 1))
      if [ -n "$why" ]; then
        printf 'skip   %-*s        %s\n' "$width" "$name" "$why"
      else
        printf 'skip   %-*s %4d s  NOT RUN: %s\n' "$width" "$name" "$seconds" "$summary"
      fi
      ;;
    *)
      failed=$((failed + 1))
      [ ! -f "$log" ] || cat "$log"
      printf 'FAILED %-*s after %3d s (%s; log: %s)\n' "$width" "$name" "$seconds" "$why" "$log"
      ;;
  esac
}

# progress NAME LOG: while the step runs, each stage it finishes (the
# "STAGE: N s" lines of the scripts' lap timer) shows on the terminal, so
# that a long step is seen to move.
progress() {
  tail -n +1 -F "$2" 2>/dev/null | sed -un "s/^\([^ =][^:]*: [0-9][0-9]* s\)$/  ..   $1: \1/p" || true
}

# follower_ended NAME: the step's progress no longer followed.
follower_ended() {
  [ -n "${follower[$1]:-}" ] || return 0
  end_group "${follower[$1]}"
  unset "follower[$1]"
}

# steps_read: each step of the plan not yet told, from its verdict file: a
# step that has started is followed; one that has ended gets its line.
steps_read() {
  local name verdict seconds why
  for name in "${plan[@]}"; do
    [ -z "${told[$name]:-}" ] || continue
    read -r verdict seconds why 2>/dev/null <"$logs/$name.verdict" || continue
    if [ "$verdict" = running ]; then
      [ -n "${follower[$name]:-}" ] || {
        background progress "$name" "$logs/$name.log"
        follower[$name]=$!
      }
      continue
    fi
    follower_ended "$name"
    step_line "$name" "$verdict" "$seconds" "$why"
  done
}

# steps_unended: after CTest, each step of the plan that gave no verdict of
# its own, as CTest's JUnit report has it: not run, for a step it needs
# that did not pass, or ended by CTest itself.
steps_unended() {
  local name status needs line
  local -A status_of=() needs_of=()
  local testcase='<testcase name="([^"]*)".* status="([^"]*)"'
  local unmet='Failed test dependencies: ([^<]*)'
  [ ! -f "$junit" ] || while IFS= read -r line; do
    if [[ $line =~ $testcase ]]; then
      name=${BASH_REMATCH[1]}
      status_of[$name]=${BASH_REMATCH[2]}
    elif [[ $line =~ $unmet ]]; then
      needs_of[$name]=${BASH_REMATCH[1]}
    fi
  done <"$junit"
  # No step in the report: CTest ran nothing (a cycle among the steps, a
  # preset it cannot read), which its own output says, once.
  [ ${#status_of[@]} -gt 0 ] || [ ${#told[@]} -gt 0 ] || return 0
  for name in "${plan[@]}"; do
    [ -z "${told[$name]:-}" ] || continue
    status=${status_of[$name]:-} needs=${needs_of[$name]:-}
    follower_ended "$name"
    if [ "$status" = notrun ] && [ -n "$needs" ]; then
      step_line "$name" skip 0 "not run: it needs $needs, which did not pass"
    elif [ "$status" = fail ]; then
      step_line "$name" FAILED 0 "ended by CTest before it gave a verdict, past its limit (ctest.log says)"
    else
      step_line "$name" FAILED 0 "not run by CTest (ctest.log says why)"
    fi
  done
}

# closing_line: "N passed, N failed", and ", N skipped" when a step was not
# run.
closing_line() {
  printf '%d passed, %d failed' "$passed" "$failed"
  [ "$skipped" -eq 0 ] || printf ', %d skipped' "$skipped"
  echo
}

# An interrupted run says where it was, from the steps' verdict files; the
# EXIT trap then ends the steps, and the end of the run's namespace
# everything they started.
interrupted() {
  local name verdict epoch running=0
  trap - ERR
  for name in "${plan[@]}"; do
    [ -z "${told[$name]:-}" ] || continue
    read -r verdict epoch _ 2>/dev/null <"$logs/$name.verdict" || continue
    [ "$verdict" = running ] || continue
    running=$((running + 1))
    printf 'INTERRUPTED by SIG%s in step %s after %d s (log: %s); %d passed before it\n' "$1" \
      "$name" $((EPOCHSECONDS - epoch)) "$logs/$name.log" "$passed"
  done
  if [ "$running" -eq 0 ] && [ ${#told[@]} -eq 0 ]; then
    printf 'INTERRUPTED by SIG%s before the first step\n' "$1"
  elif [ "$running" -eq 0 ]; then
    printf 'INTERRUPTED by SIG%s between steps; %d passed before it\n' "$1" "$passed"
  fi
  exit $((128 + $(kill -l "$1")))
}
# steps_run: CTest runs the plan, each step's line as it ends, read from
# the steps' verdict files each second while CTest runs, then what CTest
# itself ended or did not run; CTest failing with no step failed is CTest's
# own failure, told as such.
steps_run() {
  local name ctest_pid ctest_status=0
  for name in "${plan[@]}"; do rm -f "$logs/$name.log" "$logs/$name.verdict"; done
  rm -f "$junit"
  background ctest --preset "$preset" "${chosen[@]}" >"$ctest_log" 2>&1 </dev/null
  ctest_pid=$!
  while kill -0 "$ctest_pid" 2>/dev/null; do
    steps_read
    sleep 1
  done
  wait "$ctest_pid" || ctest_status=$?
  steps_read
  steps_unended
  if [ "$ctest_status" -ne 0 ] && [ "$failed" -eq 0 ]; then
    cat "$ctest_log"
    failed=$((failed + 1))
    echo "FAILED ctest (exit status $ctest_status; log: $ctest_log)"
  fi
}

# The run.
plan_made
if [ "$list" = true ]; then
  plan_listed
  exit 0
fi
root_checked
# The first process of its namespace takes only the signals it has a
# handler for, HUP (a closed terminal, a sudo that is gone) among them.
trap 'interrupted INT' INT
trap 'interrupted TERM' TERM
trap 'interrupted HUP' HUP
steps_run
closing_line
[ "$failed" -eq 0 ] || exit 1
