#!/usr/bin/env bash
# The platforms' table holds together: each row names a preset that
# CMakePresets.json has (configure and build), a cache that cache_of can
# make, an install group that scripts/install-deps.sh knows, a test that
# tests/platforms has, and artifacts whose checkers tests/artifacts has; no
# file name matches two rows' patterns; and each artifact of the last
# release's names (a sample per pattern) finds its own row again.
# shellcheck source=scripts/lib/common.sh
source "$(dirname "$0")/../../scripts/lib/common.sh"
# shellcheck source=scripts/lib/platforms.sh
source "$quorvel_root/scripts/lib/platforms.sh"
need jq jq
presets=$quorvel_root/CMakePresets.json
problems=()
rows=0
artifacts=0
for name in $(platform_names); do
  row "$name"
  rows=$((rows + 1))
  jq -e --arg p "$row_preset" '.configurePresets[] | select(.name == $p and (.hidden | not))' \
    "$presets" >/dev/null || problems+=("$name: no configure preset $row_preset")
  jq -e --arg p "$row_preset" '.buildPresets[] | select(.name == $p)' "$presets" >/dev/null ||
    problems+=("$name: no build preset $row_preset")
  (cache_of "$name") >/dev/null 2>&1 || problems+=("$name: no builder for its cache $row_cache")
  "$quorvel_root/scripts/install-deps.sh" --list "$row_group" >/dev/null 2>&1 ||
    problems+=("$name: install-deps.sh has no group $row_group")
  [ "$row_test" = - ] || [ -x "$quorvel_root/tests/platforms/$row_test" ] ||
    problems+=("$name: no test tests/platforms/$row_test")
  case "$row_ships" in yes | no) ;; *) problems+=("$name: ships '$row_ships', not yes or no") ;; esac
  for pair in "${row_artifacts[@]}"; do
    artifacts=$((artifacts + 1))
    checker=${pair##*:}
    [ -x "$(checker_script "$checker")" ] || problems+=("$name: no checker tests/artifacts/$checker.sh")
    "$quorvel_root/scripts/install-deps.sh" --list "check-$checker" >/dev/null 2>&1 ||
      problems+=("$name: install-deps.sh has no group check-$checker for its checker")
    # A name the pattern takes must lead back to this row, and to no other.
    sample=${pair%:*}
    sample=${sample//\*/VERSION}
    matches=0
    for other in $(platform_names); do
      row "$other"
      for other_pair in "${row_artifacts[@]}"; do
        # shellcheck disable=SC2053 # the pattern is the table's own
        [[ $sample != ${other_pair%:*} ]] || matches=$((matches + 1))
      done
    done
    row "$name"
    [ "$matches" -eq 1 ] || problems+=("$name: $sample matches $matches patterns of the table")
    row_of_artifact "$sample" && [ "$artifact_row" = "$name" ] && [ "$artifact_checker" = "$checker" ] ||
      problems+=("$name: $sample leads to row '${artifact_row:-}' and checker '${artifact_checker:-}'")
  done
done
if [ ${#problems[@]} -gt 0 ]; then
  printf '%s\n' "${problems[@]}"
  fail "${#problems[@]} faults in the platforms' table"
fi
echo "=> $rows rows and $artifacts artifacts of the platforms' table, each with its preset, cache," \
  "group, test and checker"
