#!/usr/bin/env bash
# The test command's steps come from its table: --list names every platform
# of the platforms' table that has a test, and every Debian release but this
# machine's own; --only runs the steps named alone and refuses a name that
# is no step; and every function of scripts/test.sh is called, so that a
# step dropped from the table leaves no command behind that nothing runs.
# shellcheck source=scripts/lib/common.sh
source "$(dirname "$0")/../../scripts/lib/common.sh"
# shellcheck source=scripts/lib/platforms.sh
source "$quorvel_root/scripts/lib/platforms.sh"
strict_script test-steps
test_command=$quorvel_root/scripts/test.sh
problems=()
listed=$("$test_command" --list | awk '{print $1}')
mapfile -t wanted < <(platform_names_tested)
this_release=$(host_release)
for release in $(debian_releases); do
  [ "$release" = "$this_release" ] || wanted+=("$release")
done
for name in "${wanted[@]}"; do
  grep -qx "$name" <<<"$listed" || problems+=("--list does not name the step $name")
done

only=$("$test_command" --list --only formatting 2>&1 | awk '{print $1}') || true
[ "$only" = formatting ] || problems+=("--list --only formatting names '${only//$'\n'/ }'")
if said=$("$test_command" --only nosuch 2>&1); then
  problems+=("--only nosuch passed: $said")
else
  grep -q "'nosuch' is not a step" <<<"$said" || problems+=("--only nosuch says '$said'")
fi

mapfile -t functions < <(sed -n 's/^\([a-z_]*\)() {$/\1/p' "$test_command")
for function in "${functions[@]}"; do
  uses=$(grep -cw -- "$function" "$test_command")
  [ "$uses" -gt 1 ] || problems+=("the function $function is no step's command, and nothing calls it")
done

if [ ${#problems[@]} -gt 0 ]; then
  printf '%s\n' "${problems[@]}"
  fail "${#problems[@]} faults in the test command's steps"
fi
echo "=> $(wc -l <<<"$listed") steps listed from the table, ${#wanted[@]} of them the platforms' and" \
  "releases'; --only runs one alone; all ${#functions[@]} functions called"
