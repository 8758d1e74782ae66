#!/usr/bin/env bash
# The platforms' table holds together. Its one copy is CMakePresets.json, and
# each row there, as scripts/lib/platforms.sh resolves it, names, or is named
# by, everything that builds and checks it: a configure preset; a cache that
# a builder makes, where the preset looks for it (a sysroot, or SDL2), under
# the caches' place; a release the project knows; an install group that
# scripts/install-deps.sh knows; a test that tests/platforms has; artifacts
# whose checkers checks/artifacts has, each with an install group of its
# own, and whose names (a sample per pattern) lead back to their own row and
# no other; another architecture its cross compiler; and this machine's own
# row installs nothing of the others'. A row that lacks a field is named, as
# every other fault is, all of them at once.
# shellcheck source=scripts/lib/common.sh
source "$(dirname "$0")/../../scripts/lib/common.sh"
# shellcheck source=scripts/lib/platforms.sh
source "$quorvel_root/scripts/lib/platforms.sh"
strict_script platform-table
problems=()
artifacts=0
# The fields that a row may lack.
optional=" cache cache_dir packages test hosts hosts_why toolchain settings arch "
mapfile -t rows < <(platform_names)
mapfile -t presets < <(cd "$quorvel_root" && cmake --list-presets=configure | sed -n 's/^  "\([^"]*\)".*/\1/p')
# install-deps.sh's groups=( ... ), over as many lines as it takes.
mapfile -t groups < <(sed -n '/^groups=(/,/)$/{s/^groups=(//; s/)$//; p}' \
  "$quorvel_root/scripts/install-deps.sh" | tr ' ' '\n' | grep .)
known() { [[ " $2 " == *" $1 "* ]]; }

# row_checked NAME: every fault of row NAME, in problems: a field it lacks,
# a preset, cache, release, group, test or checker that nothing has, a
# cross compiler missing, this machine's group installing another row's
# packages, and an artifact's name that leads to another row.
row_checked() {
  local name=$1 missing=() field with_hosts with_why preset dir settings release group stray other test
  local pattern checker sample found
  for field in "${platform_fields[@]}"; do
    known "$field" "$optional" || [ -n "$(platform_field "$name" "$field")" ] || missing+=("$field")
  done
  [ ${#missing[@]} -eq 0 ] || { problems+=("$name: no ${missing[*]}"); return 0; }
  with_hosts=$([ -n "$(platform_field "$name" hosts)" ] && echo yes || echo no)
  with_why=$([ -n "$(platform_field "$name" hosts_why)" ] && echo yes || echo no)
  [ "$with_hosts" = "$with_why" ] || problems+=("$name: hosts and hosts_why go together")
  preset=$(platform_field "$name" preset)
  known "$preset" "${presets[*]}" || problems+=("$name: no configure preset $preset")
  dir=$(platform_field "$name" cache_dir)
  settings=" $(platform_field "$name" settings) "
  case "$(platform_field "$name" cache)" in
    "") ;;
    sysroot)
      [[ $settings == *" CMAKE_SYSROOT=$dir/sysroot "* ]] ||
        problems+=("$name: its preset's CMAKE_SYSROOT is no sysroot under the caches:$settings")
      [[ $(platform_field "$name" packages) == *g++-* ]] || problems+=("$name: no cross compiler among its packages")
      ;;
    sdl2)
      [[ $settings == *" SDL2_DIR=$dir/install/lib/cmake/SDL2 "* ]] ||
        problems+=("$name: its preset's SDL2_DIR is no SDL2 under the caches:$settings")
      ;;
    *) problems+=("$name: no builder for its cache $(platform_field "$name" cache)") ;;
  esac
  release=$(platform_field "$name" release)
  known "$release" "$(debian_releases)" ||
    problems+=("$name: its libraries come from '$release', not one of $(debian_releases)")
  group=$(platform_field "$name" group)
  known "$group" "${groups[*]}" || problems+=("$name: install-deps.sh has no group $group")
  if [ "$(platform_field "$name" native)" = true ]; then
    stray=$(comm -12 <("$quorvel_root/scripts/install-deps.sh" --list "$group" | sort -u) \
      <({ for other in "${rows[@]}"; do
        [ "$other" = "$name" ] || platform_field "$other" packages | tr ' ' '\n'
      done
      "$quorvel_root/scripts/install-deps.sh" --list check-qemu | grep qemu; } | sort -u) | paste -sd ' ')
    [ -z "$stray" ] || problems+=("$name: its group $group, this machine's own, installs $stray")
  fi
  test=$(platform_field "$name" test)
  [ -z "$test" ] || [ -x "$quorvel_root/tests/platforms/$test" ] || problems+=("$name: no test tests/platforms/$test")
  known "$(platform_field "$name" ships)" "true false" || problems+=("$name: ships is no true or false")
  while IFS=$'\t' read -r pattern checker _; do
    artifacts=$((artifacts + 1))
    [ -x "$quorvel_root/checks/artifacts/$checker.sh" ] ||
      problems+=("$name: no checker checks/artifacts/$checker.sh")
    known "check-$checker" "${groups[*]}" ||
      problems+=("$name: install-deps.sh has no group check-$checker for its checker")
    sample=${pattern//\*/VERSION}
    found=$( (artifact_of "$sample") 2>&1) || true
    [ "${found%%$'\t'*}" = "$name" ] || problems+=("$name: $sample leads to '$found', not to $name")
  done < <(row_artifacts "$name")
}

