#!/usr/bin/env bash
# The platforms' table holds together. Its one copy is CMakePresets.json, and
# each row there names, or is named by, everything that builds and checks
# it: a build preset beside its configure preset; a cache that a builder
# makes, where the preset looks for it (a sysroot for the architecture of
# the row's name, or SDL2), under the caches' place; a release the project
# knows; an install group that scripts/install-deps.sh knows; a test that
# tests/platforms has; artifacts whose checkers checks/artifacts has, each
# with an install group of its own, and whose names (a sample per pattern)
# lead back to their own row and no other; and this machine's own row
# installs nothing of the others'. A row that lacks a field is
# named, as every other fault is, all of them at once.
# shellcheck source=scripts/lib/common.sh
source "$(dirname "$0")/../../scripts/lib/common.sh"
# shellcheck source=scripts/lib/platforms.sh
source "$quorvel_root/scripts/lib/platforms.sh"
strict_script platform-table
needs test jq:jq
problems=()
artifacts=0
caches=/caches
mapfile -t rows < <(platform_rows "$caches")
mapfile -t build_presets < <(jq -r '.buildPresets[].name' "$platform_presets")
mapfile -t groups < <(sed -n 's/^groups=(\(.*\)$/\1/p; s/^  \(check-.*\))$/\1/p' \
  "$quorvel_root/scripts/install-deps.sh" | tr ' ' '\n' | grep .)
known() { [[ " $2 " == *" $1 "* ]]; }

for json in "${rows[@]}"; do
  name=$(jq -r .name <<<"$json")
  # Every field a reader reads, each there.
  missing=$(jq -r '[to_entries[] | select(.value == null and (.key | IN("sysroot", "sdl2", "arch",
    "toolchain", "hosts", "hosts_why") | not)) | .key] | join(", ")' <<<"$json")
  [ -z "$missing" ] || { problems+=("$name: no $missing"); continue; }
  # A row whose test runs on some machines only says why.
  [ "$(jq -r '(.hosts == null) == (.hosts_why == null)' <<<"$json")" = true ] ||
    problems+=("$name: hosts and hosts_why go together")
  preset=$(jq -r .preset <<<"$json")
  known "$preset" "${build_presets[*]}" || problems+=("$name: no build preset $preset")
  case "$(jq -r .cache <<<"$json")" in
    -) ;;
    sysroot)
      sysroot=$(jq -r '.sysroot // ""' <<<"$json")
      [[ $sysroot == "$caches"/*/sysroot ]] ||
        problems+=("$name: its preset's CMAKE_SYSROOT is '$sysroot', not a sysroot under the caches")
      arch=$(jq -r '.arch // ""' <<<"$json")
      [ "$arch" = "$name" ] || problems+=("$name: its preset builds for the architecture '$arch'")
      ;;
    sdl2)
      sdl2=$(jq -r '.sdl2 // ""' <<<"$json")
      [[ $sdl2 == "$caches"/*/install/lib/cmake/SDL2 ]] ||
        problems+=("$name: its preset's SDL2_DIR is '$sdl2', not an SDL2 under the caches")
      ;;
    *) problems+=("$name: no builder for its cache $(jq -r .cache <<<"$json")") ;;
  esac
  release=$(jq -r .release <<<"$json")
  known "$release" "$(debian_releases)" ||
    problems+=("$name: its libraries come from '$release', not one of $(debian_releases)")
  group=$(jq -r .group <<<"$json")
  known "$group" "${groups[*]}" || problems+=("$name: install-deps.sh has no group $group")
  # This machine's own row is built by its own compiler: its group, which a
  # release of it installs, brings no other row's compiler and no qemu.
  if [ "$(jq -r .native <<<"$json")" = true ]; then
    stray=$(comm -12 <("$quorvel_root/scripts/install-deps.sh" --list "$group" | sort -u) \
      <({ jq -r --arg n "$name" 'select(.name != $n) | .packages[]' < <(printf '%s\n' "${rows[@]}")
        "$quorvel_root/scripts/install-deps.sh" --list check-qemu | grep qemu; } | sort -u) | paste -sd ' ')
    [ -z "$stray" ] || problems+=("$name: its group $group, this machine's own, installs $stray")
  fi
  test=$(jq -r .test <<<"$json")
  [ "$test" = - ] || [ -x "$quorvel_root/tests/platforms/$test" ] ||
    problems+=("$name: no test tests/platforms/$test")
  [ "$(jq -r '.ships | type' <<<"$json")" = boolean ] || problems+=("$name: ships is no true or false")
  while IFS=$'\t' read -r pattern checker; do
    artifacts=$((artifacts + 1))
    [ -x "$quorvel_root/checks/artifacts/$checker.sh" ] ||
      problems+=("$name: no checker checks/artifacts/$checker.sh")
    known "check-$checker" "${groups[*]}" ||
      problems+=("$name: install-deps.sh has no group check-$checker for its checker")
    # A name the pattern takes must lead back to this row, and to no other.
    sample=${pattern//\*/VERSION}
    found=$( (artifact_of "$sample") 2>&1) || true
    [ "${found%% *}" = "$name" ] || problems+=("$name: $sample leads to '$found', not to $name")
  done < <(jq -r '.artifacts[] | [.pattern, .check[0]] | @tsv' <<<"$json")
done
if [ ${#problems[@]} -gt 0 ]; then
  printf '%s\n' "${problems[@]}"
  fail "${#problems[@]} faults in the platforms' table"
fi
echo "=> ${#rows[@]} rows and $artifacts artifacts of the platforms' table, each with its preset, cache," \
  "group, test and checker"
