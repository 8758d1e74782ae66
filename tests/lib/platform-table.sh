#!/usr/bin/env bash
# The platforms' table holds together: its header names the columns that
# its readers use; each row names a preset that CMakePresets.json has
# (configure and build) and that points at the row's cache where the table
# says (the SDL2 of its preset, or the cross toolchain's sysroot, for the
# architecture of the row's name), a cache that cache_of can make, a release
# the project knows, an install group that scripts/install-deps.sh knows, a
# test that tests/platforms has, and artifacts whose checkers
# checks/artifacts has; and each artifact of the last release's names (a
# sample per pattern) finds its own row, and no other, again.
# shellcheck source=scripts/lib/common.sh
source "$(dirname "$0")/../../scripts/lib/common.sh"
# shellcheck source=scripts/lib/platforms.sh
source "$quorvel_root/scripts/lib/platforms.sh"
need jq jq
presets=$quorvel_root/CMakePresets.json
columns="name preset cache release group packages ships test artifacts"
problems=()
rows=0
artifacts=0
# Every reader of the table reads its columns by these names.
[ "${platform_columns[*]}" = "$columns" ] ||
  fail "the platforms' table's header names the columns '${platform_columns[*]}', not '$columns'"

# preset_field PRESET FIELD: the field of a configure preset, or of the
# preset it inherits from, with ${sourceDir} and ${presetName} filled in.
preset_field() {
  jq -r --arg p "$1" --arg f "$2" --arg root "$quorvel_root" '
    def find($n): .configurePresets[] | select(.name == $n);
    def field($n): find($n) as $x
      | ($x | getpath($f | split("."))) // (if $x.inherits then field($x.inherits) else null end);
    field($p) // empty | gsub("\\$\\{sourceDir\\}"; $root) | gsub("\\$\\{presetName\\}"; $p)' "$presets"
}

declare -A r cache
# shellcheck disable=SC2119 # every row
for name in $(platform_names); do
  row "$name" r
  rows=$((rows + 1))
  [ -n "${r[artifacts]}" ] || problems+=("$name: fewer words than the header's columns")
  jq -e --arg p "${r[preset]}" '.configurePresets[] | select(.name == $p and (.hidden | not))' \
    "$presets" >/dev/null || problems+=("$name: no configure preset ${r[preset]}")
  jq -e --arg p "${r[preset]}" '.buildPresets[] | select(.name == $p)' "$presets" >/dev/null ||
    problems+=("$name: no build preset ${r[preset]}")
  if (cache_of "$name" cache) >/dev/null 2>&1; then
    cache_of "$name" cache "$quorvel_root/build"
    # Where the preset looks by itself must be where the table makes it.
    case "${r[cache]}" in
      sdl2)
        wanted=-DSDL2_DIR=$(preset_field "${r[preset]}" cacheVariables.SDL2_DIR)
        [ "$wanted" = "${cache[setting]}" ] ||
          problems+=("$name: its preset finds SDL2 in '${wanted#*=}', the table makes it in '${cache[setting]#*=}'")
        ;;
      sysroot)
        arch=$(preset_field "${r[preset]}" cacheVariables.QUORVEL_DEBIAN_ARCH)
        [ "$arch" = "$name" ] || problems+=("$name: its preset builds for the architecture '$arch'")
        toolchain=$(preset_field "${r[preset]}" toolchainFile)
        default=$(sed -n 's/^ *set(CMAKE_SYSROOT \(.*\))$/\1/p' "$toolchain" 2>/dev/null || true)
        # shellcheck disable=SC2016 # CMake's variables, not the shell's
        default=${default//'${CMAKE_CURRENT_LIST_DIR}'/$(dirname "$toolchain")}
        # shellcheck disable=SC2016

        default=$(realpath -m "${default//'${QUORVEL_DEBIAN_ARCH}'/$arch}")
        [ "-DCMAKE_SYSROOT=$default" = "${cache[setting]}" ] ||
          problems+=("$name: its toolchain's sysroot is '$default', the table makes it in '${cache[setting]#*=}'")
        ;;
    esac
  else
    problems+=("$name: no builder for its cache ${r[cache]}")
  fi
  [[ " host ${debian_releases[*]} " == *" ${r[release]} "* ]] ||
    problems+=("$name: its libraries come from '${r[release]}', not host or one of ${debian_releases[*]}")
  "$quorvel_root/scripts/install-deps.sh" --list "${r[group]}" >/dev/null 2>&1 ||
    problems+=("$name: install-deps.sh has no group ${r[group]}")
  [ "${r[test]}" = - ] || [ -x "$quorvel_root/tests/platforms/${r[test]}" ] ||
    problems+=("$name: no test tests/platforms/${r[test]}")
  case "${r[ships]}" in yes | no) ;; *) problems+=("$name: ships '${r[ships]}', not yes or no") ;; esac
  for pair in ${r[artifacts]}; do
    artifacts=$((artifacts + 1))
    checker=${pair##*:}
    [ -x "$(checker_script "$checker")" ] || problems+=("$name: no checker checks/artifacts/$checker.sh")
    "$quorvel_root/scripts/install-deps.sh" --list "check-$checker" >/dev/null 2>&1 ||
      problems+=("$name: install-deps.sh has no group check-$checker for its checker")
    # A name the pattern takes must lead back to this row, and to no other.
    sample=${pair%:*}
    sample=${sample//\*/VERSION}
    found=$( (artifact_of "$sample") 2>&1) || true
    [ "$found" = "$name $checker" ] || problems+=("$name: $sample leads to '$found', not '$name $checker'")
  done
done
# A script that reads the table fails with the table's own messages, which
# common.sh gives it: each program (a sourced library is its caller's) that
# sources the table sources common.sh before it.
while read -r script; do
  head -n 1 "$quorvel_root/$script" | grep -q '^#!' || continue
  common=$(grep -n '^ *source .*lib/common.sh' "$quorvel_root/$script" | head -n 1 | cut -d: -f1) || true
  table=$(grep -n '^ *source .*lib/platforms.sh' "$quorvel_root/$script" | head -n 1 | cut -d: -f1)
  [ -n "$common" ] && [ "$common" -lt "$table" ] ||
    problems+=("$script sources scripts/lib/platforms.sh without scripts/lib/common.sh before it")
done < <(cd "$quorvel_root" && git grep -l '^ *source .*lib/platforms.sh' -- '*.sh')

if [ ${#problems[@]} -gt 0 ]; then
  printf '%s\n' "${problems[@]}"
  fail "${#problems[@]} faults in the platforms' table"
fi
echo "=> $rows rows and $artifacts artifacts of the platforms' table, each with its preset, cache," \
  "group, test and checker"
