#!/usr/bin/env bash
# The test command's steps are CTest's tests of tests/steps, made from the
# platforms' table: --list (`ctest -N` of the preset steps) names every
# platform of the table that has a test, and every Debian release but this
# machine's own, each with the cache it needs as a step too; --list --quick
# names none of them; --only runs the steps named alone and refuses a name
# that is no step; every step has a time limit and runs a function of
# scripts/steps.sh or a script; and every function of scripts/steps.sh is
# run by a step or called by another, so that a step dropped from the table
# leaves no command behind that nothing runs. Each row's step makes its
# part of the run's release, which the steps that compare or install it
# require; every step requires `dependencies`, the packages, which the quick
# run has too.
# shellcheck source=scripts/lib/common.sh
source "$(dirname "$0")/../../scripts/lib/common.sh"
# shellcheck source=scripts/lib/platforms.sh
source "$quorvel_root/scripts/lib/platforms.sh"
strict_script test-steps
test_command=$quorvel_root/scripts/test.sh
step_runner=$quorvel_root/scripts/steps.sh
problems=()
# list_checked: --list names every platform's, suite's and cache's step
# (wanted), --list --quick none of them, --only one alone, and an unknown
# name is refused (listed, quick: the lists).
list_checked() {
  local name release this_release only said
  listed=$("$test_command" --list | awk '{print $1}')
  mapfile -t wanted < <(platform_names_tested)
  # The sysroots are steps of their own where the rows are built here, on the
  # release they ship for; on any other, each row's step makes its own in a
  # system of that release.
  rows_here=false
  [ "$(host_release)" != "$(shipped_release)" ] || rows_here=true
  if [ "$rows_here" = true ]; then
    for name in $(platform_names cache=sysroot); do wanted+=("sysroot-$name"); done
  fi
  this_release=$(host_release)
  for release in $(debian_releases); do
    [ "$release" = "$this_release" ] || wanted+=("$release" "chroot-$release")
  done
  for name in "${wanted[@]}"; do
    grep -qx "$name" <<<"$listed" || problems+=("--list does not name the step $name")
  done
  quick=$("$test_command" --list --quick | awk '{print $1}')
  for name in "${wanted[@]}"; do
    ! grep -qx "$name" <<<"$quick" || problems+=("--list --quick names the step $name")
  done

  only=$("$test_command" --list --only formatting 2>&1 | awk '{print $1}') || true
  [ "$only" = formatting ] || problems+=("--list --only formatting names '${only//$'\n'/ }'")
  if said=$("$test_command" --only nosuch 2>&1); then
    problems+=("--only nosuch passed: $said")
  else
    grep -q "'nosuch' is not a step" <<<"$said" || problems+=("--only nosuch says '$said'")
  fi
}

# commands_checked: every step has a time limit and runs a function of
# scripts/steps.sh or a script (steps, commands).
commands_checked() {
  local name limit command
  # Each step as CTest has it: its name, time limit and command, the runner's
  # arguments after the step's name and limit.
  steps=$(cd "$quorvel_root" && ctest --preset steps --show-only=json-v1 |
    jq -r '.tests[] | [.name, ([.properties[]? | select(.name == "TIMEOUT") | .value][0] // "none"),
      .command[3]] | @tsv')
  commands=()
  while IFS=$'\t' read -r name limit command; do
    [ "$limit" != none ] || problems+=("the step $name has no time limit (TIMEOUT)")
    if grep -q "^$command() {$" "$step_runner"; then
      commands+=("$command")
    elif [ ! -x "$quorvel_root/$command" ]; then
      problems+=("the step $name runs '$command', which is no function of scripts/steps.sh and no script")
    fi
  done <<<"$steps"
}

# fixture STEP SETUP|REQUIRED FIXTURE: whether the step has that fixture.
fixture() { awk -F '\t' -v s="$1" -v k="FIXTURES_$2" -v f="$3" '$1 == s && $2 == k && (" " $3 " ") ~ (" " f " ") { found = 1 }
  END { exit !found }' <<<"$fixtures"; }
# fixtures_checked: the packages first, and each row's part required where
# it is read.
fixtures_checked() {
  local name step native
  # The run's release: each row's step makes its part, a fixture, which what
  # compares or installs it requires, so that a failed row stops them and
  # --only brings the row in.
  fixtures=$(cd "$quorvel_root" && ctest --preset steps --show-only=json-v1 |
    jq -r '.tests[] | .name as $n | .properties[]? | select(.name | startswith("FIXTURES_"))
      | [$n, .name, (.value | if type == "array" then join(" ") else . end)] | @tsv')
  # The packages first: every other step requires them.
  fixture dependencies SETUP dependencies || problems+=("dependencies does not set up its fixture")
  grep -qx dependencies <<<"$quick" || problems+=("--list --quick does not name dependencies")
  while IFS=$'\t' read -r name _; do
    [ "$name" = dependencies ] || fixture "$name" REQUIRED dependencies ||
      problems+=("the step $name does not require dependencies")
  done <<<"$steps"
  native=$(dpkg --print-architecture)
  fixture "$native" SETUP "release-$native" || problems+=("$native, this machine's row, does not set up release-$native")
  for step in reproducible piuparts; do
    fixture "$step" REQUIRED "release-$native" || problems+=("$step does not require release-$native")
  done
  for name in $(platform_names_tested); do
    fixture "$name" SETUP "release-$name" || problems+=("the step $name does not set up release-$name")
    [ "$rows_here" = true ] || fixture "$name" REQUIRED "chroot-$(shipped_release)" ||
      problems+=("the step $name does not require chroot-$(shipped_release), the system it is built in")
    if [ "$(platform_field "$name" ships)" = true ] && [ "$(platform_field "$name" runs_here)" = true ]; then
      fixture reproducible-platforms REQUIRED "release-$name" ||
        problems+=("reproducible-platforms does not require release-$name, which ships")
    fi
  done
}

# functions_checked: every function of scripts/steps.sh is run by a step or
# called by another (functions).
functions_checked() {
  local function uses
  mapfile -t functions < <(sed -n 's/^\([a-z_]*\)() {$/\1/p' "$step_runner")
  for function in "${functions[@]}"; do
    uses=$(grep -cw -- "$function" "$step_runner")
    [ "$uses" -gt 1 ] || [[ " ${commands[*]} " == *" $function "* ]] ||
      problems+=("the function $function is no step's command, and nothing calls it")
  done
}

# The run.
list_checked
commands_checked
fixtures_checked
functions_checked
if [ ${#problems[@]} -gt 0 ]; then
  printf '%s\n' "${problems[@]}"
  fail "${#problems[@]} faults in the test command's steps"
fi
echo "=> $(wc -l <<<"$listed") steps listed, ${#wanted[@]} of them the platforms' and releases' and" \
  "their caches, none of those in the quick run's; --only runs one alone; all $(wc -l <<<"$steps")" \
  "CTest steps limited in time, each row's part of the release required where it is read, and all" \
  "${#functions[@]} functions of scripts/steps.sh run"