# A preset inherits one name or a list of them, and the table is the same
# either way; a name that no preset has stops the table, naming the preset,
# rather than lose its row. Each is resolved from a copy of CMakePresets.json
# with armhf's inherits rewritten, beside one of the file as it is.
scratch=$(mktemp -d)
on_exit rm -rf "$scratch"
# resolved_copy NAME FILTER: the table of a copy of CMakePresets.json that
# the jq filter changed, in $scratch/NAME.table, and what resolving it said
# in $scratch/NAME.said.
resolved_copy() {
  mkdir "$scratch/$1"
  jq "$2" "$quorvel_root/CMakePresets.json" >"$scratch/$1/CMakePresets.json"
  (quorvel_root=$scratch/$1 && platforms_resolved "$scratch/$1.table") 2>"$scratch/$1.said"
}
# inheritance_checked: armhf's inherits as a list gives the same table as a
# name, and a name that no preset has is refused, naming the preset.
inheritance_checked() {
  local armhf_inherits
  armhf_inherits='(.configurePresets[] | select(.name == "armhf") | .inherits)'
  resolved_copy as-is . || problems+=("the table as it is: $(tail -n 2 "$scratch/as-is.said")")
  if ! resolved_copy as-list "$armhf_inherits |= [.]"; then
    problems+=("armhf, its inherits a list: $(tail -n 2 "$scratch/as-list.said")")
  elif ! cmp -s "$scratch/as-is.table" "$scratch/as-list.table"; then
    problems+=("armhf, its inherits a list, changes the table:" \
      "$(diff "$scratch/as-is.table" "$scratch/as-list.table" | grep '^[<>]' | head -n 4 || true)")
  fi
  if resolved_copy unknown "$armhf_inherits |= [\"no-such-preset\"]"; then
    problems+=("armhf, inheriting a preset that no preset is, resolves: the row is lost")
  elif ! grep -q 'preset armhf inherits no-such-preset' "$scratch/unknown.said"; then
    problems+=("armhf, inheriting a preset that no preset is, fails without naming it: $(cat "$scratch/unknown.said")")
  fi
}

# The run.
for name in "${rows[@]}"; do row_checked "$name"; done
inheritance_checked
if [ ${#problems[@]} -gt 0 ]; then
  printf '%s\n' "${problems[@]}"
  fail "${#problems[@]} faults in the platforms' table"
fi
echo "=> ${#rows[@]} rows and $artifacts artifacts of the platforms' table, each with its preset, cache," \
  "group, test and checker; inherits a name or a list alike, and an unknown one refused"
