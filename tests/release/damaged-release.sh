#!/usr/bin/env bash
# scripts/release.sh --verify refuses a damaged download and names what is
# damaged. One copy of a real release has one artifact of each case damaged,
# and SHA256SUMS rewritten to match, as a mirror that was tampered with
# would serve it, beside one whole artifact: --verify must fail, with one
# FAILED line for each damaged artifact, naming it and the damage's reason;
# an ok line for the whole one, checked all the same, so that a failure
# stops no other check; each failing artifact's log kept beside the copy,
# and no other;
# and its last line naming the damaged artifacts. A case whose artifact the
# release does not hold (a row it was not made with), or that would leave
# no artifact whole, is skipped, and the count names it.
#   tests/release/damaged-release.sh DIST   (a release that --verify passes)
cd "$(dirname "$0")/../.."
# shellcheck source=scripts/lib/common.sh
source scripts/lib/common.sh
# shellcheck source=scripts/lib/platforms.sh
source scripts/lib/platforms.sh
strict_script damaged-release
[ $# -eq 1 ] || { echo "usage: $0 DIST" >&2; exit 2; }
[ -f "$1/SHA256SUMS" ] || fail "$1 holds no release: it has no SHA256SUMS"
dist=$(cd "$1" && pwd)
native=$(dpkg --print-architecture)
work=$(mktemp -d)
on_exit rm -rf "$work"

# The cases: a name; the artifact it damages, as the platforms' table names
# such files; the function that damages it; and what --verify's FAILED line
# must say of it, the reason its checker gives.
cases="
deb-without-depends     | quorvel_*_$native.deb          | deb_without_depends     | does not depend on libc6
tarball-without-program | quorvel-*-Linux-$native.tar.gz | tarball_without_program | missing usr/bin/quorvel
web-module-cut-short    | quorvel-*-web.zip              | web_module_cut_short    | does not hold quorvel.wasm
windows-program-exits-1 | quorvel-*-windows-x86_64.zip   | windows_program_exits_1 | did not print its failure line
"

# Each damage: FILE damaged in place, with DIR to work in.
# The package, rebuilt with no Depends field in its control file.
deb_without_depends() {
  local tree=$2/tree
  dpkg-deb -R "$1" "$tree"
  awk '/^Depends:/ { skip = 1; next } skip && /^[ \t]/ { next } { skip = 0; print }' \
    "$tree/DEBIAN/control" >"$2/control"
  cp "$2/control" "$tree/DEBIAN/control"
  dpkg-deb --root-owner-group -b "$tree" "$1" >/dev/null
}
# The tarball, packed again without its program.
tarball_without_program() {
  local tree=$2/tree top
  top=$(basename "$1" .tar.gz)
  mkdir "$tree"
  tar -xzf "$1" -C "$tree"
  rm "$tree/$top/usr/bin/quorvel"
  tar -czf "$1" -C "$tree" "$top"
}
# The page's module cut to half its bytes, as an interrupted download
# leaves it.
web_module_cut_short() {
  local module
  zip_unpacked "$1" "$2/tree"
  module=$(echo "$2"/tree/quorvel-*-web/quorvel.wasm)
  truncate -s $(($(stat -c %s "$module") / 2)) "$module"
  zip_packed "$2/tree" "$1"
}
# The program replaced by one that only exits with status 1.
windows_program_exits_1() {
  needs windows x86_64-w64-mingw32-gcc:gcc-mingw-w64-x86-64-win32
  zip_unpacked "$1" "$2/tree"
  echo 'int main(void) { return 1; }' >"$2/exits.c"
  x86_64-w64-mingw32-gcc -o "$(echo "$2"/tree/quorvel-*-windows-*/quorvel.exe)" "$2/exits.c"
  zip_packed "$2/tree" "$1"
}
# zip_unpacked ZIP DIR, zip_packed DIR ZIP: a ZIP's files, and a ZIP again
# of what DIR holds.
zip_unpacked() {
  mkdir "$2"
  unzip -q "$1" -d "$2"
}
zip_packed() {
  needs web zip:zip
  rm "$2"
  (cd "$1" && zip -q -X -r "$2" .)
}

# copy_damaged: the copy of the release, in copy, with one artifact of each
# case damaged (damaged, reason_of; the cases run and skipped, ran and
# skipped) and one whole one beside them (artifacts, now what the copy
# holds), its SHA256SUMS rewritten to match.
copy_damaged() {
  local name pattern damage reason target file whole kept=()
  copy=$work/dist
  cp -a "$dist" "$copy"
  ran=()
  skipped=()
  damaged=()
  while IFS='|' read -r name pattern damage reason; do
    read -r name <<<"$name"
    [ -n "$name" ] || continue
    read -r pattern <<<"$pattern"
    read -r damage <<<"$damage"
    reason=$(sed 's/^ *//; s/ *$//' <<<"$reason")
    target=
    for file in "${artifacts[@]}"; do
      if name_matches "$file" "$pattern"; then target=$file; fi
    done
    if [ -z "$target" ]; then
      skipped+=("$name")
      echo "$name: skipped, no $pattern in this release"
      continue
    fi
    # One artifact at least stays whole, for --verify to pass beside the rest.
    if [ $((${#damaged[@]} + 1)) -eq ${#artifacts[@]} ]; then
      skipped+=("$name")
      echo "$name: skipped, since it would leave no artifact of this release whole"
      continue
    fi
    mkdir "$work/$name"
    "$damage" "$copy/$target" "$work/$name"
    ! cmp -s "$dist/$target" "$copy/$target" || fail "$name: the damage left $target as it was"
    ran+=("$name")
    damaged+=("$target")
    reason_of[$target]=$reason
  done <<<"$cases"
  [ ${#ran[@]} -gt 0 ] || fail "no case's artifact is in $dist: ${artifacts[*]}"
  # Of the whole artifacts, which their own steps verified, the copy keeps
  # one, the last of them, whose ok line shows that a failure stops no other
  # check.
  whole=
  for file in "${artifacts[@]}"; do [ -n "${reason_of[$file]:-}" ] || whole=$file; done
  released=${#artifacts[@]}
  for file in "${artifacts[@]}"; do
    if [ -n "${reason_of[$file]:-}" ] || [ "$file" = "$whole" ]; then kept+=("$file"); else rm "$copy/$file"; fi
  done
  artifacts=("${kept[@]}")
  # In the order of the release's own SHA256SUMS.
  (cd "$copy" && sha256sum -- "${artifacts[@]}") >"$work/sums"
  cp "$work/sums" "$copy/SHA256SUMS"
}

# refusal_checked: --verify refuses the copy, naming each damaged artifact
# with its reason and passing the whole one, with a log beside the copy for
# each damaged one and no other, and a last line naming the damaged alone.
refusal_checked() {
  local status=0 wrong=() file failed failures beside last sorted said
  scripts/release.sh --verify "$copy" >"$log" 2>&1 </dev/null || status=$?
  [ "$status" -ne 0 ] || wrong+=("--verify passed it")
  for file in "${artifacts[@]}"; do
    if [ -n "${reason_of[$file]:-}" ]; then
      failed=$(grep -F "FAILED $file: " "$log" || true)
      [ -n "$failed" ] || wrong+=("no FAILED line for $file, which is damaged")
      [[ $failed == *"${reason_of[$file]}"* ]] || wrong+=("the FAILED line of $file does not say '${reason_of[$file]}'")
      [ -s "$copy.verify-$file.log" ] || wrong+=("no log of $file beside the copy, in $copy.verify-$file.log")
    else
      awk -v f="$file:" '$1 == "ok" && $2 == f { found = 1 } END { exit !found }' "$log" ||
        wrong+=("no ok line for $file, which is not damaged")
    fi
  done
  failures=$(grep -c '^FAILED ' "$log" || true)
  [ "$failures" -eq ${#damaged[@]} ] || wrong+=("$failures FAILED lines for ${#damaged[@]} damaged artifacts")
  beside=$(cd "$work" && find . -maxdepth 1 -name 'dist.verify-*.log' | wc -l)
  [ "$beside" -eq ${#damaged[@]} ] || wrong+=("$beside logs kept beside the copy for ${#damaged[@]} damaged artifacts")
  last=$(tail -n 1 "$log")
  mapfile -t sorted < <(printf '%s\n' "${damaged[@]}" | LC_ALL=C sort)
  [[ $last == *"failed their checks: ${sorted[*]}" ]] ||
    wrong+=("its last line does not name the damaged artifacts alone, ${sorted[*]}: '$last'")
  if [ ${#wrong[@]} -gt 0 ]; then
    echo "--- scripts/release.sh --verify on the copy with ${damaged[*]} damaged (exit status $status):"
    cat "$log"
    said=$(printf '%s; ' "${wrong[@]}")
    fail "${said%; }"
  fi
}

# The run.
# The release's artifacts, as SHA256SUMS lists them.
mapfile -t artifacts < <(awk '{print $2}' "$dist/SHA256SUMS")
[ ${#artifacts[@]} -gt 1 ] || fail "$dist has ${#artifacts[@]} artifact: a damaged one needs others beside it"
declare -A reason_of=()
copy_damaged
lap "${#ran[@]} artifacts damaged"
log=$work/verify.log
refusal_checked

grep '^FAILED ' "$log"
lap "the damaged copy refused"
echo "=> ${#ran[@]} of $released artifacts damaged in one copy of the release, each named by" \
  "--verify with its reason, and one whole one beside them passed: ${ran[*]}${skipped[*]:+; not run: ${skipped[*]}}"
